// A Solo on the graph: the others silenced at once, and every client left
// where it played when it ends.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// A Solo silences the applications that play; one that only records (from
// a microphone, as pw-record does) plays nothing to silence, and gets no tap.
// One that reads what a device plays (a recording of the desktop's sound, a
// mixer's level meter) uses no input at all: it is not capturing, so it
// ducks nothing as a call would.
TEST_F(PipeWireEndToEnd, ASoloLeavesAClientThatOnlyRecordsAlone)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr const char* recorder = "org.example.Recorder";
    constexpr const char* desktopRecorder = "org.example.DesktopRecorder";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->addSink("microphone", "Microphone", 2, "media.class=Audio/Source/Virtual"));
    struct Unplugged {
        PrivatePipeWire* graph;
        ~Unplugged() { graph->removeSink("microphone"); }
    } unplugged{graph};
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    const auto records = graph->record(recorder, "Recorder", "microphone", PrivatePipeWire::Recording::source);
    const auto recordsTheDesktop = graph->record(desktopRecorder, "Desktop Recorder", "speakers");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    const auto row = [&](const char* id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    // The service has seen it record before the Solo starts.
    ASSERT_TRUE(eventually([&] { return row(recorder).isCapturingAudio == true; }, 20.0));
    EXPECT_FALSE(row(desktopRecorder).isCapturingAudio.value_or(false));
    // Auto-Duck's list of what uses an input follows on its own pass.
    const auto usingAnInput = [&] { return status().smartLive.value_or(SmartLiveStatus{}).autoDuckMicNames; };
    EXPECT_TRUE(eventually([&] { return usingAnInput() == std::vector<std::string>{"Recorder"}; }, 20.0))
        << testing::PrintToString(usingAnInput());

    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
    ASSERT_FALSE(tapWorkersOf(service->pid(), radio).empty());
    // The recorder's tap would have come with the radio's.
    EXPECT_FALSE(eventually([&] { return !tapWorkersOf(service->pid(), recorder).empty(); }, 2.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
}

// A Solo silences the applications it leaves out at once: none of the
// graph's cycles after its reply carries them above -60 dB, but for the
// first two (audio already on its way), whether the application was under
// control (its worker cuts its audio) or not (its streams are held silent
// before its tap is made). Judged by the peak of the device that plays
// nothing else, over half a second of audio, a Solo at a time.
enum class SoloedOut { uncontrolled, controlled };

class PipeWireEndToEndSolo : public PipeWireEndToEnd, public ::testing::WithParamInterface<SoloedOut> {};

TEST_P(PipeWireEndToEndSolo, ASoloSilencesTheOthersAtOnce)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));
    if (GetParam() == SoloedOut::controlled) {
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 1.0}).ok);
        ASSERT_TRUE(eventually([&] {
            const auto apps = status().apps;
            return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.engaged; });
        }, 20.0));
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
        const auto replied = std::chrono::steady_clock::now();
        const float peak = headphones->peakOfCyclesAfter(replied, 2, PipeWireMonitor::rate / 2);
        EXPECT_GE(peak, 0.0f) << "no audio came";
        EXPECT_LT(peak, 0.001f);
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    }
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

INSTANTIATE_TEST_SUITE_P(Applications, PipeWireEndToEndSolo,
    ::testing::Values(SoloedOut::uncontrolled, SoloedOut::controlled), [](const auto& info) {
        switch (info.param) {
        case SoloedOut::uncontrolled: return "Uncontrolled";
        case SoloedOut::controlled: return "Controlled";
        }
        return "";
    });

