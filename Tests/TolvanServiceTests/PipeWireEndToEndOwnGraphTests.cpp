// On a graph of the test's own: the session manager outlives what the service
// does, and the audio system goes away and comes back.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// ---- the session manager outlives what the service does ------------------------------------

// WirePlumber 0.4 suspends a node 5 s after it goes idle, and crashes when
// the node has been removed by then; every link it made goes with it and no
// application on the desktop is heard. Each sequence of the service that
// makes and removes nodes (hold sinks, tap filters) and writes streams'
// targets is repeated, then the test waits until the session manager has
// acted on every timer those nodes could have left, and asks whether it
// still runs. On a graph of its own, so that a crash stays in this test.
enum class Sequence { engageAndRelease, soloAndUnsolo, stopTheService, soloClearSoloAndANewDefault, killTheService };

class PipeWireEndToEndOnItsOwnGraph : public PipeWireEndToEnd {
protected:
    PrivatePipeWire* startGraph(std::string& whyNot) override
    {
        own = PrivatePipeWire::start(whyNot);
        if (own && !(own->addSink("speakers", "Speakers") && own->addSink("headphones", "Headphones")
                && own->addSink("desk", "Desk") && own->chooseDefaultOutput("speakers"))) {
            whyNot = "the test sinks could not be made";
            own.reset();
        }
        return own.get();
    }
    void TearDown() override
    {
        if (HasFailure() && graph != nullptr) {
            const auto text = [](const std::filesystem::path& path) {
                std::ifstream file(path);
                return std::string(std::istreambuf_iterator<char>(file), {});
            };
            std::printf("%s%s%s%s", text(TolvanHomeFolders(home.path()).state / "Tolvan-service.log").c_str(),
                text(graph->runtimeDirectory() / "wireplumber.log").c_str(), graph->capture("pw-metadata").c_str(),
                graph->capture("pw-link -l").c_str());
        }
        // Without a session manager nothing is linked, and nothing heard.
        if (graph != nullptr && graph->sessionManagerRunning()) PipeWireEndToEnd::TearDown();
        // Everything that talks to the graph goes before it does.
        stopService();
        tone.reset();
        speakers.reset();
        headphones.reset();
    }
    std::unique_ptr<PrivatePipeWire> own;
};

class PipeWireSessionManager : public PipeWireEndToEndOnItsOwnGraph, public ::testing::WithParamInterface<Sequence> {};

TEST_P(PipeWireSessionManager, SurvivesTheServicesSequencesRepeated)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    const auto radioSilenced = [&] {
        return eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0);
    };
    // A few rounds: each one crashed the session manager before.
    constexpr std::size_t rounds = 3;
    for (std::size_t round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        switch (GetParam()) {
        case Sequence::engageAndRelease:
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
            ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel));
            break;
        case Sequence::soloAndUnsolo:
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(radioSilenced());
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
            ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
            break;
        case Sequence::stopTheService:
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
            stopService();
            ASSERT_TRUE(settles(*speakers, toneLevel));
            ASSERT_TRUE(holdSinksGone());
            ASSERT_TRUE(startService());
            break;
        case Sequence::soloClearSoloAndANewDefault:
            ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(radioSilenced());
            ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
            // Not the headphones: the session manager would send the radio to
            // every later default once it played on the default.
            ASSERT_TRUE(graph->chooseDefaultOutput(round % 2 == 0 ? "desk" : "speakers"));
            ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
            break;
        case Sequence::killTheService: {
            // The next run takes over the hold sink of the one killed, and
            // lets it go once the application is no longer muted.
            ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
            ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
            const std::size_t takenOver = logged("taking over the hold sink");
            service->kill(SIGKILL);
            ASSERT_TRUE(startService());
            ASSERT_TRUE(eventually([&] { return logged("taking over the hold sink") > takenOver; }, 20.0));
            ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
            ASSERT_TRUE(settles(*speakers, toneLevel));
            break;
        }
        }
        ASSERT_TRUE(graph->sessionManagerRunning());
    }
    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{radio}).ok);
    ASSERT_TRUE(holdSinksGone());
    EXPECT_TRUE(graph->sessionManagerOutlivesItsSuspendTimers());
    // A run takes over the hold sinks a killed run left, never one it is removing itself.
    EXPECT_EQ(logged("taking over the hold sink"), GetParam() == Sequence::killTheService ? rounds : 0u);
}

