// A controlled application moved by the user with another tool: followed there
// at once and kept held, or left where it cannot be followed.

#include "PipeWireEndToEnd.hpp"

#include "PipeWireTests/MetadataClients.hpp"

#include <csignal>

namespace tolvan::test {
namespace {

// A controlled application the user sends to another device with another
// tool is followed there once: its processed audio is heard on the new
// device and nowhere else, the status names that device, and nothing is
// moved or rebuilt again afterwards.
// Its record may name the device it chose (a fader's first touch stores where
// it plays) or none (settings imported from another machine, for an
// application playing to a device other than the default).
enum class RecordedOutput { chosenByItsFader, none };

class PipeWireEndToEndMovedByTheUser : public PipeWireEndToEnd,
                                       public ::testing::WithParamInterface<RecordedOutput> {};

TEST_P(PipeWireEndToEndMovedByTheUser, AnApplicationTheUserMovesWithAnotherToolIsFollowedThereOnce)
{
    const bool faderChoseIt = GetParam() == RecordedOutput::chosenByItsFader;
    const std::string from = faderChoseIt ? "speakers" : "headphones";
    const std::string to = faderChoseIt ? "headphones" : "speakers";
    PipeWireMonitor& before = faderChoseIt ? *speakers : *headphones;
    PipeWireMonitor& after = faderChoseIt ? *headphones : *speakers;
    if (faderChoseIt) {
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    } else {
        ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, from));
        ASSERT_TRUE(settles(before, toneLevel));
        AppAudioState app;
        app.id = pipeWirePlayer;
        app.displayName = "Player";
        app.volume = 0.5;
        TolvanConfig imported;
        imported.apps = {app};
        ASSERT_TRUE(send(TolvanRequest::ImportConfiguration{imported, AutoDirectList{}}).ok);
    }
    ASSERT_TRUE(settles(before, toneLevel * 0.25));

    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, to));
    EXPECT_TRUE(settles(after, toneLevel * 0.25));
    EXPECT_TRUE(eventually([&] { return before.rms(0.2) < 0.0005; }, 20.0));
    const auto chosenOutput = [&] {
        const auto status = send(TolvanRequest::Status{}).status;
        if (!status) return std::string("no status");
        for (const auto& app : status->apps)
            if (app.id == pipeWirePlayer) return app.redirectUID;
        return std::string("not listed");
    };
    EXPECT_EQ(chosenOutput(), to);

    const auto workersStarted = [&] { return logged(std::string("owns ") + pipeWirePlayer); };
    const std::size_t started = workersStarted();
    // A check that nothing more happens: two and a half of the service's
    // 2 s health passes, each of which would follow the move again, start
    // another worker or rebuild the tap, wrongly.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(logged("by another tool; following it there"), 1u);
    EXPECT_EQ(workersStarted(), started);
    EXPECT_EQ(logged("self-heal rebuilding"), 0u);
    EXPECT_TRUE(settles(after, toneLevel * 0.25));
    EXPECT_LT(before.rms(0.2), 0.0005);
    EXPECT_EQ(chosenOutput(), to);

    // Let go, it stays where the user put it.
    stopService();
    EXPECT_TRUE(settles(after, toneLevel));
    ASSERT_TRUE(graph->moveAsTheUser(pipeWirePlayer, "speakers"));
}

INSTANTIATE_TEST_SUITE_P(Recorded, PipeWireEndToEndMovedByTheUser,
    ::testing::Values(RecordedOutput::chosenByItsFader, RecordedOutput::none), [](const auto& info) {
        return info.param == RecordedOutput::chosenByItsFader ? "ChosenByItsFader" : "NoOutput";
    });

// A controlled application the user sends to the default device with the
// desktop's mixers (which write that move as the target -1, "the default
// output"), or whose target another tool clears, is followed there as any
// other move: its processed audio is heard on the default device, whether
// its tap played there already or on another device, and nowhere else.
struct MoveToTheDefault {
    const char* name;
    bool fromHeadphones; // chosen in Tolvan before the move
    bool clearsTheTarget; // pw-metadata -d, rather than pavucontrol's move
};

class PipeWireEndToEndMovedToTheDefault : public PipeWireEndToEnd,
                                          public ::testing::WithParamInterface<MoveToTheDefault> {};

