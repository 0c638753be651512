// A controlled application and the default output: followed, or kept on the
// device it was put on, and where each stream plays once let go.

#include "PipeWireEndToEnd.hpp"

namespace tolvan::test {
namespace {

// An application that plays to a device other than the default keeps
// playing there whatever takes it under control: its fader touched as it
// starts (before any read of the service has shown it: the service's first
// reads are still under way as a test begins), after another's solo or
// during it (then it is taken under control where it played before, not
// where the solo's tap sent it), or Follow-Me lowering it behind the
// application in front, and then its fader.
enum class TakenBy { faderAsItStarts, faderAfterTheSolo, faderDuringTheSolo, followMe };

class PipeWireEndToEndOnAnotherDevice : public PipeWireEndToEnd, public ::testing::WithParamInterface<TakenBy> {};

TEST_P(PipeWireEndToEndOnAnotherDevice, AnApplicationStaysThereWhenTakenUnderControl)
{
    const TakenBy takenBy = GetParam();
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel, "headphones");
    ASSERT_TRUE(settles(*headphones, toneLevel, radioTone));

    if (takenBy == TakenBy::faderAsItStarts) {
        // Not for a moment on the default output, where a tap built before
        // the service knew the device would play it until a repair. In a
        // window of 0.1 s the speakers' own 440 Hz tone leaks up to 0.006
        // into the radio's; the radio there would be 0.1.
        speakers->followTone(radioTone);
        const auto touched = std::chrono::steady_clock::now();
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        EXPECT_LT(speakers->loudestWindowAfter(touched, 3.0, 0.1, PipeWireMonitor::Measure::tone), toneLevel * 0.25 / 4)
            << "heard on the speakers";
        EXPECT_EQ(logged("self-heal rebuilding"), 0u);
    } else if (takenBy == TakenBy::followMe) {
        ASSERT_NO_FATAL_FAILURE(followMe(true));
        ASSERT_TRUE(send(TolvanRequest::ReportFrontmost{tone->pid()}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel * 0.4, radioTone));
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        EXPECT_TRUE(settles(*headphones, toneLevel * 0.4 * 0.25, radioTone));
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        ASSERT_NO_FATAL_FAILURE(followMe(false));
    } else {
        const bool touchedDuringTheSolo = takenBy == TakenBy::faderDuringTheSolo;
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, true}).ok);
        EXPECT_TRUE(eventually([&] { return headphones->level(radioTone, 0.2) < 0.005; }, 20.0));
        EXPECT_TRUE(settles(*speakers, toneLevel));
        if (touchedDuringTheSolo) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        }
        ASSERT_TRUE(send(TolvanRequest::SetAppSolo{pipeWirePlayer, false}).ok);
        if (!touchedDuringTheSolo) {
            // The solo's end brings it back where it played.
            EXPECT_TRUE(settles(*headphones, toneLevel, radioTone));
            EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
        }
    }
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25, radioTone));
    EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
}

INSTANTIATE_TEST_SUITE_P(TakenUnderControl, PipeWireEndToEndOnAnotherDevice,
    ::testing::Values(TakenBy::faderAsItStarts, TakenBy::faderAfterTheSolo, TakenBy::faderDuringTheSolo, TakenBy::followMe),
    [](const auto& info) {
        switch (info.param) {
        case TakenBy::faderAsItStarts: return "FaderAsItStarts";
        case TakenBy::faderAfterTheSolo: return "FaderAfterTheSolo";
        case TakenBy::faderDuringTheSolo: return "FaderDuringTheSolo";
        case TakenBy::followMe: return "FollowMe";
        }
        return "";
    });

// A change of the default output takes along a controlled application
// that plays to the default output because nobody chose a device for it,
// as it takes along every uncontrolled one, within a second or two; one the
// user put on a device with another tool, the default output of the moment
// included, stays there.
TEST_F(PipeWireEndToEnd, AControlledApplicationFollowsTheDefaultOutputUnlessItWasPutOnADevice)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    const auto listed = [&](const char* id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    // Listed, the radio was read after the pipeWirePlayer's move.
    ASSERT_TRUE(eventually([&] { return listed(radio).isPlayingAudio; }, 20.0));
    for (const char* app : {pipeWirePlayer, radio}) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25, radioTone));
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));

    const auto heardWithin = [&](PipeWireMonitor& monitor, double frequency, double seconds) {
        return eventually(
            [&] { return std::fabs(monitor.level(frequency, 0.1) - toneLevel * 0.25) < 0.015; }, seconds);
    };
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    EXPECT_TRUE(heardWithin(*headphones, radioTone, 2.5));
    EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(absentLevel(*headphones, 440), 0.005);
    EXPECT_EQ(listed(radio).redirectUID, "");
    EXPECT_EQ(listed(pipeWirePlayer).redirectUID, "speakers");

    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    EXPECT_TRUE(heardWithin(*speakers, radioTone, 2.5));
    EXPECT_LT(absentLevel(*headphones, radioTone), 0.005);
    // Released, it plays where the default output is, as before.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{radio}).ok);
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone));
}

