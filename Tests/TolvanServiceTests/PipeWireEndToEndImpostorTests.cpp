// Nodes and records made by others that state they are the service's: never
// taken for its own.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// Any client may publish a node that states what the service's own nodes
// state: a tap whose applications are a playing application's (the service
// would make a hold sink for it and send that application's new streams
// there, silent), or a hold sink "an earlier run left" holding it (taken
// over, the new streams went there), here one that even names the service's
// client as its maker. Neither is taken for the service's: the
// application's next stream plays as before.
TEST_F(PipeWireEndToEnd, NodesThatStateTheyAreTheServicesAreNotTakenForIt)
{
    const std::string marks = std::string("tolvan.private=true tolvan.tap.name=forged tolvan.tap.apps=") + pipeWirePlayer;
    // The service's connection to the graph, as the daemon numbers it.
    const auto serviceClient = [&]() -> std::string {
        std::istringstream clients(graph->capture("pw-cli ls Client"));
        std::string id;
        for (std::string line; std::getline(clients, line);) {
            const auto at = line.find("id ");
            if (at != std::string::npos && line.find("type PipeWire:Interface:Client") != std::string::npos)
                id = line.substr(at + 3, line.find(',') - at - 3);
            if (line.find("pipewire.sec.pid = \"" + std::to_string(service->pid()) + "\"") != std::string::npos) return id;
        }
        return {};
    };
    // The next stream plays where it played, and once the service lists
    // it, the service has not sent it to the forgery (it did at once).
    const auto nextStreamPlays = [&] {
        tone.reset();
        EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
        const std::size_t held = logged("holding the new stream");
        tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
        EXPECT_TRUE(eventually([&] {
            const auto apps = status().apps;
            return std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.pid == tone->pid(); });
        }, 20.0));
        EXPECT_EQ(logged("holding the new stream"), held);
        return settles(*speakers, toneLevel);
    };
    {
        SCOPED_TRACE("a tap");
        std::vector<std::string> arguments{HOSTILE_CLIENT_PATH, "--node-name", "forged.tap"};
        std::istringstream stated(marks + " tolvan.hold=tolvan.hold.forged tolvan.tap.device=speakers");
        for (std::string property; stated >> property;) arguments.insert(arguments.end(), {"--property", property});
        PrivatePipeWire::Process forger(arguments, graph->environment(), "/dev/null");
        // Seen: ignored, or (before) a hold sink made for it.
        ASSERT_TRUE(eventually([&] {
            return logged("(forged.tap): it states it is a tap") > 0 || holdSinkName() == "tolvan.hold.forged";
        }, 20.0));
        EXPECT_TRUE(nextStreamPlays());
        EXPECT_EQ(holdSinkName(), "");
    }
    {
        SCOPED_TRACE("a hold sink");
        const std::string client = serviceClient();
        ASSERT_NE(client, "");
        ASSERT_TRUE(graph->addSink("tolvan.hold.forged", "Forged", 2,
            marks + " media.class=Audio/Input/Hold priority.session=-1000 tolvan.hold.device=speakers client.id=" + client));
        ASSERT_TRUE(eventually([&] {
            return logged("(tolvan.hold.forged): it states it is a hold sink") > 0
                || logged("taking over the hold sink") > 0;
        }, 20.0));
        EXPECT_TRUE(nextStreamPlays());
        EXPECT_EQ(logged("taking over the hold sink"), 0u);
        EXPECT_TRUE(graph->removeSink("tolvan.hold.forged"));
    }
}

// A node of another client's that takes the name of an application's hold
// sink before the service makes it: a loopback playing to the speakers (it
// would play the muted application there), or a null sink (it would hold
// it silent once unmuted). The service sends the held stream to its own
// hold sink by its serial, never to a node of that name, and a link the
// session manager makes from it to the other node goes.
enum class HoldNameTaker { loopbackToTheSpeakers, nullSink };