INSTANTIATE_TEST_SUITE_P(Repeated, PipeWireSessionManager,
    ::testing::Values(Sequence::engageAndRelease, Sequence::soloAndUnsolo, Sequence::stopTheService,
        Sequence::soloClearSoloAndANewDefault, Sequence::killTheService),
    [](const auto& info) {
        switch (info.param) {
        case Sequence::engageAndRelease: return "EngageAndRelease";
        case Sequence::soloAndUnsolo: return "SoloAndUnsolo";
        case Sequence::stopTheService: return "StopTheService";
        case Sequence::soloClearSoloAndANewDefault: return "SoloClearSoloAndANewDefault";
        case Sequence::killTheService: return "KillTheService";
        }
        return "";
    });

// A session manager that goes away takes the defaults and every link it
// made with it: the service says so.
TEST_F(PipeWireEndToEndOnItsOwnGraph, TheLogSaysWhenTheSessionManagerGoesAway)
{
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    graph->stopSessionManager();
    EXPECT_TRUE(eventually([&] { return logged("the session manager went away") > 0; }, 20.0));
}

// The graph's quantum is the graph's: an application alone on its device at
// a long quantum keeps it once controlled (a tap that asked for a short one
// made every node on that device wake several times as often).
TEST_F(PipeWireEndToEndOnItsOwnGraph, AControlledApplicationKeepsTheQuantumItRunsAt)
{
    constexpr const char* calm = "org.example.Calm";
    constexpr std::int64_t quantum = 2048;
    const std::string node = std::string("tone.") + calm;
    PipeWireProfiler profiler;
    ASSERT_TRUE(profiler.connected());
    const auto calmPlays = graph->playTone(calm, "Calm", 330, toneLevel, "desk", quantum);
    ASSERT_TRUE(eventually([&] {
        const auto quanta = profiler.takeQuanta(node);
        return !quanta.empty() && quanta.back() == quantum;
    }, 20.0));

    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{calm, 0.5}).ok);
    // Held, and its tap plays to the desk.
    ASSERT_TRUE(eventually([&] {
        const std::string links = graph->capture("pw-link -l");
        return links.find(node + ":output_FL\n  |-> tolvan.hold.") != std::string::npos
            && links.find("desk:playback_FL\n  |<- tolvan.tap.") != std::string::npos;
    }, 20.0));
    // While the tap is put in place the nodes regroup, and on a busy machine
    // a few cycles may still run at another driver's quantum; then the
    // application runs at its own again, for good.
    std::vector<std::int64_t> quanta;
    const bool settled = eventually([&] {
        const auto more = profiler.takeQuanta(node);
        quanta.insert(quanta.end(), more.begin(), more.end());
        return quanta.size() >= 40
            && std::all_of(quanta.end() - 40, quanta.end(), [&](std::int64_t q) { return q == quantum; });
    }, 20.0);
    EXPECT_TRUE(settled) << "last quanta: " << [&] {
        std::string seen;
        for (auto q = quanta.size() > 40 ? quanta.end() - 40 : quanta.begin(); q != quanta.end(); ++q)
            seen += std::to_string(*q) + " ";
        return seen;
    }();
}

// ---- the audio system goes away and comes back ----------------------------------------