// An application whose stream asks for a device itself (its own
// "target.object", as a player set to play on the headphones asks) goes
// where the default output goes from the moment the user makes that device
// the default (`pactl set-default-sink`): the session manager has an
// uncontrolled one follow the default from then on. One put on the device
// with the desktop's mixer stays there. Each pair, an uncontrolled
// application and a controlled one put there the same way, ends up in one
// place, as the monitors and the status say, and stays there once the
// service has stopped and let the controlled one go.
TEST_F(PipeWireEndToEnd, AControlledApplicationThatAskedForTheNewDefaultFollowsItAsAnUncontrolledOneDoes)
{
    constexpr double level = 0.2;
    struct App {
        const char* id;
        double tone;
        bool controlled;
        bool askedForIt; // else put there with the desktop's mixer
    };
    const App apps[] = {{"org.example.AskingRadio", 520, false, true}, {"org.example.AskingTalk", 780, true, true},
        {"org.example.PutRadio", 1040, false, false}, {"org.example.PutTalk", 1300, true, false}};
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> plays;
    for (const App& app : apps) {
        plays.push_back(graph->playTone(app.id, app.id, app.tone, level, app.askedForIt ? "headphones" : ""));
        ASSERT_TRUE(eventually([&] { return graph->sinkInputOf(app.id) != ""; }, 20.0));
        if (!app.askedForIt) {
            ASSERT_TRUE(graph->moveWithTheDesktopsMixer(app.id, "headphones"));
        }
        ASSERT_TRUE(settles(*headphones, level, app.tone)) << app.id;
    }
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    for (const App& app : apps) {
        ASSERT_TRUE(eventually([&] { return row(app.id).isPlayingAudio; }, 20.0)) << app.id;
        if (app.controlled) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app.id, 0.5}).ok);
        }
    }
    // Turned down to half on its fader while the service runs.
    const auto heard = [&](const App& app) { return app.controlled && service != nullptr ? level * 0.25 : level; };
    // Where each plays, and what its row says: the default output, or the headphones.
    const auto each = [&](const char* when, const std::string& device) {
        SCOPED_TRACE(when);
        for (const App& app : apps) {
            SCOPED_TRACE(app.id);
            const bool followed = app.askedForIt;
            PipeWireMonitor& on = followed && device == "speakers" ? *speakers : *headphones;
            PipeWireMonitor& off = &on == speakers.get() ? *headphones : *speakers;
            EXPECT_TRUE(settles(on, heard(app), app.tone)) << on.level(app.tone, 0.2) << graphNow();
            EXPECT_LT(absentLevel(off, app.tone), 0.005);
            if (service == nullptr) {
                EXPECT_EQ(graph->sinkOfInput(app.id), followed ? device : "headphones");
                continue;
            }
            EXPECT_TRUE(eventually([&] { return row(app.id).redirectUID == (followed ? "" : "headphones"); }, 10.0))
                << row(app.id).redirectUID;
            EXPECT_EQ(row(app.id).engaged, app.controlled);
        }
    };
    for (const App& app : apps)
        ASSERT_TRUE(settles(*headphones, heard(app), app.tone)) << app.id;

    ASSERT_EQ(graph->capture("pactl set-default-sink headphones; echo $?"), "0\n");
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "headphones"; }, 20.0));
    each("the headphones made the default", "headphones");
    ASSERT_EQ(graph->capture("pactl set-default-sink speakers; echo $?"), "0\n");
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "speakers"; }, 20.0));
    each("the speakers made the default again", "speakers");

    stopService();
    each("the service stopped", "speakers");
}