void PrintTo(HoldNameTaker taker, std::ostream* os)
{
    switch (taker) {
    case HoldNameTaker::loopbackToTheSpeakers:
        *os << "a loopback to the speakers";
        return;
    case HoldNameTaker::nullSink:
        *os << "a null sink";
        return;
    }
}

class PipeWireEndToEndHoldName : public PipeWireEndToEnd, public ::testing::WithParamInterface<HoldNameTaker> {};

TEST_P(PipeWireEndToEndHoldName, ANodeThatTakesAHoldSinksNameNeverGetsItsStreams)
{
    const std::string name = platform::pipewire::holdNodeName(TapWorkerLaunch::tapName(pipeWirePlayer));
    std::unique_ptr<PrivatePipeWire::Process> loopback;
    switch (GetParam()) {
    case HoldNameTaker::loopbackToTheSpeakers:
        loopback = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"pw-loopback", "--capture-props",
            "node.name=" + name + " media.class=Audio/Sink", "--playback-props",
            "node.name=squatter.playback target.object=speakers"}, graph->environment(), home / "loopback.out");
        ASSERT_TRUE(eventually([&] { return !graph->nodeID(name).empty(); }, 20.0));
        break;
    case HoldNameTaker::nullSink:
        ASSERT_TRUE(graph->addSink(name, "Not Tolvan's"));
        break;
    }
    // By its number: the service's hold sink takes the same name.
    const std::string taker = graph->nodeID(name);
    const auto row = [&] {
        for (const auto& app : status().apps)
            if (app.id == pipeWirePlayer) return app;
        return AppLiveStatus{};
    };

    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return row().muted && row().engaged; }, 20.0));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0))
        << "the muted application plays at " << speakers->level(440, 0.2) << "\n" << graphNow();
    const auto muted = std::chrono::steady_clock::now();
    EXPECT_LT(speakers->loudestWindowAfter(muted, 1.0), 0.0005) << graphNow();
    // A new stream of the muted application (it started again) is silent
    // from its first sound, beside the node of its hold sink's name too.
    tone.reset();
    const auto restarted = std::chrono::steady_clock::now();
    tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
    EXPECT_LT(speakers->loudestWindowAfter(restarted, 3.0), 0.0005) << graphNow();
    EXPECT_TRUE(tone->running());

    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(eventually([&] { return std::fabs(speakers->level(440, 0.2) - toneLevel) < 0.015; }, 5.0))
        << "the unmuted application plays at " << speakers->level(440, 0.2) << "\n" << graphNow();
    // Waited for, not read once: muted from before its worker ran, its tap
    // says it carries sound at the worker's next report (twice a second).
    EXPECT_TRUE(eventually([&] { return row().engaged; }, 10.0));

    // Gone before the service stops, which leaves no hold sink behind.
    loopback.reset();
    if (GetParam() == HoldNameTaker::nullSink) {
        EXPECT_TRUE(graph->removeSink(taker));
    }
    EXPECT_TRUE(eventually([&] { return graph->nodeID(taker).empty(); }, 20.0));
}

INSTANTIATE_TEST_SUITE_P(Takers, PipeWireEndToEndHoldName,
    ::testing::Values(HoldNameTaker::loopbackToTheSpeakers, HoldNameTaker::nullSink));

// The record of the hold sinks a killed run left names the nodes the next
// run takes over as its own, keeps and removes when it stops. A node dressed
// as one of the service's hold sinks that a planted record names is neither
// taken over (the application's next stream would go there, silent) nor
// removed: the record is ignored whole when this user alone could not have
// written it (another user's, or one others may write), and a node that
// names a client of the graph other than the service's as its maker is that
// client's, whatever the record says.
enum class PlantedRecord { anotherUsersNamingALeftNode, thisUsersNamingAConnectedClientsNode };

void PrintTo(PlantedRecord record, std::ostream* os)
{
    switch (record) {
    case PlantedRecord::anotherUsersNamingALeftNode:
        *os << "another user's, naming a node its maker left";
        return;
    case PlantedRecord::thisUsersNamingAConnectedClientsNode:
        *os << "this user's, naming the node of a client still connected";
        return;
    }
}