TEST_P(PipeWireEndToEndMovedToTheDefault, IsFollowedThereLikeAnyOtherMove)
{
    const MoveToTheDefault move = GetParam();
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    if (move.fromHeadphones) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "headphones"}).ok);
        ASSERT_TRUE(settles(*headphones, toneLevel * 0.25));
        ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    }

    const auto moves = [&] { return logged("pipewire: stream "); };
    const std::size_t before = moves();
    if (move.clearsTheTarget) {
        const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
        ASSERT_FALSE(stream.empty());
        graph->capture("pw-metadata -d " + stream + " target.object");
    } else {
        ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "speakers"));
    }
    // Seen by the worker, then heard processed where the user sent it.
    ASSERT_TRUE(eventually([&] { return moves() > before; }, 20.0));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    EXPECT_EQ(logged("sent to -1"), 0u);
    // It follows the default output from now on, one taken from a device chosen in Tolvan too.
    const auto apps = status().apps;
    const auto row = std::find_if(apps.begin(), apps.end(), [](const auto& app) { return app.id == pipeWirePlayer; });
    ASSERT_NE(row, apps.end());
    EXPECT_EQ(row->redirectUID, "");
}

INSTANTIATE_TEST_SUITE_P(Moves, PipeWireEndToEndMovedToTheDefault,
    ::testing::Values(MoveToTheDefault{"WithTheDesktopsMixer", false, false},
        MoveToTheDefault{"FromAnotherDeviceWithTheDesktopsMixer", true, false},
        MoveToTheDefault{"ByClearingItsTarget", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A controlled application another tool moves stays held through the
// move: the move changes the device its tap plays to, never whether it is
// held. From the move until 5 s after it no 10 ms window of either device
// is above the application's setting (1 dB of tolerance; a muted one's
// below -60 dB of the tone), and its processed sound (a muted one's tap)
// plays on the new device within 0.3 s. Each way the desktop's tools write
// a move, with each of the settings that must hold: the PulseAudio
// server's move request to another device and to the default (which
// PipeWire's PulseAudio server writes as the target -1), from a client that
// stays connected as pavucontrol does; pavucontrol, the desktop's sound
// settings and `pactl move-sink-input` move a stream with that request.
// `pw-metadata` with "target.object" by the device's serial and
// by its node name, and "target.node" by its id. One service and one graph
// for all of them: each move takes the application to the other device.
TEST_F(PipeWireEndToEnd, AControlledApplicationMovedByAnotherToolStaysHeldAndIsFollowedAtOnce)
{
    enum class Setting { muted, turnedDown, equaliserCut };
    enum class Move { mixer, mixerToTheDefault, targetObjectSerial, targetObjectName, targetNode };
    struct Case {
        Move move;
        const char* to; // the speakers are the default output
    };
    // Every way, under each setting; the mixer's move to another device
    // leaves the speakers, to the default leaves the headphones.
    const std::vector<std::pair<Setting, std::vector<Case>>> table{
        {Setting::muted, {{Move::mixer, "headphones"}, {Move::mixerToTheDefault, "speakers"},
            {Move::targetObjectSerial, "headphones"}, {Move::targetObjectName, "speakers"}, {Move::targetNode, "headphones"}}},
        {Setting::turnedDown, {{Move::mixerToTheDefault, "speakers"}, {Move::mixer, "headphones"},
            {Move::targetObjectName, "speakers"}, {Move::targetObjectSerial, "headphones"}, {Move::targetNode, "speakers"}}},
        {Setting::equaliserCut, {{Move::mixer, "headphones"}, {Move::mixerToTheDefault, "speakers"},
            {Move::targetNode, "headphones"}, {Move::targetObjectSerial, "speakers"}, {Move::targetObjectName, "headphones"}}},
    };
    const auto settingName = [](Setting s) {
        return s == Setting::muted ? "muted" : s == Setting::turnedDown ? "turned down by 13.3 dB" : "an equaliser cut";
    };
    const auto moveName = [](Move m) {
        switch (m) {
        case Move::mixer: return "the desktop mixer's move to another device";
        case Move::mixerToTheDefault: return "the desktop mixer's move to the default";
        case Move::targetObjectSerial: return "target.object by serial";
        case Move::targetObjectName: return "target.object by node name";
        case Move::targetNode: return "target.node by id";
        }
        return "";
    };
    // -13.3 dB on the fader's law (the square of the fader); the 500 Hz band
    // cut by 12 dB takes the 440 Hz tone further down, by what the
    // equaliser's sections give at 440 Hz. That level is the reference: one
    // read off the device wanders with every cycle a loaded machine drops,
    // and a reference read low makes the steady tone pass for a leak.
    constexpr double turnedDownGain = 0.2163;
    const kelmar::EQ10Settings cutSettings({0, 0, 0, 0, -12, 0, 0, 0, 0, 0}, 0, true);
    const std::string cut = cutSettings.toJSON().dump();
    const double equalisedGain = [&] {
        kelmar::EQ10 eq;
        eq.configure(cutSettings, PipeWireMonitor::rate);
        double db = 0;
        for (std::size_t band = 0; band < kelmar::EQ10::bandFrequencies.size(); ++band)
            db += eq.bands()[band].magnitudeDB(440, PipeWireMonitor::rate);
        return turnedDownGain * eq.preampLinear() * std::pow(10.0, db / 20);
    }();
    kelmar::ChainSettings equaliser;
    equaliser.slots.emplace_back("eq", kelmar::EffectKind::eq10, "EQ", false, std::vector<std::uint8_t>(cut.begin(), cut.end()));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const auto tapOutput = [&] {
        for (const auto& app : status().apps)
            if (app.id == pipeWirePlayer) return app.tapOutputUID.value_or("");
        return std::string();
    };
    PipeWireGraphWatch watch;
    // The other tool's first write of the move: a target that names the
    // device (by its name, serial or id) or the default output (the
    // service's own writes send the stream to its hidden hold sink).
    std::set<std::string> deviceTargets{"-1"};
    for (const char* device : {"speakers", "headphones"})
        deviceTargets.insert({device, graph->serialOf(device), graph->nodeID(device)});
    const auto movedBy = [&](const PipeWireGraphWatch::Write& write) {
        return std::to_string(write.subject) == stream && (write.key == "target.object" || write.key == "target.node")
            && deviceTargets.count(write.value) != 0;
    };
    // Turned down on both devices (a fader's level is kept per device), and
    // the other settings taken on top of that.
    for (const char* device : {"headphones", "speakers"}) {
        ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, device}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, std::sqrt(turnedDownGain)}).ok);
    }
    std::string from = "speakers";
    for (const auto& [setting, cases] : table) {
        const bool muted = setting == Setting::muted;
        ASSERT_TRUE(send(TolvanRequest::SetAppChain{pipeWirePlayer,
            setting == Setting::equaliserCut ? equaliser : kelmar::ChainSettings{}}).ok);
        ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, muted}).ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(settingName(setting)) + ", " + moveName(c.move) + " to the " + c.to);
            PipeWireMonitor& before = from == "speakers" ? *speakers : *headphones;
            PipeWireMonitor& after = from == "speakers" ? *headphones : *speakers;
            // Its level on the device it plays to, once settled (the cut as
            // the equaliser makes it).
            double level = 0;
            if (muted) {
                ASSERT_TRUE(eventually([&] { return before.rms(0.2) < 0.0005; }, 20.0));
            } else if (setting == Setting::turnedDown) {
                ASSERT_TRUE(settles(before, toneLevel * turnedDownGain));
                level = toneLevel * turnedDownGain;
            } else {
                // Cut there, well below its uncut level (a dropped cycle
                // reads low, never high).
                level = toneLevel * equalisedGain;
                ASSERT_TRUE(eventually([&] {
                    const double heard = before.level(440, 0.5);
                    return heard > 0.6 * level && heard < 1.2 * level;
                }, 20.0));
            }
            ASSERT_TRUE(eventually([&] { return after.rms(0.2) < 0.0005; }, 20.0));
            ASSERT_TRUE(eventually([&] { return tapOutput() == from; }, 20.0));
            // An equaliser's cut takes a few periods of the tone to build up,
            // so where the tone stops and starts again (the session manager
            // relinks the stream as it moves it) its first millisecond passes
            // nearly uncut: any equaliser does that to a sound that starts
            // at once, and it reads up to 1 dB above the cut level in a 10 ms
            // window. A second decibel for that, on the equalised level.
            const double tolerance = setting == Setting::equaliserCut ? 2.0 : 1.0;
            const double ceiling = muted ? toneLevel * 0.001 : level * std::pow(10.0, tolerance / 20);
            // Anything heard of a muted application counts; of one that is
            // heard, its tone (see PipeWireMonitor::Measure).
            const auto measure = muted ? PipeWireMonitor::Measure::everything : PipeWireMonitor::Measure::tone;

            // Heard from before the tool starts; the time it takes to follow
            // is counted from its write.
            const ProcessorWaits through = followedThrough();
            auto launched = std::chrono::steady_clock::now();
            switch (c.move) {
            case Move::mixer:
            case Move::mixerToTheDefault:
                ASSERT_TRUE(moveWithTheDesktopsMixersRequest(pipeWirePlayer, c.to, &launched));
                break;
            case Move::targetObjectSerial:
                graph->capture("pw-metadata " + stream + " target.object " + graph->serialOf(c.to));
                break;
            case Move::targetObjectName:
                graph->capture("pw-metadata " + stream + " target.object " + c.to);
                break;
            case Move::targetNode:
                graph->capture("pw-metadata " + stream + " target.node " + graph->nodeID(c.to) + " Spa:Id");
                break;
            }
            const auto write = watch.firstWrite(launched, movedBy);
            ASSERT_TRUE(write.has_value()) << "the move never reached the graph";
            const auto moved = write->at;
            const auto since = [&](std::chrono::steady_clock::time_point at) {
                return std::chrono::duration<double>(at - moved).count();
            };
            // Within 0.3 s on a machine at rest; on one loaded by several
            // builds and test runs the service heard of the move up to 20 ms
            // late and followed it in up to 0.33 s. Later only where the
            // machine held up those the follow passes through (see
            // timeFollow): at a load of 39 on 8 cores the service's save of
            // the application's record before it rebuilt the tap took 30 to
            // 240 ms, and a spare read the state it was sent with its
            // application up to 0.9 s after it was sent (2026-12-16).
            constexpr double followedWithin = 0.5;
            // The session manager links the moved stream inside its own
            // process as the move is written, before any other client hears
            // of it; the worker unlinks it 0.2-0.4 ms after it hears. Loaded
            // as above, that let 15-26 ms of it through in about one move in
            // a hundred: what a client of the graph can do, and the bound.
            constexpr double heardAboveAtMost = 0.04;
            // A muted application's tap carries nothing to hear: it plays there.
            const auto followed = timeFollow([&](double seconds) -> std::optional<double> {
                if (muted) {
                    const double left = std::max(seconds - since(std::chrono::steady_clock::now()), 0.0);
                    const auto linked = watch.firstLink(moved, "tolvan.tap.", c.to, left);
                    return linked ? std::optional(since(*linked)) : std::nullopt;
                }
                return after.firstWindowAtLeast(moved, level * std::pow(10.0, -1.0 / 20), seconds, 0.01, measure);
            }, followedWithin, through);
            EXPECT_TRUE(followed.inTime(followedWithin))
                << (muted ? "its tap played to" : "heard on") << " the new device after " << followed.after.value_or(-1)
                << " s (waited for a processor, ms: " << followed.waits << ")";
            for (PipeWireMonitor* device : {&before, &after}) {
                const double seconds = -since(launched) + 5.0;
                const double above = device->secondsAtLeast(launched, ceiling, seconds, 0.01, measure);
                EXPECT_LE(above, heardAboveAtMost) << "above its setting " << (device == &before ? "on the device it left" : "on the device it was sent to")
                                    << " for " << above << " s from "
                                    << device->firstWindowAtLeast(launched, ceiling, seconds, 0.01, measure).value_or(-1) + since(launched)
                                    << " s after the move (loudest " << device->loudestWindowAfter(launched, seconds, 0.01, measure)
                                    << ", not above " << ceiling << ")";
            }
            EXPECT_TRUE(eventually([&] { return tapOutput() == c.to; }, 20.0)) << tapOutput();
            from = c.to;
        }
    }
    EXPECT_EQ(logged("leaving it there"), 0u);
    // Let go, it plays where the last move sent it, at its own level.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Back to the default output, where the next test finds it.
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// With no client asking anything (the application closed: no status polled,
// no request), a controlled application another tool moves is followed as
// at once as when a client asks: the service keeps its own read of the
// devices, which it follows a move on, fresh.
TEST_F(PipeWireEndToEnd, AnApplicationMovedWhileNoClientAsksAnythingIsFollowedAtOnce)
{
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, true}).ok);
    ASSERT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Longer than a read of the devices is trusted for, with nothing asked.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    PipeWireGraphWatch watch;
    const auto launched = std::chrono::steady_clock::now();
    graph->capture("pw-metadata " + stream + " target.object headphones");
    const auto write = watch.firstWrite(launched, [&](const PipeWireGraphWatch::Write& w) {
        return std::to_string(w.subject) == stream && w.key == "target.object" && w.value == "headphones";
    });
    ASSERT_TRUE(write.has_value()) << "the move never reached the graph";
    // Its tap plays to the headphones (a muted application's tap carries
    // nothing to hear: its link is what shows it).
    const auto linked = watch.firstLink(write->at, "tolvan.tap.", "headphones");
    const double after = linked ? std::chrono::duration<double>(*linked - write->at).count() : -1;
    EXPECT_TRUE(linked && after <= 0.5) << "its tap played to the headphones after " << after << " s";
    EXPECT_TRUE(headphones->rms(0.2) < 0.0005);
    // Let go, and back to the default output, where the next test finds it.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// The worker sends a moved stream back to its hold sink marked with the