// A combine sink and a loopback, loaded through the PulseAudio server as a
// desktop's tools load them, play through streams of their own: those are
// the devices', not an application's. No row, no onset, no record saved,
// no tap, and a Solo has nothing of theirs left to silence; the radio that
// plays to the combine sink is heard on both its members, soloed out and
// back.
TEST_F(PipeWireEndToEnd, TheStreamsOfTheAudioSystemsOwnDevicesAreNoApplication)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->addSink("line-in", "Line In"));
    const auto load = [&](const std::string& arguments) {
        const std::string index = graph->capture("pactl load-module " + arguments);
        return index.substr(0, index.find('\n'));
    };
    struct Unload {
        PrivatePipeWire* graph;
        std::vector<std::string> modules;
        ~Unload()
        {
            for (const auto& module : modules) graph->capture("pactl unload-module " + module);
            graph->removeSink("line-in");
        }
    } unload{graph, {}};
    for (const char* arguments : {"module-combine-sink sink_name=combined slaves=speakers,headphones",
             "module-loopback source=line-in.monitor sink=headphones"}) {
        unload.modules.push_back(load(arguments));
        ASSERT_FALSE(unload.modules.back().empty()) << arguments;
    }
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "combined");
    ASSERT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));

    // Only the two applications, whenever asked.
    std::set<std::string> strangers;
    const auto look = [&] {
        const auto now = status();
        for (const auto& app : now.apps)
            if (app.id != pipeWirePlayer && app.id != radio) strangers.insert(app.id + " (" + app.displayName + ")");
        for (const auto& onset : now.recentOnsets.value_or(std::vector<AudioOnset>{}))
            if (onset.kind == AudioOnset::Kind::app && onset.id != pipeWirePlayer && onset.id != radio)
                strangers.insert("onset " + onset.id);
        return now;
    };
    ASSERT_TRUE(eventually([&] {
        const auto apps = look().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));

    // A change saved: the state names the player and nothing of the devices.
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    std::string saved;
    ASSERT_TRUE(eventually([&] {
        std::ifstream file(TolvanHomeFolders(home.path()).configuration / "state.json");
        saved.assign(std::istreambuf_iterator<char>(file), {});
        return saved.find(pipeWirePlayer) != std::string::npos;
    }, 20.0));
    EXPECT_EQ(saved.find("\"pipewire"), std::string::npos) << saved;

    // Soloed out, the radio is silent on both members; nothing is left
    // that the Solo cannot silence.
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] {
        const auto now = look();
        return now.soloUnmutedAppIDs && now.soloUnmutedAppIDs->empty();
    }, 10.0)) << kelmar::json::dump(look().toJSON());
    EXPECT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 10.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));
    EXPECT_TRUE(eventually([&] { return speakers->level(radioTone, 0.2) > toneLevel / 2; }, 20.0));
    look();

    EXPECT_TRUE(strangers.empty()) << *strangers.begin();
    EXPECT_TRUE(tapWorkersOf(service->pid(), "pipewire").empty());
    EXPECT_EQ(logged("self-heal"), 0u);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 1.0}).ok);
}

// A Solo never ends another client's stream, nor its connection: with a call
// nobody controls playing to the headphones (pw-cat in the role of
// communication, sent there with --target, resampled from 16 kHz) and a
// radio there too, a Solo ended (cleared, moved to another application and
// then cleared, or let go), with or without the call's tap rebuilt during
// it, with or without a combine sink over both devices, leaves every client
// running 3 s later, each heard at its level before the Solo on its device.
// A second process of the call's that comes and goes during the Solo
// rebuilds the call's tap: the links between the call's hold sink and the
// headphones are made anew, and a hold sink that drove the headphones' group
// ran alone meanwhile at the period the call asks for, then at the
// headphones' again, which PipeWire 0.3.65 can answer by leaving the call
// linked and running with its buffers never taken. The daemon gives the
// number of an object removed to the next one made: a hold sink another tool
// removed must never be destroyed by the number it had, and is made again,
// its streams held meanwhile, rather than their fall to the default output
// taken for a user's move.
//
// The call is heard at its level before the Solo and after it in one state:
// played directly, with no tap worker of the call's or the radio's. Before
// the Solo none is made (neither is under control), and after it the Solo's
// taps are gone once their workers end. Its level is its file's, which a
// mono stream has on both sides; the test waits for a reading at it, as
// for the radio's. A reading of the call's level taken as it came (once,
// or the highest of a few) was lowered for seconds at a time on a loaded
// machine (dropped cycles, pw-cat's buffers at 16 kHz run dry) and failed
// the call back at 0.39 to 0.40 against a level of 0.27 to 0.33 read
// before the Solo, though the call played directly both times.
enum class SoloEnd { cleared, movedThenCleared, letGo };
enum class DuringTheSolo { nothing, rebuild, holdRemoved };
struct SoloEndCase {
    std::string name;
    SoloEnd end;
    DuringTheSolo during;
    bool combineSink;
};

class PipeWireEndToEndSoloEnd : public PipeWireEndToEnd, public ::testing::WithParamInterface<SoloEndCase> {};

