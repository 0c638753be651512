#include "Platform/PipeWire/StreamHolds.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace pw = platform::pipewire;

namespace {

// The work of one pass of the hold sinks' keeper over a graph (a mirror
// filled by hand, never connected) of `streams` playing applications whose
// targets the session manager wrote, naming the one device; no application
// is held. Counted as the pass's allocations: every property it reads of a
// node is copied out.
std::size_t keeperPass(std::uint32_t streams)
{
    pw::GraphMirror graph(pw::GraphMirror::Events{});
    const auto add = [&](std::uint32_t id, pw::Properties props) {
        auto node = std::make_unique<pw::GraphMirror::Object>();
        node->id = id;
        node->type = PW_TYPE_INTERFACE_Node;
        node->props = std::move(props);
        graph.byHand().nodes.emplace(id, std::move(node));
    };
    add(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers-of-the-desk"}, {"object.serial", "30"}});
    for (std::uint32_t id = 100; id < 100 + streams; ++id) {
        add(id, {{"media.class", "Stream/Output/Audio"}, {"node.name", "tone.org.example.App" + std::to_string(id)},
                    {"object.serial", std::to_string(id)}});
        graph.byHand().defaults[id]["target.object"] = "speakers-of-the-desk";
        graph.byHand().defaults[id]["target.node"] = "30";
    }
    pw::ProcessTable table;
    const pw::StreamOwners owners(graph, {}, table);
    pw::StreamHolds holds(graph, {}, owners);
    holds.settled = true;
    holds.reconcile(); // the first pass learns where every stream was sent
    test::AllocationCounter counter;
    holds.reconcile();
    return counter.allocations();
}

// A keeper over a graph filled by hand (a mirror never connected, so only
// the mirror changes: no level is set on a node and nothing is written to
// the metadata), with the service's own client, and what it logged.
class StreamHoldsKeeper : public ::testing::Test {
protected:
    static constexpr std::uint32_t serviceClient = 40;
    static constexpr const char* player = "org.example.Player";
    static constexpr const char* radio = "org.example.Radio";
    const std::string playerTap = "Tolvan " + std::string(player);

    StreamHoldsKeeper()
    {
        client(serviceClient, static_cast<std::int32_t>(::getpid()));
        node(30, {{"media.class", "Audio/Sink"}, {"node.name", "speakers"}, {"object.serial", "30"}});
    }

    void client(std::uint32_t id, std::int32_t pid)
    {
        auto made = std::make_unique<pw::GraphMirror::Object>();
        made->id = id;
        made->type = PW_TYPE_INTERFACE_Client;
        made->props = {{"pipewire.sec.pid", std::to_string(pid)}};
        made->infoSeen = true;
        graph.byHand().clients[id] = std::move(made);
    }
    pw::GraphMirror::Object& node(std::uint32_t id, pw::Properties props)
    {
        auto made = std::make_unique<pw::GraphMirror::Object>();
        made->id = id;
        made->type = PW_TYPE_INTERFACE_Node;
        made->props = std::move(props);
        made->infoSeen = true;
        return *(graph.byHand().nodes[id] = std::move(made));
    }
    // A stream of `bundleID`'s process (one client per application) whose
    // own level is `volume` on both channels, or muted.
    void stream(std::uint32_t id, const std::string& bundleID, float volume, bool muted = false)
    {
        const std::uint32_t clientID = bundleID == player ? 50 : 60;
        client(clientID, bundleID == player ? 4242 : 4343);
        auto& n = node(id, {{"media.class", "Stream/Output/Audio"}, {"node.name", "tone." + bundleID},
                               {"object.serial", std::to_string(id)}, {"client.id", std::to_string(clientID)},
                               {"application.id", bundleID}});
        n.volume.volumes = {volume, volume};
        n.volume.mute = muted;
    }
    // A process of ours set the stream's own level to `set` (or muted it),
    // from `before`, and marked it so.
    void mark(std::uint32_t id, float set, bool muted, float before)
    {
        const nlohmann::json level{{"set", {{"volume", set}, {"mute", muted}}},
            {"before", {{"volumes", {before, before}}, {"mute", false}}}};
        graph.byHand().defaults[id][pw::ownLevelKey] = level.dump();
    }
    bool marked(std::uint32_t id) const
    {
        const auto keys = graph.defaults.find(id);
        return keys != graph.defaults.end() && keys->second.count(pw::ownLevelKey) != 0;
    }
    bool said(const std::string& text) const
    {
        return std::any_of(logged.begin(), logged.end(),
            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    pw::GraphMirror graph{pw::GraphMirror::Events{}};
    pw::ProcessTable table{{[](std::int32_t pid) { return pid > 0; }, [](std::int32_t) { return false; }}};
    pw::StreamOwners owners{graph, {}, table};
    std::vector<std::string> logged;
    pw::StreamHolds holds{graph, [this](const std::string& line) { logged.push_back(line); }, owners};
};

// The keeper passes over the graph on every change of it, and 256
// applications starting bring thousands of changes: a pass that looked for
// the hold sinks among every node once per stream cost N times N, and the
// service spent a whole core for half a minute on such a start.
TEST_F(StreamHoldsKeeper, APassGrowsWithTheGraphNotWithItsSquare)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    const std::size_t small = keeperPass(64);
    const std::size_t large = keeperPass(256);
    EXPECT_GT(small, 0u);
    EXPECT_LE(large, 5 * small) << "64 streams: " << small << " allocations; 256 streams: " << large;
}

// A quit gives every stream a process of ours set to its level in Tolvan
// its own level back, and the mark of that level goes: one held from the
// first look whose tap came before the quit, but was not yet seen to play
// it; one a worker let go muted with no service left. One whose level
// someone changed since keeps theirs; an unmarked one is left alone. The
// first used to keep the service's level (and the mark) for good: the
// session manager remembered it, and the application stayed turned down
// in the desktop's mixers and in later runs.
TEST_F(StreamHoldsKeeper, AQuitGivesEveryStreamItsOwnLevelBack)
{
    stream(100, player, 0.25f);
    stream(101, radio, 1.0f, true);
    stream(102, "org.example.Changed", 0.8f);
    stream(103, "org.example.Unmarked", 0.5f);
    mark(100, 0.25f, false, 1.0f);
    mark(101, 1.0f, true, 1.0f);
    mark(102, 0.25f, false, 1.0f);
    holds.holdFromTheStart(playerTap, player, {0.25f, false});
    // Its tap's filter comes; its worker has not taken the stream yet.
    node(200, {{"node.name", pw::tapFilterName(playerTap)}, {"client.id", std::to_string(serviceClient)},
                  {pw::privateKey, "true"}, {pw::holdKey, pw::holdNodeName(playerTap)}, {pw::tapNameKey, playerTap},
                  {pw::tapAppsKey, player}, {pw::tapStartedKey, "1"}});
    holds.reconcile();
    ASSERT_TRUE(holds.heldTaps().empty()) << "the keeper does not count the Player held by its tap";

    holds.endHolds();
    for (const std::uint32_t id : {100u, 101u, 102u, 103u}) EXPECT_FALSE(marked(id)) << "stream " << id;
    EXPECT_TRUE(said("stream 100 has its own level back"));
    EXPECT_TRUE(said("stream 101 has its own level back"));
    EXPECT_TRUE(said("stream 102 keeps the level someone gave it"));
    EXPECT_FALSE(said("stream 103 "));
}

// Any client may write under the key of our marks: what a process of ours
// could not have written there (a level it never sets, a level before that
// no stream has, more volumes than channels, anything but the mark's own
// keys and types, or a mark on a device or on a node of ours) is said once
// and left as it is, its subject's level too, while a mark of ours beside
// it is still honoured. A quit took each for one of ours: it sent a stream
// a level of -4 or of infinity (1e39 as a float), erased the key, and set
// a device's volume.
struct ForeignMark {
    const char* name;
    std::uint32_t subject; // 100: another client's stream; 30: a device; 200: a node of ours
    const char* text;
};

void PrintTo(const ForeignMark& c, std::ostream* out) { *out << c.name; }

class StreamHoldsForeignMarks : public StreamHoldsKeeper, public ::testing::WithParamInterface<ForeignMark> {};

TEST_P(StreamHoldsForeignMarks, AreLeftAsTheyAreWhileOursIsHonoured)
{
    const ForeignMark& c = GetParam();
    graph.byHand().nodes.at(30)->volume.volumes = {1.0f, 1.0f};
    node(200, {{"media.class", "Stream/Output/Audio"}, {"node.name", "tolvan.tap-out"}, {"object.serial", "200"},
                  {"client.id", std::to_string(serviceClient)}, {pw::privateKey, "true"}})
        .volume.volumes = {1.0f, 1.0f};
    stream(100, "org.example.Other", 1.0f);
    stream(101, radio, 0.25f);
    mark(101, 0.25f, false, 1.0f);
    graph.byHand().defaults[c.subject][pw::ownLevelKey] = c.text;

    holds.reconcile();
    holds.reconcile();
    holds.endHolds();
    const std::string subject = std::to_string(c.subject);
    EXPECT_TRUE(marked(c.subject)) << "the words under our key were erased";
    EXPECT_FALSE(said("stream " + subject + " has its own level back")) << "its level was set";
    EXPECT_FALSE(said("stream " + subject + " keeps the level")) << "taken for a mark of ours";
    const auto refusals = std::count_if(logged.begin(), logged.end(), [&](const std::string& line) {
        return line.find("ignoring the tolvan.own-level mark on " + subject + ",") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1);
    EXPECT_FALSE(marked(101));
    EXPECT_TRUE(said("stream 101 has its own level back"));
}

INSTANTIATE_TEST_SUITE_P(Marks, StreamHoldsForeignMarks, ::testing::Values(
    ForeignMark{"aNegativeLevelBefore", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[-4,-4],"mute":false}})"},
    ForeignMark{"aLevelBeforeBeyondAFloat", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[1e39,1e39],"mute":false}})"},
    ForeignMark{"aLevelBeforeAboveAnyStreamsLevel", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[11,11],"mute":false}})"},
    ForeignMark{"aLevelSetBeyondAFloat", 100,
        R"({"set":{"volume":1e39,"mute":false},"before":{"volumes":[0.5,0.5],"mute":false}})"},
    ForeignMark{"aLevelSetAboveUnity", 100,
        R"({"set":{"volume":2,"mute":false},"before":{"volumes":[0.5,0.5],"mute":false}})"},
    ForeignMark{"levelsBeforeAsWords", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":["NaN","inf"],"mute":false}})"},
    ForeignMark{"aLevelSetAsAWord", 100,
        R"({"set":{"volume":"1","mute":false},"before":{"volumes":[0.5,0.5],"mute":false}})"},
    ForeignMark{"aMuteAsAWord", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[0.5,0.5],"mute":"true"}})"},
    ForeignMark{"noLevelBefore", 100, R"({"set":{"volume":1,"mute":false}})"},
    ForeignMark{"aKeyOfItsOwn", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[0.5,0.5],"mute":false},"also":1})"},
    ForeignMark{"aList", 100, "[1, 2]"},
    ForeignMark{"noJSON", 100, "NaN"},
    ForeignMark{"moreVolumesThanChannels", 100,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[0.5,0.5,0.5],"mute":false}})"},
    ForeignMark{"noVolumesBefore", 100, R"({"set":{"volume":1,"mute":false},"before":{"volumes":[],"mute":false}})"},
    ForeignMark{"onADevice", 30, R"({"set":{"volume":1,"mute":false},"before":{"volumes":[2,2],"mute":false}})"},
    ForeignMark{"onANodeOfOurs", 200,
        R"({"set":{"volume":1,"mute":false},"before":{"volumes":[0.5,0.5],"mute":false}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A tap whose streams are let go (no tap will play its application) gives
// each stream of its applications marked with its own level that level
// back, on its hold sink or not taken there yet; another application's
// stays as a process of ours set it.
TEST_F(StreamHoldsKeeper, ALetGoTapGivesItsApplicationsStreamsTheirOwnLevelBack)
{
    const std::string hold = pw::holdNodeName(playerTap);
    node(300, {{"media.class", pw::holdMediaClass}, {"node.name", hold}, {"object.serial", "300"},
                  {"client.id", std::to_string(serviceClient)}, {pw::privateKey, "true"}, {pw::tapNameKey, playerTap},
                  {pw::tapAppsKey, player}});
    stream(100, player, 0.25f);
    stream(101, player, 0.25f);
    stream(102, radio, 0.25f);
    for (const std::uint32_t id : {100u, 101u, 102u}) mark(id, 0.25f, false, 1.0f);
    graph.byHand().defaults[100]["target.object"] = "300";
    holds.reconcile(); // takes the hold sink over
    ASSERT_EQ(holds.heldTaps(), std::vector<std::string>{playerTap});

    holds.releaseHeldStreams(playerTap);
    EXPECT_FALSE(marked(100)) << "the stream on its hold sink";
    EXPECT_FALSE(marked(101)) << "the stream not taken there yet";
    EXPECT_TRUE(marked(102)) << "another application's stream";
}

// A worker with no service left lets its application go at its level in
// Tolvan through the streams' own level, and lifts the quiet the service
// kept on a muted application's streams. Where that own level does not mute
// a stream (it could not be set: here, as a stream whose volumes were not
// read yet, or one marked with another level), the muted stream stays quiet:
// lifted, it played at full level on the device (3.7 s, until the next run).
TEST_F(StreamHoldsKeeper, AMutedStreamStaysQuietWhereItsOwnLevelDoesNotMuteItAsItsTapLetsItGo)
{
    const std::string hold = pw::holdNodeName(playerTap);
    stream(100, player, 1.0f);
    stream(101, player, 1.0f, true);
    for (const std::uint32_t id : {100u, 101u}) graph.byHand().defaults[id][pw::mutedQuietKey] = "1";
    const pw::TapScope tap{{4242}, false, hold, "speakers"};

    holds.keepLevelAsLetGo(tap, {1.0f, true});
    EXPECT_TRUE(said("stream 100 of a muted application stays quiet at its source")) << testing::PrintToString(logged);
    EXPECT_FALSE(said("stream 101 of a muted application stays quiet")) << "its own mute holds it";

    logged.clear();
    holds.keepLevelAsLetGo(tap, {0.5f, false});
    EXPECT_FALSE(said("stays quiet at its source")) << "not muted: its quiet goes";
}

// A tap worker binds another process's client only once a node of that
// process is there, and the client's properties (which process it is) come
// a moment after the node's. A replacement's filter read in between is no
// node of ours yet, and is one once its client is known: the answer was
// kept from that first reading, so the worker being replaced never heard
// silence for its replacement and played its application beside it (on the
// old device, after a change of the default output) until it was retired.
TEST_F(StreamHoldsKeeper, AFilterWhoseClientIsNotKnownYetIsOursOnceItIs)
{
    const std::string hold = pw::holdNodeName(playerTap);
    auto unknown = std::make_unique<pw::GraphMirror::Object>();
    unknown->id = 70;
    unknown->type = PW_TYPE_INTERFACE_Client;
    pw::GraphMirror::Object& client = *(graph.byHand().clients[70] = std::move(unknown));
    const auto& filter = node(210, {{"node.name", pw::tapFilterName(playerTap)}, {"client.id", "70"},
                                       {pw::privateKey, "true"}, {pw::holdKey, hold}, {pw::tapNameKey, playerTap},
                                       {pw::tapAppsKey, player}, {pw::tapStartedKey, "2"}});
    EXPECT_FALSE(graph.isOurs(filter)) << "before the daemon has said which process made it";

    client.props = {{"pipewire.sec.pid", std::to_string(::getpid())}};
    client.infoSeen = true;
    EXPECT_TRUE(graph.isOurs(filter)) << "once it has";
}

// A held stream another tool moves is sent back to its hold sink by its
// worker, and the session manager links it there anew. When this process
// misses the worker's writes, that new link is what tells it to read the
// metadata again (and find the move's mark). The daemon gives a removed
// link's id to the next link it makes: a stream unlinked from its hold sink
// and linked back while this process was held up (one batch of news) came
// back on the ids of its old links, was taken for still linked, and the
// move was never followed.
TEST_F(StreamHoldsKeeper, AStreamLinkedBackToItsHoldSinkOnItsOldLinksIdsHasTheMetadataReadAgain)
{
    const std::string hold = pw::holdNodeName(playerTap);
    node(300, {{"media.class", pw::holdMediaClass}, {"node.name", hold}, {"object.serial", "300"},
                  {"client.id", std::to_string(serviceClient)}, {pw::privateKey, "true"}, {pw::tapNameKey, playerTap},
                  {pw::tapAppsKey, player}});
    // Its tap's filter, which reads the hold sink.
    node(200, {{"node.name", pw::tapFilterName(playerTap)}, {"client.id", std::to_string(serviceClient)},
                  {pw::privateKey, "true"}, {pw::holdKey, hold}, {pw::tapNameKey, playerTap},
                  {pw::tapAppsKey, player}, {pw::tapStartedKey, "1"}});
    stream(100, player, 1.0f);
    graph.byHand().defaults[100][pw::previousTargetKey] = "";
    graph.byHand().defaults[100]["target.object"] = "300";
    const auto linkToHold = [&](std::uint32_t id) { graph.byHand().links[id] = {100, 300, 0, 0}; };
    linkToHold(52);
    linkToHold(53);
    holds.settled = true;
    holds.reconcile();
    ASSERT_FALSE(said("did not hear"));

    // In one batch: the session manager links it to the speakers where the
    // other tool sent it (its links to the hold sink go), and back to its
    // hold sink on the same ids; of the writes, only the move was heard.
    for (const std::uint32_t id : {52u, 53u}) {
        graph.byHand().links.erase(id);
        holds.forget(id);
    }
    graph.byHand().defaults[100]["target.object"] = "30";
    linkToHold(53);
    linkToHold(52);
    holds.reconcile();
    EXPECT_TRUE(said("held stream 100 was sent back to its hold sink by a write this process did not hear"));
}

} // namespace