// A controlled application that goes where the default output goes is heard
// on the new default output within half a second of the user choosing it
// (`wpctl set-default`), at its level; later only where the machine held up
// those the follow passes through (see timeFollow). It never falls silent
// there afterwards for longer than a worker's replacement holds it (it was,
// for about two seconds, until a repair rebuilt its tap); never unprocessed.
// Only its own tone is measured, in 10 ms windows timed from the moment the
// choice was written (wpctl has returned): the player the fixture starts is
// kept on the speakers, and its tone is far enough from the radio's to add
// nothing to a window there.
TEST_F(PipeWireEndToEnd, AControlledApplicationFollowingTheDefaultIsHeardOnTheNewOneWithinHalfASecond)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 1200;
    constexpr double level = toneLevel * 0.25;
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == radio && app.isPlayingAudio; });
    }, 20.0));
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{radio, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, level, radioTone));
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    const std::string headphonesID = graph->nodeID("headphones"), speakersID = graph->nodeID("speakers");
    ASSERT_NE(headphonesID, "");
    ASSERT_NE(speakersID, "");
    // To the headphones and back, twice.
    for (int change = 0; change < 4; ++change) {
        const bool toHeadphones = change % 2 == 0;
        SCOPED_TRACE(toHeadphones ? "to the headphones" : "to the speakers");
        PipeWireMonitor& on = toHeadphones ? *headphones : *speakers;
        const ProcessorWaits through = followedThrough(radio, radioPlays.get());
        ASSERT_EQ(graph->capture("wpctl set-default " + (toHeadphones ? headphonesID : speakersID) + "; echo $?"), "0\n");
        const auto chosen = std::chrono::steady_clock::now();
        const auto firstHeard = [&](const std::vector<std::pair<double, double>>& windows) {
            return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.second > level / 2; });
        };
        const auto followed = timeFollow([&](double seconds) -> std::optional<double> {
            const auto windows = on.toneWindowsAfter(chosen, seconds, radioTone);
            const auto heard = firstHeard(windows);
            if (heard == windows.end()) return std::nullopt;
            return heard->first;
        }, 0.5, through);
        ASSERT_TRUE(followed.after) << "never heard on the new default output (waited for a processor, ms: "
                                    << followed.waits << ")";
        EXPECT_TRUE(followed.inTime(0.5)) << "heard on the new default output only after " << *followed.after
                                          << " s (waited for a processor, ms: " << followed.waits << ")";
        // What is heard for 3.5 s from then on.
        const auto windows = on.toneWindowsAfter(chosen, *followed.after + 3.5, radioTone);
        const auto heard = firstHeard(windows);
        ASSERT_NE(heard, windows.end());
        double silentSince = -1, longestSilence = 0, loudest = 0;
        for (auto w = heard; w != windows.end(); ++w) {
            loudest = std::max(loudest, w->second);
            if (w->second > level / 2) {
                silentSince = -1;
                continue;
            }
            if (silentSince < 0) silentSince = w->first;
            longestSilence = std::max(longestSilence, w->first - silentSince);
        }
        // No longer than the replacement of a worker may hold it silent
        // (see the limits): the repair that once ended it came 2 s later.
        EXPECT_LT(longestSilence, 0.4) << "silent for this many seconds after it was heard";
        EXPECT_LT(loudest, level * 1.5) << "heard above its level";
    }
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
}

// Applications taken under control (by their fader) or starting to play
// with settings of their own in the same second as the default output
// changes, each a few milliseconds later than the one before, are taken
// under control where the default output goes now: each record names no
// device, and each follows every later change of the default output as it
// did before.
enum class EngagedBy { fader, playing };

class PipeWireEndToEndEngagedAsTheDefaultChanges : public PipeWireEndToEnd,
                                                  public ::testing::WithParamInterface<EngagedBy> {};