TEST_P(PipeWireEndToEndSoloEnd, LeavesEveryClientRunningWhereItPlayed)
{
    const SoloEndCase& c = GetParam();
    constexpr const char* call = "org.example.Call";
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660, callTone = 550;
    // The call's sound: a minute of a tone, mono, as pw-cat reads it from a file.
    const auto wav = home / "call.wav";
    writeToneWave(wav, callTone, toneLevel, 16000, 1, 60);
    const auto playCall = [&](const std::string& output) {
        // Its report (line by line, so a failure shows where it stands) says
        // how many buffers it has queued and free.
        return std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{"stdbuf", "-oL", "pw-cat", "--playback",
            "--media-role", "Communication", "--target", "headphones", "-v", "-P",
            std::string("{ application.id = ") + call + " application.name = Call }", wav.string()},
            std::vector<std::string>{}, home / output);
    };
    // A combine sink over both devices, as a desktop's tools load it: its
    // streams play to both, in their groups.
    struct Unload {
        PrivatePipeWire* graph;
        std::string module;
        ~Unload()
        {
            if (!module.empty()) graph->capture("pactl unload-module " + module);
        }
    } combined{graph, {}};
    if (c.combineSink) {
        const std::string index = graph->capture("pactl load-module module-combine-sink sink_name=combined slaves=speakers,headphones");
        combined.module = index.substr(0, index.find('\n'));
        ASSERT_FALSE(combined.module.empty());
        ASSERT_TRUE(eventually([&] { return !graph->nodeID("combined").empty(); }, 20.0));
    }
    MachinePauses pauses;
    auto calling = playCall("call.out");
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(eventually([&] { return headphones->level(callTone, 0.2) > toneLevel / 2; }, 20.0));
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::count_if(apps.begin(), apps.end(), [&](const AppLiveStatus& app) {
            return (app.id == call || app.id == radio) && app.isPlayingAudio;
        }) == 2;
    }, 20.0));
    const auto direct = [&] { return tapWorkersOf(service->pid(), call).empty() && tapWorkersOf(service->pid(), radio).empty(); };
    // Its level is that of its file, its one channel on both sides; a reading
    // the loaded machine lowered is not taken for it.
    double callLevel = -1;
    const auto heardAtItsLevel = [&] {
        return eventually([&] { return std::fabs((callLevel = headphones->level(callTone, 0.5)) - toneLevel) < 0.03; }, 20.0);
    };
    ASSERT_TRUE(direct()) << "a client was under control before the Solo";
    ASSERT_TRUE(heardAtItsLevel()) << "the call plays at " << callLevel << " before the Solo";
    ASSERT_TRUE(direct()) << "a client was taken under control while its level was read";

    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 20.0)) << "the Solo left the others audible";
    // Whether, after the log's `since`-th line, a line says that `app`'s
    // worker plays (its tap made and linked).
    const auto playsAfter = [&](const std::string& app, std::size_t since) {
        const auto lines = loggedMessages("tolvan: ");
        return std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(since, lines.size())), lines.end(),
            [&](const std::string& line) { return line.find("tap worker for " + app + " playing: ") != std::string::npos; });
    };
    // Ended only once it is whole: the taps the Solo silences the call and
    // the radio through play.
    EXPECT_TRUE(eventually([&] { return playsAfter(call, 0) && playsAfter(radio, 0); }, 20.0))
        << "the Solo's taps do not play: " << testing::PrintToString(loggedMessages("playing"));
    std::unique_ptr<PrivatePipeWire::Process> secondProcess, lateClient;
    switch (c.during) {
    case DuringTheSolo::nothing:
        break;
    case DuringTheSolo::rebuild: {
        secondProcess = playCall("call-2.out");
        const std::string rebuilt = "self-heal rebuilding " + std::string(call);
        EXPECT_TRUE(eventually([&] { return logged(rebuilt) > 0; }, 20.0)) << "the call's tap was not rebuilt";
        secondProcess.reset();
        // The rebuilt tap plays: a worker says so after the rebuild began.
        EXPECT_TRUE(eventually([&] {
            const auto lines = loggedMessages("tolvan: ");
            const auto at = std::find_if(lines.begin(), lines.end(),
                [&](const std::string& line) { return line.find(rebuilt) != std::string::npos; });
            return at != lines.end() && playsAfter(call, static_cast<std::size_t>(at - lines.begin()));
        }, 20.0)) << "the call's rebuilt tap does not play";
        break;
    }
    case DuringTheSolo::holdRemoved: {
        const std::string hold = graph->nodeID("tolvan.hold.Tolvan_" + std::string(call));
        ASSERT_FALSE(hold.empty()) << graph->capture("pw-cli ls Node");
        const std::string made = "making the hold sink tolvan.hold.Tolvan_" + std::string(call);
        const std::size_t madeBefore = logged(made);
        graph->capture("pw-cli destroy " + hold);
        lateClient = graph->playTone("org.example.Late", "Late", 770, toneLevel / 4, "speakers");
        // Its hold sink is made again.
        EXPECT_TRUE(eventually([&] {
            return logged(made) > madeBefore && !graph->nodeID("tolvan.hold.Tolvan_" + std::string(call)).empty();
        }, 20.0)) << "the call's hold sink was not made again";
        break;
    }
    }
    switch (c.end) {
    case SoloEnd::cleared:
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
        break;
    case SoloEnd::movedThenCleared:
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{radio}}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
        ASSERT_TRUE(send(TolvanRequest::SetSoloApps{{}}).ok);
        break;
    case SoloEnd::letGo:
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        break;
    }
    // A check that nothing happens: every client is still running 3 s
    // after the end, time for one the end broke to have ended.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(calling->running()) << procFile(home / "call.out");
    EXPECT_TRUE(radioPlays->running());
    EXPECT_TRUE(tone->running());
    if (lateClient) {
        EXPECT_TRUE(lateClient->running());
    }
    EXPECT_TRUE(eventually(direct, 20.0)) << "a client the Solo took is still under control";
    EXPECT_TRUE(heardAtItsLevel())
        << "the call is not back at its level " << toneLevel << " on the headphones but at " << callLevel << "\n"
        << graph->capture("pw-link -l") << graph->capture("pw-metadata") << "call.out:\n" << procFile(home / "call.out")
        << pauses.describe();
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
    EXPECT_TRUE(settles(*speakers, toneLevel));
    EXPECT_LT(absentLevel(*speakers, callTone), 0.005) << "the call plays on the speakers";
}