// device it was sent to, and the service follows the move on that mark.
// PipeWire 0.3.65 tells a write made while another client binds the
// metadata to that client alone (see keptFromAllButABinding). Made certain
// here: the worker and the service are held still while the move is made;
// then the session manager, while the worker writes (its removal of the
// session manager's link to the device, which it sends after its writes,
// says they have reached the daemon) and another client binds. So the
// service hears the move but not the worker's writes, and never sees the
// stream on the headphones. It follows the move all the same, as at once
// as any other move, once it goes on.
TEST_F(PipeWireEndToEnd, AMoveWhoseSendBackTheServiceDoesNotHearIsFollowedAtOnce)
{
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
    const ProcessIdentity worker = identityOf(workers.front()); // as it is found: it may end, and its id be reused
    // Held still once its worker plays it: the stream is at the fader's
    // level from the start, ahead of its tap, and a worker held still while
    // it still made its tap (on the loaded test machine) took the stream
    // only after the move, which it never heard.
    ASSERT_TRUE(eventually([&] {
        return logged("tolvan: tap worker " + std::to_string(workers.front()) + " played") != 0;
    }, 20.0));
    const std::string hold = holdSinkName();
    ASSERT_FALSE(hold.empty());
    PipeWireGraphWatch watch;

    HeldStill still{{worker, identityOf(service->pid())}, *graph};
    for (const ProcessIdentity& process : still.processes) signalIfStill(process, SIGSTOP);
    graph->capture("pw-metadata " + stream + " target.object " + graph->serialOf("headphones"));
    // The session manager has read the move once it links the stream there
    // (heard there unprocessed, its worker being held still).
    ASSERT_TRUE(eventually([&] { return headphones->level(440, 0.1) > toneLevel * 0.5; }, 20.0));
    graph->pauseSessionManager(true);
    signalIfStill(worker, SIGCONT);
    ASSERT_TRUE(eventually([&] { return headphones->rms(0.1) < 0.0005; }, 20.0)) << "the worker never unlinked it";
    pipewire_test::MetadataBinder binder;
    ASSERT_TRUE(eventually([&] { return binder.bound(); }, 20.0));
    const auto sentBack = std::chrono::steady_clock::now();
    graph->pauseSessionManager(false);
    ASSERT_TRUE(watch.firstLink(sentBack, "tone." + std::string(pipeWirePlayer), hold, 20.0)) << "never sent back";
    const ProcessorWaits through = followedThrough();
    const auto resumed = std::chrono::steady_clock::now();
    service->signal(SIGCONT);

    const auto followed = timeFollow([&](double seconds) -> std::optional<double> {
        const auto since = [&](auto at) { return std::chrono::duration<double>(at - resumed).count(); };
        const auto linked = watch.firstLink(resumed, "tolvan.tap.", "headphones",
            std::max(seconds - since(std::chrono::steady_clock::now()), 0.0));
        return linked ? std::optional(since(*linked)) : std::nullopt;
    }, 0.5, through);
    EXPECT_TRUE(followed.inTime(0.5)) << "its tap played to the headphones after " << followed.after.value_or(-1)
                                      << " s (waited for a processor, ms: " << followed.waits << ")";
    EXPECT_TRUE(settles(*headphones, toneLevel * 0.25));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Let go, it plays where the move sent it (the let-go's own write, which
    // clearing the targets must follow); then back to the default output,
    // where the next test finds it.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel));
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A move written as "target.node" alone (`pw-metadata` by the device's id)
// leaves a held stream on its hold sink: its hold outranks it, so the
// session manager links nothing anew, and all the service has to follow
// is the worker's mark of the move. Here that mark is written while
// another client binds the metadata, which PipeWire 0.3.65 tells it to
// alone (see keptFromAllButABinding): the worker is held still while the
// move is written, then the session manager while the worker writes and
// another client binds. The worker tells the service it marked a move, and
// the service reads the metadata again and follows it; before, it never
// did (1 of 68 such moves on the loaded test machine, 2026-12-17).
TEST_F(PipeWireEndToEnd, AMoveByTargetNodeWhoseMarkTheServiceDoesNotHearIsFollowed)
{
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    const double level = toneLevel * 0.25;
    ASSERT_NO_FATAL_FAILURE(settlePlayer(false, level));
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
    const ProcessIdentity worker = identityOf(workers.front()); // as it is found: it may end, and its id be reused
    ASSERT_TRUE(eventually([&] {
        return logged("tolvan: tap worker " + std::to_string(workers.front()) + " played") != 0;
    }, 20.0));
    PipeWireGraphWatch watch;

    HeldStill still{{worker}, *graph};
    signalIfStill(worker, SIGSTOP);
    const auto launched = std::chrono::steady_clock::now();
    const std::string headphonesID = graph->nodeID("headphones");
    graph->capture("pw-metadata " + stream + " target.node " + headphonesID + " Spa:Id");
    ASSERT_TRUE(watch.firstWrite(launched, [&](const PipeWireGraphWatch::Write& write) {
        return std::to_string(write.subject) == stream && write.key == "target.node" && write.value == headphonesID;
    }, 20.0)) << "the move never reached the graph";
    const std::string marked = "stream " + stream + " was sent to headphones by another tool";
    const std::size_t before = logged(marked);
    graph->pauseSessionManager(true);
    signalIfStill(worker, SIGCONT);
    ASSERT_TRUE(eventually([&] { return logged(marked) > before; }, 20.0)) << "the worker never marked the move";
    pipewire_test::MetadataBinder binder;
    ASSERT_TRUE(eventually([&] { return binder.bound(); }, 20.0));
    const ProcessorWaits through = followedThrough();
    const auto resumed = std::chrono::steady_clock::now();
    graph->pauseSessionManager(false);

    const auto followed = timeFollow([&](double seconds) -> std::optional<double> {
        return headphones->firstWindowAtLeast(resumed, level * std::pow(10.0, -1.0 / 20), seconds, 0.01,
            PipeWireMonitor::Measure::tone);
    }, 2.0, through);
    EXPECT_TRUE(followed.inTime(2.0)) << "heard processed on the headphones after " << followed.after.value_or(-1)
                                      << " s (waited for a processor, ms: " << followed.waits << ")";
    EXPECT_TRUE(settles(*headphones, level));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    // Let go, it plays where the move sent it (the let-go's own write, which
    // clearing the targets must follow); then back to the default output,
    // where the next test finds it.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel));
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

// A controlled application another tool moves while no service is there to
// follow it, as the service stops without a quit and starts again (its
// tap worker plays on meanwhile, and sends the stream back to its hold sink
// marked with the device it was sent to), is followed from the next run's
// first look at the graph: within 3 s of the service's answer its tap plays
// to the device it was sent to, where its processed tone is heard, and then
// no longer on the one it left. Moved while no service runs; while no service
// runs for so long that its worker lets it go (to where it was sent, at its
// level in Tolvan); or while the next run is started and held before it
// reaches the graph. Its record names the speakers (chosen in Tolvan), where
// its tap is built first. Before, the move was followed only by the health
// pass, 3.4 s or more after the first look, and not at all once the worker
// had let it go.
struct MovedAsItStartsCase {
    const char* name;
    bool workerLetsGo; // before the next run starts
    bool nextRunHeld; // started, and held before the graph, as the move is made
};

class PipeWireEndToEndMovedAsItStarts : public PipeWireEndToEnd,
                                        public ::testing::WithParamInterface<MovedAsItStartsCase> {};

TEST_P(PipeWireEndToEndMovedAsItStarts, IsFollowedFromTheServicesFirstLook)
{
    const MovedAsItStartsCase& c = GetParam();
    const double level = toneLevel * 0.25;
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(send(TolvanRequest::SetAppRedirect{pipeWirePlayer, "speakers"}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, level));
    const auto row = [&] {
        for (const auto& app : status().apps)
            if (app.id == pipeWirePlayer) return app;
        return AppLiveStatus{};
    };
    ASSERT_TRUE(eventually([&] { return row().tapOutputUID == "speakers"; }, 20.0));

    EXPECT_TRUE(service->terminate(30.0));
    service.reset();
    // Let go whatever happens: a service left stopped answers no quit.
    struct LetGo {
        const std::unique_ptr<PrivatePipeWire::Process>& service;
        ~LetGo()
        {
            if (service) service->signal(SIGCONT);
        }
    } letGo{service};
    if (c.nextRunHeld) {
        ASSERT_TRUE(startStoppedService()) << "the service was not held before it reached the graph";
    }
    const std::string kept = "was sent to headphones by another tool; keeping it held for its tap to follow";
    const std::size_t keptBefore = logged(kept);
    const std::string letGoLine = "no service took it over";
    const std::size_t letGoBefore = logged(letGoLine);
    graph->capture("pw-metadata " + stream + " target.object " + graph->serialOf("headphones"));
    // The worker has sent it back to its hold sink, where it plays to the speakers.
    ASSERT_TRUE(eventually([&] { return logged(kept) > keptBefore; }, 20.0));
    if (c.workerLetsGo) {
        ASSERT_TRUE(eventually([&] { return logged(letGoLine) > letGoBefore; }, 30.0));
        ASSERT_TRUE(settles(*headphones, level));
    }
    // The first look engages the application where its record says: the
    // next run's tap plays to the speakers, timed as it reaches the graph (a
    // log line read on a loaded machine comes late, and the time it leaves
    // would pass for the follow's).
    PipeWireGraphWatch watch;
    const auto started = std::chrono::steady_clock::now();
    if (c.nextRunHeld)
        service->signal(SIGCONT);
    else
        service = spawnService();
    const auto looked = watch.firstLink(started, "tolvan.tap.", "speakers", 20.0);
    ASSERT_TRUE(looked.has_value()) << "the next run never played the application";

    // Its tone on the headphones from the look on, at its level or above: one
    // its worker let go plays there already, through its own level.
    const auto linked = watch.firstLink(*looked, "tolvan.tap.", "headphones", 10.0);
    const auto heard = headphones->firstWindowAtLeast(*looked, level * std::pow(10.0, -1.0 / 20), 10.0, 0.01,
        PipeWireMonitor::Measure::tone);
    const double followed = linked && heard
        ? std::max(std::chrono::duration<double>(*linked - *looked).count(), *heard) : -1;
    std::cout << "followed to the headphones " << followed << " s after the service's first look\n";
    EXPECT_TRUE(followed >= 0 && followed <= 3.0)
        << "its tap played to the headphones after " << (linked ? std::chrono::duration<double>(*linked - *looked).count() : -1)
        << " s, where it was heard after " << (heard ? *heard : -1) << " s";
    EXPECT_TRUE(settles(*headphones, level));
    EXPECT_TRUE(eventually([&] { return speakers->rms(0.2) < 0.0005; }, 20.0));
    EXPECT_EQ(row().redirectUID, "headphones");
    EXPECT_EQ(logged("by another tool; following it there"), 1u);
    // Let go, it plays where the move sent it (the let-go's own write, which
    // clearing the targets must follow); then back to the default output,
    // where the next test finds it.
    ASSERT_TRUE(send(TolvanRequest::DisengageApp{pipeWirePlayer}).ok);
    EXPECT_TRUE(settles(*headphones, toneLevel));
    graph->capture("pw-metadata -d " + stream + " target.object");
    graph->capture("pw-metadata -d " + stream + " target.node");
    EXPECT_TRUE(settles(*speakers, toneLevel));
}

INSTANTIATE_TEST_SUITE_P(Starts, PipeWireEndToEndMovedAsItStarts,
    ::testing::Values(MovedAsItStartsCase{"WhileNoServiceRuns", false, false},
        MovedAsItStartsCase{"WhileNoServiceRunsUntilItsWorkerLetsItGo", true, false},
        MovedAsItStartsCase{"WhileTheNextRunIsHeldBeforeTheGraph", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A controlled application another tool sends where the service cannot
// follow it (here its lane is locked to the speakers) stays held where its
// tap plays: processed on its lane's device and never heard on the other,
// and the status says it is controlled. Sent there again, nothing changes.
TEST_F(PipeWireEndToEnd, AnApplicationMovedWhereItCannotBeFollowedStaysHeldWhereItsTapPlays)
{
    WorkspaceLane lane;
    lane.id = "lane";
    lane.appBundleID = pipeWirePlayer;
    lane.deviceUID = "speakers";
    ASSERT_TRUE(send(TolvanRequest::SetLane{lane}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    ASSERT_TRUE(settles(*speakers, toneLevel * 0.25));
    const auto row = [&](const TolvanStatus& status) {
        for (const auto& app : status.apps)
            if (app.id == pipeWirePlayer) return app;
        return AppLiveStatus{};
    };
    ASSERT_TRUE(eventually([&] { return row(status()).engaged; }, 20.0));

    const auto moved = std::chrono::steady_clock::now();
    ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "headphones"));
    const double onHeadphones = headphones->loudestWindowAfter(moved, 5.0);
    EXPECT_GE(onHeadphones, 0);
    EXPECT_LT(onHeadphones, 0.0005) << "heard where its lane forbids";
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    // The status says what the service last read of the graph: for the
    // moment the session manager links the moved stream to the device,
    // before its worker sends it back, it is truly unprocessed there, and
    // the service's read of that may come after what the speakers heard.
    const auto controlledAlone = [&] {
        const TolvanStatus now = status();
        return row(now).engaged && !row(now).controlIssue.has_value() && now.engagedCount == 1;
    };
    EXPECT_TRUE(eventually(controlledAlone, 5.0));

    ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "speakers"));
    EXPECT_TRUE(settles(*speakers, toneLevel * 0.25));
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    EXPECT_TRUE(eventually(controlledAlone, 5.0));
}

// The same, where its tap worker never hears its own send-back of the
// declined move: PipeWire 0.3.65 tells a write made while another client
// binds the metadata to that client alone, and the service binds it as the
// worker marks the move (here another client's binding does it, made certain
// by holding the session manager still while the send-back and the binding
// reach it). Sent to its lane's device next, it is still held there:
// processed, at its level. Before, the worker waited for that echo for good
// and heeded no later move: the session manager linked the stream to the
// speakers unprocessed beside its tap, which read nothing (3 of 19 runs of the
// test above beside 6 busy loops, 2026-12-17).
TEST_F(PipeWireEndToEnd, ALockedLanesApplicationWhoseWorkerMissedItsOwnSendBackIsStillHeld)
{
    WorkspaceLane lane;
    lane.id = "lane";
    lane.appBundleID = pipeWirePlayer;
    lane.deviceUID = "speakers";
    ASSERT_TRUE(send(TolvanRequest::SetLane{lane}).ok);
    ASSERT_TRUE(send(TolvanRequest::SetAppVolume{pipeWirePlayer, 0.5}).ok);
    const double level = toneLevel * 0.25;
    ASSERT_TRUE(settles(*speakers, level));
    const std::string stream = graph->nodeID("tone." + std::string(pipeWirePlayer));
    ASSERT_FALSE(stream.empty());
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = tapWorkersOf(service->pid(), pipeWirePlayer)).size() == 1; }, 20.0));
    const ProcessIdentity worker = identityOf(workers.front()); // as it is found: it may end, and its id be reused
    ASSERT_TRUE(eventually([&] {
        return logged("tolvan: tap worker " + std::to_string(workers.front()) + " played") != 0;
    }, 20.0));

    // The move reaches the graph while the worker and the service are held
    // still (the service's health pass would rebuild the tap for the stream
    // heard on the headphones meanwhile, and a new worker hears everything
    // afresh). The worker reads it once the session manager is held still:
    // its send-back waits there, and reaches it before a new binding does.
    {
        HeldStill still{{worker, identityOf(service->pid())}, *graph};
        service->signal(SIGSTOP);
        signalIfStill(worker, SIGSTOP);
        graph->capture("pw-metadata " + stream + " target.object " + graph->serialOf("headphones"));
        ASSERT_TRUE(eventually([&] { return headphones->rms(0.2) > toneLevel * 0.25; }, 20.0))
            << "the move never reached the graph";
        graph->pauseSessionManager(true);
        signalIfStill(worker, SIGCONT);
        // Quiet at its source as the worker sends it back.
        ASSERT_TRUE(eventually([&] { return headphones->rms(0.2) < 0.0005; }, 20.0)) << "the worker never read the move";
        pipewire_test::MetadataBinder binder;
        ASSERT_TRUE(eventually([&] { return binder.bound(); }, 20.0));
        graph->pauseSessionManager(false);
        ASSERT_TRUE(settles(*speakers, level)) << "never back on its hold sink";
    }
    ASSERT_TRUE(settles(*speakers, level));
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    ASSERT_EQ(tapWorkersOf(service->pid(), pipeWirePlayer), workers) << "its worker was replaced: nothing left to show";

    ASSERT_TRUE(graph->moveWithTheDesktopsMixer(pipeWirePlayer, "speakers"));
    EXPECT_TRUE(settles(*speakers, level)) << "heard at " << speakers->level(440, 0.2);
    EXPECT_LT(headphones->rms(0.2), 0.0005);
    const auto controlledAlone = [&] {
        const TolvanStatus now = status();
        for (const auto& app : now.apps)
            if (app.id == pipeWirePlayer) return app.engaged && !app.controlIssue.has_value() && now.engagedCount == 1;
        return false;
    };
    EXPECT_TRUE(eventually(controlledAlone, 5.0));
}

// An application nobody controls that another tool sends onto the silent
// sink holding a controlled one (pw-metadata by the sink's name, or by its
// serial number as the PulseAudio server writes a move) is noticed and sent
// back where it played rather than silenced there.
TEST_F(PipeWireEndToEnd, AnUncontrolledApplicationSentOntoAHoldSinkGoesBackWhereItPlayed)
{
    constexpr const char* radio = "org.example.Radio";
    constexpr double radioTone = 660;
    std::string hold;
    const auto radioPlays = radioBesideTheHeldPlayer(radio, radioTone, hold);
    ASSERT_FALSE(hold.empty()) << graph->capture("pw-cli ls Node");
    const std::string serial = graph->serialOf(hold);
    ASSERT_FALSE(serial.empty());
    const std::string stream = graph->nodeID("tone." + std::string(radio));
    ASSERT_FALSE(stream.empty());

    for (const std::string& target : {hold, serial}) {
        const std::size_t before = logged("sending it back");
        graph->capture("pw-metadata " + stream + " target.object " + target);
        EXPECT_TRUE(eventually([&] { return logged("sending it back") > before; }, 20.0)) << target;
        EXPECT_TRUE(settles(*headphones, toneLevel, radioTone)) << target;
        EXPECT_EQ(graph->capture("pw-metadata -n default " + stream).find("value:'" + target + "'"), std::string::npos);
    }
    ASSERT_TRUE(send(TolvanRequest::SetAppMuted{pipeWirePlayer, false}).ok);
}

} // namespace
} // namespace tolvan::test