TEST_P(PipeWireEndToEndEngagedAsTheDefaultChanges, FollowsTheDefaultOutputFromThenOn)
{
    constexpr double level = 0.2;
    constexpr double tones[] = {500, 620, 740, 860, 980};
    constexpr double delays[] = {0, 0.02, 0.05, 0.1, 0.25}; // seconds after the change
    constexpr std::size_t count = std::size(tones);
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(std::string("org.example.") + (GetParam() == EngagedBy::fader ? "Taken" : "Started") + std::to_string(i));
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> plays;
    const auto play = [&](std::size_t i) { plays.push_back(graph->playTone(ids[i], ids[i], tones[i], level)); };
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    if (GetParam() == EngagedBy::fader) {
        for (std::size_t i = 0; i < count; ++i) play(i);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(settles(*speakers, level, tones[i]));
            ASSERT_TRUE(eventually([&] { return row(ids[i]).isPlayingAudio; }, 20.0));
        }
    } else {
        for (const auto& id : ids) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{id, 0.5}).ok);
    }
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};

    const auto changed = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    for (std::size_t i = 0; i < count; ++i) {
        std::this_thread::sleep_until(changed + std::chrono::duration<double>(delays[i]));
        if (GetParam() == EngagedBy::fader) {
            ASSERT_TRUE(send(TolvanRequest::SetAppVolume{ids[i], 0.5}).ok);
        } else {
            play(i);
        }
    }
    // The headphones (chosen above), then the speakers and back, twice.
    for (int change = 0; change < 4; ++change) {
        SCOPED_TRACE(change);
        const bool toHeadphones = change % 2 == 0;
        if (change > 0) {
            ASSERT_TRUE(graph->chooseDefaultOutput(toHeadphones ? "headphones" : "speakers"));
        }
        PipeWireMonitor& on = toHeadphones ? *headphones : *speakers;
        PipeWireMonitor& off = toHeadphones ? *speakers : *headphones;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_TRUE(settles(on, level * 0.25, tones[i]));
            // Heard on the device it left (seen once, on a machine at load 6):
            // which filters and streams fed that device at that moment, and
            // the application's workers then, which the teardown no longer shows.
            EXPECT_LT(absentLevel(off, tones[i]), 0.005) << "its workers then: " << ::testing::PrintToString(
                tapWorkersOf(service->pid(), ids[i])) << "\n" << graphNow();
            // Waited for, not read once: a new worker says it carries
            // sound at its next report (twice a second), which a loaded
            // machine delays past the moment the device is heard playing it.
            EXPECT_TRUE(eventually([&] { return row(ids[i]).engaged; }, 10.0)) << row(ids[i]).toJSON().dump();
            EXPECT_EQ(row(ids[i]).redirectUID, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engaged, PipeWireEndToEndEngagedAsTheDefaultChanges,
    ::testing::Values(EngagedBy::fader, EngagedBy::playing), [](const auto& info) {
        return info.param == EngagedBy::fader ? "ByItsFader" : "StartingToPlay";
    });

// A change of the default output is no business of a controlled application
// put on the headphones, by the service or by another tool: while the
// default goes from the speakers to a third device and back, twice, each
// time with another tool, its worker (its process) and its filter's links
// stay as they were (no link to the headphones is made anew), and it plays
// on; each new worker cost it 3-14 ms of silence on a device nobody
// touched. A controlled radio that follows the default output goes there
// each time. The status and the desktop's mixer say where each plays.
enum class PutOnTheHeadphones { byTheService, byAnotherTool };

class PipeWireEndToEndPutOnADevice : public PipeWireEndToEnd,
                                     public ::testing::WithParamInterface<PutOnTheHeadphones> {};

TEST_P(PipeWireEndToEndPutOnADevice, KeepsItsWorkerAndLinksWhileTheDefaultOutputChanges)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    constexpr double level = toneLevel * 0.25;
    ASSERT_TRUE(graph->addSink("television", "Television"));
    struct Unplugged {
        PrivatePipeWire* graph;
        ~Unplugged()
        {
            graph->chooseDefaultOutput("speakers");
            graph->removeSink("television");
        }
    } unplugged{graph};
    PipeWireMonitor television("television");
    const auto row = [&](const std::string& id) {
        for (const auto& app : status().apps)
            if (app.id == id) return app;
        return AppLiveStatus{};
    };
    const auto radioPlays = graph->playTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] { return row(radio).isPlayingAudio; }, 20.0));
    for (const char* app : {pipeWirePlayer, radio}) ASSERT_TRUE(send(TolvanRequest::SetAppVolume{app, 0.5}).ok);
    if (GetParam() == PutOnTheHeadphones::byTheService) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "headphones"}).ok);
    } else {
        ASSERT_TRUE(settles(*speakers, level));
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "headphones"));
    }
    ASSERT_TRUE(settles(*headphones, level));
    ASSERT_TRUE(settles(*speakers, level, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto player = row(pipeWirePlayer);
        return player.tapOutputUID == "headphones" && player.redirectUID == "headphones";
    }, 20.0)) << row(pipeWirePlayer).toJSON().dump();
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));

    PipeWireGraphWatch watch;
    const auto watched = std::chrono::steady_clock::now();
    struct Change {
        const char* to;
        std::function<bool()> choose;
    };
    const std::vector<Change> changes{
        {"television", [&] { return graph->capture("wpctl set-default " + graph->nodeID("television") + "; echo $?") == "0\n"; }},
        {"speakers", [&] { return graph->capture("pactl set-default-sink speakers; echo $?") == "0\n"; }},
        {"television", [&] { return send(TolvanRequest::SetOutputDevice{"television"}).ok; }},
        {"speakers", [&] { return graph->chooseDefaultOutput("speakers"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(std::string("to the ") + change.to);
        ASSERT_TRUE(change.choose());
        PipeWireMonitor& on = std::string(change.to) == "speakers" ? *speakers : television;
        PipeWireMonitor& off = std::string(change.to) == "speakers" ? television : *speakers;
        ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == change.to; }, 20.0));
        EXPECT_TRUE(settles(on, level, radioTone));
        EXPECT_LT(absentLevel(off, radioTone), 0.005);
        EXPECT_TRUE(settles(*headphones, level));
        for (PipeWireMonitor* device : {speakers.get(), &television}) EXPECT_LT(absentLevel(*device, 440), 0.005);

        EXPECT_TRUE(eventually([&] { return row(radio).tapOutputUID == change.to; }, 20.0)) << row(radio).toJSON().dump();
        EXPECT_EQ(row(radio).redirectUID, "");
        const auto player = row(pipeWirePlayer);
        EXPECT_TRUE(player.engaged);
        EXPECT_EQ(player.tapOutputUID, "headphones");
        EXPECT_EQ(player.redirectUID, "headphones");
        EXPECT_EQ(player.tapSourceUID, change.to);
        // The desktop's mixer shows a held stream on its hold sink, which
        // it lists as no device: where it names one, it is that one.
        for (const auto& [id, device] : {std::pair<std::string, std::string>{radio, change.to}, {pipeWirePlayer, "headphones"}}) {
            const std::string shown = graph->sinkOfInput(id);
            EXPECT_TRUE(shown.empty() || shown == device) << id << " on " << shown;
        }
    }
    EXPECT_EQ(tapWorkersOf(service->pid(), pipeWirePlayer), workers) << "its worker was replaced";
    const auto linked = watch.firstLink(watched, "", "headphones", 0);
    EXPECT_FALSE(linked) << "linked to the headphones anew "
                         << std::chrono::duration<double>(linked.value_or(watched) - watched).count()
                         << " s after the first change:\n" << graph->capture("pw-link -l");
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
    // Back where the next test finds it.
    if (GetParam() == PutOnTheHeadphones::byAnotherTool) {
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    }
}