class PipeWireEndToEndPlantedRecord : public PipeWireEndToEnd, public ::testing::WithParamInterface<PlantedRecord> {};

TEST_P(PipeWireEndToEndPlantedRecord, NeverMakesTheServiceTakeOverOrRemoveANodeItDidNotMake)
{
    stopService();
    const std::string tapName = TapWorkerLaunch::tapName(pipeWirePlayer);
    const std::string name = platform::pipewire::holdNodeName(tapName);
    const std::string dressed = std::string("tolvan.private=true media.class=Audio/Input/Hold priority.session=-1000 "
                                            "tolvan.hold.device=speakers tolvan.tap.name=\"")
        + tapName + "\" tolvan.tap.apps=" + pipeWirePlayer;
    // A node made to outlive its maker names none, as a hold sink of the
    // service's does; one that does not names its maker while it is there.
    std::unique_ptr<PrivatePipeWire::Process> maker;
    switch (GetParam()) {
    case PlantedRecord::anotherUsersNamingALeftNode:
        ASSERT_TRUE(graph->addSink(name, "Planted", 2, dressed));
        break;
    case PlantedRecord::thisUsersNamingAConnectedClientsNode:
        maker = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"pw-cli", "-m", "create-node",
            "adapter", "{ factory.name=support.null-audio-sink node.name=\"" + name
                + "\" node.description=Planted audio.channels=2 audio.position=[FL FR] "
                  "session.suspend-timeout-seconds=0 " + dressed + " }"}, graph->environment(), "/dev/null");
        ASSERT_TRUE(eventually([&] { return !graph->serialOf(name).empty(); }, 20.0));
        break;
    }
    const std::string serial = graph->serialOf(name), planted = graph->nodeID(name);
    const std::string info = graph->capture("pw-cli info 0");
    const auto at = info.find("cookie: ");
    ASSERT_FALSE(serial.empty());
    ASSERT_NE(at, std::string::npos) << info;
    const std::string cookie = info.substr(at + 8, info.find('\n', at) - at - 8);
    const auto record = TolvanHomeFolders(home.path()).runtime / "hold-sinks.json";
    std::filesystem::remove(record);
    std::ofstream(record) << "{\"daemon\": " << cookie << ", \"holdSinks\": [" << serial << "]}\n";
    std::filesystem::permissions(record, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const char* ignored = "it states it is a hold sink an earlier run left, but";
    if (GetParam() == PlantedRecord::anotherUsersNamingALeftNode) {
        // Another user's where this test may give a file away; else one
        // that anyone may write.
        if (::chown(record.c_str(), 65534, 65534) != 0) std::filesystem::permissions(record, std::filesystem::perms::all);
        ignored = "ignoring the record of an earlier run's hold sinks";
    }

    ASSERT_TRUE(startService());
    ASSERT_TRUE(eventually([&] { return logged(ignored) > 0 || logged("taking over the hold sink") > 0; }, 20.0));
    tone.reset();
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    tone = graph->playTone(pipeWirePlayer, "Player", 440, toneLevel, "speakers");
    EXPECT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const auto& app) { return app.pid == tone->pid(); });
    }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel)) << graphNow();
    EXPECT_EQ(logged("taking over the hold sink"), 0u);

    stopService();
    EXPECT_EQ(graph->serialOf(planted), serial) << "removed by a service that did not make it";
    if (maker == nullptr) {
        EXPECT_TRUE(graph->removeSink(planted));
    }
    maker.reset();
    EXPECT_TRUE(eventually([&] { return graph->nodeID(planted).empty(); }, 20.0));
}

INSTANTIATE_TEST_SUITE_P(Records, PipeWireEndToEndPlantedRecord,
    ::testing::Values(PlantedRecord::anotherUsersNamingALeftNode, PlantedRecord::thisUsersNamingAConnectedClientsNode));

} // namespace
} // namespace tolvan::test