std::vector<SoloEndCase> soloEndCases()
{
    std::vector<SoloEndCase> cases;
    const std::pair<const char*, SoloEnd> ends[] = {
        {"Cleared", SoloEnd::cleared}, {"MovedThenCleared", SoloEnd::movedThenCleared}, {"LetGo", SoloEnd::letGo}};
    for (const bool combineSink : {false, true})
        for (const auto& [endName, end] : ends)
            for (const DuringTheSolo during : {DuringTheSolo::nothing, DuringTheSolo::rebuild})
                cases.push_back({std::string(endName) + (during == DuringTheSolo::rebuild ? "AfterARebuild" : "")
                        + (combineSink ? "BesideACombineSink" : ""),
                    end, during, combineSink});
    cases.push_back({"ClearedAfterItsHoldWasRemoved", SoloEnd::cleared, DuringTheSolo::holdRemoved, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ends, PipeWireEndToEndSoloEnd, ::testing::ValuesIn(soloEndCases()),
    [](const auto& info) { return info.param.name; });

// A Solo's reply waits until the applications it leaves out are silent,
// and holds up no other request meanwhile: with the worker of the controlled
// radio stopped (it cannot say that its silence is in force), a status
// asked for after the Solo shows it before the Solo has given up on the
// worker, and a ping after that is answered while the Solo's reply still
// waits.
TEST_F(PipeWireEndToEnd, ASoloWaitingForAWorkerHoldsUpNoOtherRequest)
{
    constexpr const char* soloGaveUp = "the applications a Solo leaves out were not all silent within a second";
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 1.0}).ok);
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.engaged; });
    }, 20.0));
    const auto workers = tapWorkersOf(service->pid(), radio);
    ASSERT_EQ(workers.size(), 1u);
    const ProcessIdentity worker = identityOf(workers.front()); // as it is found: it may end, and its id be reused
    ASSERT_TRUE(signalIfStill(worker, SIGSTOP));
    struct Resumed {
        ProcessIdentity worker;
        ~Resumed() { signalIfStill(worker, SIGCONT); } // whatever the test's outcome
    } resumed{worker};

    auto solo = std::async(std::launch::async, [&] { return send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}); });
    EXPECT_TRUE(eventually([&] {
        const auto soloed = status().soloAppIDs.value_or(std::vector<std::string>{});
        return std::find(soloed.begin(), soloed.end(), pipeWirePlayer) != soloed.end();
    }, 20.0));
    // The Solo gives up on the stopped worker after a second, and says so.
    EXPECT_EQ(logged(soloGaveUp), 0u) << "the status waited for the Solo";
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
    EXPECT_EQ(solo.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the Solo was answered first";

    signalIfStill(worker, SIGCONT);
    EXPECT_TRUE(solo.get().ok);
    EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
}

// During a Solo, an application left out of it that plays silence on the
// headphones is held silent by its tap there: its row says it is under
// control (silenced by the Solo, where it used to say the Solo was pending)
// and names the headphones (where it used to say the default output).
TEST_F(PipeWireEndToEnd, DuringASoloASilentApplicationLeftOutShowsItIsHeldWhereItPlays)
{
    constexpr const char* radio = "org.example.Radio";
    const auto radioPlays = graph->playTone(radio, "Radio", 660, 0.0, "headphones");
    const auto radioRow = [&]() -> std::optional<AppLiveStatus> {
        for (const auto& app : status().apps)
            if (app.id == radio) return app;
        return std::nullopt;
    };
    ASSERT_TRUE(eventually([&] {
        const auto row = radioRow();
        return row && row->isPlayingAudio;
    }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
    EXPECT_TRUE(eventually([&] {
        const auto row = radioRow();
        return row && row->engaged && row->redirectUID == "headphones";
    }, 20.0)) << status().toJSON().dump();
    ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
}

} // namespace
} // namespace tolvan::test