INSTANTIATE_TEST_SUITE_P(Put, PipeWireEndToEndPutOnADevice,
    ::testing::Values(PutOnTheHeadphones::byTheService, PutOnTheHeadphones::byAnotherTool), [](const auto& info) {
        return info.param == PutOnTheHeadphones::byTheService ? "ByTheService" : "ByAnotherTool";
    });

// Let go (the desktop application's Quit releases every application, then
// the service stops; or the application alone is released), each stream
// plays where the user last put it, with whichever tool: on the
// headphones, never back on the speakers, as the sinks' monitors and the
// desktop's mixer say. Put there before it was taken under control, or (by
// choosing the default output) while it was.
enum class PutBy {
    desktopsMixer,  // the move request of pavucontrol's Playback tab (and of pactl move-sink-input)
    metadataByName, // pw-metadata <stream> target.object <sink node.name>
    defaultOutput,  // wpctl set-default: put nowhere, it follows the default
};
enum class LetGo { quit, alone };
struct PutThere {
    PutBy tool;
    bool whileControlled;
    LetGo release;
};

class PipeWireEndToEndReleased : public PipeWireEndToEnd, public ::testing::WithParamInterface<PutThere> {
public:
    static std::string name(const PutThere& put)
    {
        const char* tool = put.tool == PutBy::desktopsMixer ? "WithTheDesktopsMixer"
            : put.tool == PutBy::metadataByName             ? "ByNameInTheMetadata"
                                                            : "AsTheDefaultOutput";
        return std::string(tool) + (put.whileControlled ? "WhileControlled" : "BeforeControl")
            + (put.release == LetGo::quit ? "ThenQuit" : "ThenReleasedAlone");
    }
};