// PipeWire restarted (systemctl --user restart pipewire, a crash, an
// upgrade) takes every node with it, ours too: a muted and a turned-down
// application are back at their settings within 5 s of its return, and
// while it is gone the status says the audio system is gone and claims
// control of nothing.
TEST_F(PipeWireEndToEndOnItsOwnGraph, MutedAndTurnedDownApplicationsAreBackAtTheirSettingsSoonAfterPipeWireRestarts)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    const auto atTheirSettings = [&] {
        return speakers->level(440, 0.2) < 0.005 && std::fabs(speakers->level(radioTone, 0.2) - toneLevel * 0.25) < 0.015;
    };
    ASSERT_TRUE(eventually(atTheirSettings, 20.0));

    // The monitors' streams go with the daemon.
    speakers.reset();
    headphones.reset();
    graph->stopAudioSystem();
    EXPECT_TRUE(eventually([&] {
        const TolvanStatus now = status();
        return now.audioSystemGone && now.engagedCount == 0
            && std::none_of(now.apps.begin(), now.apps.end(), [](const AppLiveStatus& app) { return app.engaged; });
    }, 20.0)) << status().toJSON().dump();
    ASSERT_EQ(graph->startAudioSystem(), "");
    const auto back = std::chrono::steady_clock::now();
    // The sound cards come back with it.
    ASSERT_TRUE(graph->addSink("speakers", "Speakers") && graph->addSink("headphones", "Headphones")
        && graph->chooseDefaultOutput("speakers"));
    speakers = std::make_unique<PipeWireMonitor>("speakers");
    const double withinSeconds = 5.0 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_TRUE(eventually(atTheirSettings, withinSeconds))
        << "440 Hz at " << speakers->level(440, 0.2) << ", 660 Hz at " << speakers->level(radioTone, 0.2);
    EXPECT_FALSE(status().audioSystemGone);
    // The service and each tap worker lose their connections, and find the
    // daemon again: the log says it once for the service and names each
    // worker that says it too.
    for (const char* event : {"pipewire: lost the connection to the daemon; connecting again once it answers",
             "pipewire: connected to the daemon again"}) {
        SCOPED_TRACE(event);
        const auto said = loggedMessages(event);
        EXPECT_EQ(std::count(said.begin(), said.end(), event), 1);
        for (const std::string& message : said)
            EXPECT_TRUE(message == event || message.rfind("tolvan: tap worker for ", 0) == 0
                || message.rfind("tolvan: spare tap worker ", 0) == 0) << message;
        EXPECT_EQ(std::set<std::string>(said.begin(), said.end()).size(), said.size());
    }
}

// WirePlumber restarted alone (systemctl --user restart wireplumber, or a
// crash of it) takes the links it made and the streams' targets with it;
// the new one links no stream that played before it came, and configures
// every device again under the links that stay: a muted and a turned-down
// application are back at their settings within 5 s of its return, and
// stay so. Heard through links the test makes itself, since the new
// session manager links no recorder either.
TEST_F(PipeWireEndToEndOnItsOwnGraph, MutedAndTurnedDownApplicationsAreBackAtTheirSettingsSoonAfterWirePlumberRestarts)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    speakers = std::make_unique<PipeWireMonitor>("speakers", 2, PipeWireMonitor::Linking::byHand);
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "speakers");
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    const auto atTheirSettings = [&] {
        const auto heard = speakers->levels({440, radioTone}, 0.2);
        return heard[0] >= 0 && heard[0] < 0.005 && std::fabs(heard[1] - toneLevel * 0.25) < 0.015;
    };
    const auto whatIsHeard = [&] {
        const auto heard = speakers->levels({440, radioTone}, 0.2);
        return "440 Hz at " + std::to_string(heard[0]) + ", 660 Hz at " + std::to_string(heard[1]);
    };
    ASSERT_TRUE(eventually(atTheirSettings, 20.0)) << whatIsHeard();

    graph->stopSessionManager();
    ASSERT_TRUE(eventually([&] { return logged("the session manager went away") > 0; }, 20.0));
    ASSERT_TRUE(graph->startSessionManager());
    const auto back = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return logged("the session manager is back") > 0; }, 5.0));
    const double withinSeconds = 5.0 - std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count();
    EXPECT_TRUE(eventually(atTheirSettings, withinSeconds)) << whatIsHeard();
    // The desktop's mixers and PipeWire's own tools still get answers: a
    // client that binds every object (as `pw-dump` and each client of the
    // PulseAudio server do) waits on none of ours.
    EXPECT_TRUE(graph->answers({"pactl", "info"}, 20.0));
    EXPECT_TRUE(graph->answers({"pw-dump"}, 20.0));
    // For good, not for a moment while the new session manager settles in:
    // the muted one is heard in no window; the other is back at its level
    // (a window of cycles a loaded machine dropped is heard below it).
    EXPECT_TRUE(graph->sessionManagerOutlivesItsSuspendTimers());
    const auto heard = speakers->levels({440, radioTone}, 0.2);
    EXPECT_TRUE(heard[0] >= 0 && heard[0] < 0.005) << "440 Hz at " << heard[0] << ", 660 Hz at " << heard[1];
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25, radioTone)) << whatIsHeard();
    // Said once, by the service, not again by each tap worker.
    EXPECT_EQ(logged("the session manager went away"), 1u);
    EXPECT_EQ(logged("the session manager is back"), 1u);
    // The new session manager links no stream that played before it came:
    // the pipeWirePlayer the service lets go at the end is heard nowhere (its own
    // limit), so the end of the test does not listen for it.
    graph->stopSessionManager();
}

} // namespace
} // namespace tolvan::test
