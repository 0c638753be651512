// What other clients write under the keys of the service's own marks in the
// "default" metadata: only a mark the service could have written is acted on.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// Any client may write a stream's own-level mark, as `pw-metadata` does
// here: on the untouched Player's stream or on the speakers, with a level
// the service would never have set back (-4, 1e39, which is infinity as a
// float, a device's level of 2), or as the service writes it. A quit sets
// back what a mark of its own says, and only that: each mark that is none
// of its own is left where it is, and its subject at its level. A quit sent
// the stream -4 or infinity, set the device's volume to 2, and erased the
// key.
enum class Marked { stream, speakers };
struct MarkOnTheGraph {
    const char* name;
    Marked subject;
    const char* text;
    bool ours; // set back, as a mark the service wrote: the stream at half
};

void PrintTo(const MarkOnTheGraph& c, std::ostream* out) { *out << c.name; }

class PipeWireEndToEndMarks : public PipeWireEndToEnd, public ::testing::WithParamInterface<MarkOnTheGraph> {};

TEST_P(PipeWireEndToEndMarks, AQuitSetsBackOnlyWhatAMarkOfItsOwnSays)
{
    const MarkOnTheGraph& c = GetParam();
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    const std::string device = graph->nodeID("speakers");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(device.empty());
    const std::string subject = c.subject == Marked::stream ? stream : device;
    const std::string key = platform::pipewire::ownLevelKey;
    // The graph is shared: the next test finds no mark, and both at their level.
    struct Left {
        PrivatePipeWire& graph;
        std::string subject, key, stream, device;
        ~Left()
        {
            graph.capture("pw-metadata -d " + subject + " " + key);
            graph.capture("pw-cli set-param " + device + " Props '{ channelVolumes: [ 1.0, 1.0 ] }'");
            graph.capture("pw-cli set-param " + stream + " Props '{ channelVolumes: [ 1.0, 1.0 ] }'");
            // The session manager keeps a stream's own level for its next one.
            eventually([&] {
                std::ifstream kept(graph.runtimeDirectory() / "state/wireplumber/restore-stream");
                const std::string text{std::istreambuf_iterator<char>(kept), {}};
                return text.find("channelVolumes=0.5") == std::string::npos;
            }, 20.0);
        }
    } left{*graph, subject, key, stream, device};
    const auto marked = [&] {
        return graph->capture("pw-metadata -n default " + subject).find("key:'" + key + "'") != std::string::npos;
    };
    const auto volumes = [&](const std::string& node) {
        const std::string dump = graph->capture("pw-dump " + node);
        const auto at = dump.find("\"channelVolumes\": [");
        return at == std::string::npos ? std::string() : dump.substr(at, dump.find(']', at) - at + 1);
    };
    const std::string unity = "\"channelVolumes\": [ 1.000000, 1.000000 ]";
    ASSERT_EQ(volumes(stream), unity);
    ASSERT_EQ(volumes(device), unity);

    graph->capture("pw-metadata " + subject + " " + key + " '" + c.text + "' Spa:String:JSON");
    ASSERT_TRUE(marked());
    quitService();

    if (c.ours) {
        EXPECT_TRUE(settles(*speakers, toneLevel * 0.5)) << graphNow();
        EXPECT_FALSE(marked());
        return;
    }
    // Read, and said to be no mark of the service's, once.
    EXPECT_EQ(logged("ignoring the " + key + " mark on " + subject + ","), 1u);
    EXPECT_TRUE(marked()) << "the key was erased";
    EXPECT_EQ(volumes(stream), unity);
    EXPECT_EQ(volumes(device), unity);
    EXPECT_TRUE(settles(*speakers, toneLevel)) << graphNow();
}

INSTANTIATE_TEST_SUITE_P(Marks, PipeWireEndToEndMarks, ::testing::Values(
    MarkOnTheGraph{"ANegativeLevelBefore", Marked::stream,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[-4],"mute":false}})", false},
    MarkOnTheGraph{"ALevelBeforeBeyondAFloat", Marked::stream,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[1e39,1e39],"mute":false}})", false},
    MarkOnTheGraph{"OnTheSpeakers", Marked::speakers,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[2,2],"mute":false}})", false},
    MarkOnTheGraph{"AsTheServiceWritesIt", Marked::stream,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[0.5,0.5],"mute":false}})", true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test