TEST_P(PipeWireEndToEndReleased, EachStreamPlaysWhereTheUserLastPutIt)
{
    const PutThere put = GetParam();
    // An application of each case's own: the session manager remembers
    // where an application (by its name) was put, for its next stream.
    const std::string appName = "Put" + name(put);
    const std::string id = "org.example." + appName;
    constexpr double radioTone = 700;
    constexpr double level = toneLevel * 0.25;
    // The player stays on the speakers whatever the default output is.
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    const auto radioPlays = graph->playTone(id, appName, radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    ASSERT_TRUE(eventually([&] {
        const auto apps = status().apps;
        return std::any_of(apps.begin(), apps.end(), [&](const AppLiveStatus& app) { return app.id == id && app.isPlayingAudio; });
    }, 20.0));
    const auto putOnTheHeadphones = [&] {
        switch (put.tool) {
        case PutBy::desktopsMixer: return moveWithTheDesktopsMixersRequest(id, "headphones");
        case PutBy::metadataByName: return graph->moveAsTheUser(id, "headphones");
        case PutBy::defaultOutput:
            return graph->capture("wpctl set-default " + graph->nodeID("headphones") + "; echo $?") == "0\n";
        }
        return false;
    };
    if (!put.whileControlled) {
        ASSERT_TRUE(putOnTheHeadphones());
        ASSERT_TRUE(settles(*headphones, toneLevel, radioTone)) << graphNow();
    }
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{id, 0.5}).ok);
    if (put.whileControlled) {
        ASSERT_TRUE(settles(*speakers, level, radioTone));
        ASSERT_TRUE(putOnTheHeadphones());
    }
    ASSERT_TRUE(settles(*headphones, level, radioTone));
    ASSERT_TRUE(eventually([&] { return absentLevel(*speakers, radioTone) < 0.005; }, 10.0));

    const auto playsOnTheHeadphones = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone)) << headphones->level(radioTone);
        EXPECT_LT(absentLevel(*speakers, radioTone), 0.005);
        EXPECT_TRUE(eventually([&] { return graph->sinkOfInput(id) == "headphones"; }, 10.0)) << graph->sinkOfInput(id);
    };
    if (put.release == LetGo::quit) {
        ASSERT_TRUE(send(TolvanRequest::Shutdown{}).ok);
    } else {
        ASSERT_TRUE(send(TolvanRequest::DisengageApp{id}).ok);
    }
    playsOnTheHeadphones("released");
    stopService();
    playsOnTheHeadphones("the service stopped");
}

INSTANTIATE_TEST_SUITE_P(Put, PipeWireEndToEndReleased,
    ::testing::ValuesIn([] {
        std::vector<PutThere> cases;
        for (const PutBy tool : {PutBy::desktopsMixer, PutBy::metadataByName, PutBy::defaultOutput})
            for (const bool whileControlled : {false, true}) {
                // A move made with another tool while held is followed (or
                // not) by the tap: the default output's change stands for it.
                if (whileControlled && tool != PutBy::defaultOutput) continue;
                for (const LetGo release : {LetGo::quit, LetGo::alone}) cases.push_back({tool, whileControlled, release});
            }
        return cases;
    }()),
    [](const auto& info) { return PipeWireEndToEndReleased::name(info.param); });

// An application nobody controls whose stream stays behind when the default
// output changes (it asked never to be moved) is heard where it stayed, and
// its row names that device, not the default output.
TEST_F(PipeWireEndToEnd, AnUncontrolledApplicationLeftBehindByTheDefaultOutputShowsWhereItPlays)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    const auto radioPlays = graph->playUnmovableTone(radio, "Radio", radioTone, toneLevel);
    ASSERT_TRUE(settles(*speakers, toneLevel, radioTone));
    const auto row = [&] {
        for (const auto& app : status().apps)
            if (app.id == radio) return app;
        return AppLiveStatus{};
    };
    ASSERT_TRUE(eventually([&] { return row().isPlayingAudio; }, 20.0));
    EXPECT_EQ(row().redirectUID, "") << "it plays on the default output";

    struct SpeakersAgain {
        PrivatePipeWire* graph;
        ~SpeakersAgain() { graph->chooseDefaultOutput("speakers"); }
    } speakersAgain{graph};
    ASSERT_TRUE(graph->chooseDefaultOutput("headphones"));
    ASSERT_TRUE(eventually([&] { return status().defaultOutputUID == "headphones"; }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel, radioTone)) << "it stayed on the speakers";
    EXPECT_TRUE(eventually([&] { return row().redirectUID == "speakers"; }, 10.0)) << row().redirectUID;
    EXPECT_FALSE(row().engaged);

    ASSERT_TRUE(graph->chooseDefaultOutput("speakers"));
    EXPECT_TRUE(eventually([&] { return row().redirectUID.empty(); }, 10.0)) << row().redirectUID;
}

} // namespace
} // namespace tolvan::test
