// The 2-second health pass: self-heal with back-off, idle and exited-process
// releases, eligibility and timed mutes.

#include "DeviceWorld.hpp"
#include "RuntimeFixture.hpp"

#include "TolvanService/TapHealer.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"

#include <future>

namespace tolvan::test {
namespace {

class WatchdogTest : public RuntimeTest {
public:
    void startWithTappedPlayer(AppAudioState app = engagedApp(player))
    {
        TolvanConfig config;
        config.apps = {app};
        writeConfig(config);
        start();
        warmUp();
        discover({{player, {true, false}}});
        ASSERT_TRUE(runtime->engine().hasTap(player));
        healthyWorker();
    }
    void healthyWorker()
    {
        taps->facts[player] = {true, "speakers", "speakers", time.now, time.now, time.now};
    }
    void pass()
    {
        onQueue([&] { runtime->watchdogPass(); });
        drain();
    }
    // A pass `seconds` later on a fresh read of the processes, as the
    // running service has (the health pass mends nothing on a stale one),
    // the player's tap cycle running.
    void passAfter(double seconds)
    {
        time.advance(seconds, *runtime);
        discover({{player, {true, false}}});
        taps->facts[player].lastIOAt = time.now;
        pass();
    }
    std::size_t selfHealLines() const
    {
        std::size_t n = 0;
        for (const auto& line : log.messages())
            if (line.rfind("tolvan: self-heal rebuilding ", 0) == 0) ++n;
        return n;
    }
};

TEST_F(WatchdogTest, doesNothingBeforeTheWarmUp)
{
    TolvanConfig config;
    AppAudioState app = engagedApp(player);
    app.muted = true;
    app.timedMuteUntil = 1.0; // long past
    config.apps = {app};
    writeConfig(config);
    start();
    onQueue([&] { runtime->watchdogPass(); });
    drain();
    EXPECT_TRUE(runtime->engine().config()->app(player)->muted);
}

struct HealCase {
    const char* name;
    bool running;
    double ioAge;
    std::string source;
    std::string target;
    std::vector<std::string> hardware;
    bool groupChanged;
    const char* reason; // nullptr: healthy
    // Whether the application plays, whether its tap has carried sound, and
    // how long ago its tap began to run (0: it has not yet).
    bool playing = true;
    bool carriedSound = true;
    double runningFor = 0;
    // Whether the audio system is still bringing its streams to the tap.
    bool streamsOnTheirWay = false;
};

class SelfHealTest : public WatchdogTest, public ::testing::WithParamInterface<HealCase> {};

TEST_P(SelfHealTest, rebuildsForTheFirstReasonThatHolds)
{
    const auto& c = GetParam();
    startWithTappedPlayer();
    taps->facts[player] = {c.running, c.source, c.target, time.now - c.ioAge, c.carriedSound ? time.now : 0, time.now};
    if (c.runningFor > 0) taps->facts[player].readyAt = time.now - c.runningFor;
    if (c.groupChanged) taps->groupChanged.insert(player);
    if (c.streamsOnTheirWay) taps->onTheirWay.insert(player);
    discover({{player, {c.playing, false}}}, c.hardware);

    pass();
    if (c.reason) {
        EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (" + c.reason
                                 + ", bounded retry)"));
        EXPECT_EQ(taps->createdCount(player), 2u);
    } else {
        EXPECT_EQ(selfHealLines(), 0u);
        EXPECT_EQ(taps->createdCount(player), 1u);
    }
}

const std::vector<std::string> speakersOnly{"speakers"};
const std::vector<std::string> speakersAndUSB{"speakers", "usb"};

INSTANTIATE_TEST_SUITE_P(
    Reasons, SelfHealTest,
    ::testing::Values(
        HealCase{"healthy", true, 0.0, "speakers", "speakers", speakersOnly, false, nullptr},
        HealCase{"ioSixSecondsOldIsNotStale", true, 6.0, "speakers", "speakers", speakersOnly, false, nullptr},
        HealCase{"ioJustOverSixSecondsIsStale", true, 6.1, "speakers", "speakers", speakersOnly, false,
                 "io path stale"},
        HealCase{"deviceVanished", true, 0.0, "speakers", "usb", speakersOnly, false, "device vanished"},
        HealCase{"defaultMovedUnderTheWorker", true, 0.0, "usb", "speakers", speakersAndUSB, false,
                 "default output moved"},
        HealCase{"playsToAnotherDevice", true, 0.0, "speakers", "usb", speakersAndUSB, false,
                 "default output moved"},
        HealCase{"clientChanged", true, 0.0, "speakers", "speakers", speakersOnly, true,
                 "app audio client changed"},
        HealCase{"deafTap", true, 0.0, "speakers", "speakers", speakersOnly, false, "tap carries nothing", true,
                 false, 2.5},
        HealCase{"silentTapJustStarted", true, 0.0, "speakers", "speakers", speakersOnly, false, nullptr, true,
                 false, 1.5},
        HealCase{"silentTapNotYetRunning", true, 0.0, "speakers", "speakers", speakersOnly, false, nullptr, true,
                 false, 0},
        HealCase{"silentTapOfAnApplicationThatPlaysNothing", true, 0.0, "speakers", "speakers", speakersOnly, false,
                 nullptr, false, false, 10},
        HealCase{"tapThatCarriedSound", true, 0.0, "speakers", "speakers", speakersOnly, false, nullptr, true, true,
                 10},
        // Many taps started at once on a busy machine: the holds and the
        // session manager's moves take seconds, and a rebuild only starts
        // that wait again. One whose streams never come is rebuilt all the
        // same, and one that has its streams and hears nothing at once.
        HealCase{"silentTapWhoseStreamsAreOnTheirWay", true, 0.0, "speakers", "speakers", speakersOnly, false,
                 nullptr, true, false, 2.5, true},
        HealCase{"silentTapWhoseStreamsAreStillOnTheirWayAtTheEndOfItsStart", true, 0.0, "speakers", "speakers",
                 speakersOnly, false, nullptr, true, false, 10, true},
        HealCase{"silentTapWhoseStreamsNeverCame", true, 0.0, "speakers", "speakers", speakersOnly, false,
                 "tap carries nothing", true, false, 10.5, true},
        HealCase{"silentTapThatHasItsStreams", true, 0.0, "speakers", "speakers", speakersOnly, false,
                 "tap carries nothing", true, false, 2.5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The worker's meter says a moment later than the graph that the streams
// came: a tap is deaf only a pass after they are there.
TEST_F(WatchdogTest, aTapWhoseStreamsCameSinceTheLastPassHasUntilTheNextToCarryThem)
{
    startWithTappedPlayer();
    taps->facts[player] = {true, "speakers", "speakers", time.now, 0, time.now};
    taps->facts[player].readyAt = time.now - 2.5;
    taps->onTheirWay.insert(player);
    discover({{player, {true, false}}});
    pass();
    taps->onTheirWay.clear();
    pass();
    EXPECT_EQ(selfHealLines(), 0u) << "rebuilt as its streams came";
    pass();
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (tap carries nothing, bounded retry)"))
        << "not rebuilt a pass after its streams came, still deaf";
}

// A tap that holds its application silent (muted, or left out of a Solo)
// carries nothing by design: the application is quiet at its source too.
// Its cycle running is what says it works, and a rebuild could not make it
// carry anything. Once it plays again, its silence counts from then.
enum class HeldSilentBy { mute, solo };

class HeldSilentTapTest : public WatchdogTest, public ::testing::WithParamInterface<HeldSilentBy> {
public:
    void holdSilent(bool silent)
    {
        if (GetParam() == HeldSilentBy::mute) {
            onQueue([&] {
                auto app = *runtime->engine().config()->app(player);
                app.muted = silent;
                runtime->engine().updateApp(app);
            });
        } else {
            onQueue([&] {
                if (silent) runtime->engine().setSoloApps({editor});
                else runtime->engine().setSoloApps({});
            });
        }
        drain();
    }
};

TEST_P(HeldSilentTapTest, isJudgedByItsCycleNotByItsSound)
{
    startWithTappedPlayer();
    holdSilent(true);
    // Running for a minute and never a sound: it has held the application
    // silent all along.
    taps->facts[player] = {true, "speakers", "speakers", time.now, 0, time.now};
    taps->facts[player].readyAt = time.now;
    for (int i = 0; i < 45; ++i) passAfter(TapHealer::watchdogInterval);
    EXPECT_EQ(selfHealLines(), 0u) << "a silent tap that holds its application silent was rebuilt";
    EXPECT_EQ(taps->createdCount(player), 1u);

    // Its cycle stopped: that it is rebuilt for.
    time.advance(TapHealer::staleIOSeconds + 1, *runtime);
    discover({{player, {true, false}}});
    pass();
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (io path stale, bounded retry)"));
}

TEST_P(HeldSilentTapTest, countsItsSilenceFromWhenItPlaysAgain)
{
    startWithTappedPlayer();
    holdSilent(true);
    taps->facts[player] = {true, "speakers", "speakers", time.now, 0, time.now - 60};
    taps->facts[player].readyAt = time.now - 60;
    passAfter(0);
    holdSilent(false);
    passAfter(0.1);
    EXPECT_EQ(selfHealLines(), 0u) << "rebuilt the moment it plays again, before its sound could reach its tap";
    passAfter(TapHealer::watchdogInterval);
    passAfter(TapHealer::watchdogInterval);
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (tap carries nothing, bounded retry)"))
        << "still deaf two passes after it plays again, and not rebuilt";
}

INSTANTIATE_TEST_SUITE_P(HeldSilent, HeldSilentTapTest, ::testing::Values(HeldSilentBy::mute, HeldSilentBy::solo),
    [](const auto& info) { return info.param == HeldSilentBy::mute ? std::string("Muted") : std::string("LeftOutOfASolo"); });

// A deaf tap rebuilt for what the audio system shows keeping it deaf (its
// stream quiet at its source with no one to lift it, linked nowhere, or
// playing to a node no tap reads), and deaf again for the same, unchanged,
// is not rebuilt again: a new tap finds the stream as the old one did.
// Each rebuild had a new worker started, a spare taken and a hold handed
// on, five times in 50 s while an application was heard nowhere. The
// status says what is wrong instead; once something changes (the stream is
// moved or linked anew, a setting of the application changes, or the audio
// system no longer shows why) rebuilding resumes, at the back-off's pace.
using UnheardCause = platform::audio::StreamHolding::UnheardStreams::Cause;
enum class UnheardChange { moved, setting, explainedNoMore };
struct UnhelpedCase {
    const char* name;
    UnheardCause cause;
    UnheardChange change;
    const char* words; // what the status says
};

class UnhelpedRebuildTest : public WatchdogTest, public ::testing::WithParamInterface<UnhelpedCase> {
public:
    std::map<std::string, std::string> unheard()
    {
        std::map<std::string, std::string> words;
        onQueue([&] { words = runtime->unheardApplications(); });
        return words;
    }
};

TEST_P(UnhelpedRebuildTest, isNotRepeatedSaysWhyAndResumesOnAChange)
{
    const UnhelpedCase& c = GetParam();
    startWithTappedPlayer();
    // Running, and deaf past its start.
    taps->facts[player] = {true, "speakers", "speakers", time.now, 0, time.now};
    taps->facts[player].readyAt = time.now - 2.5;
    taps->unheard[player] = {c.cause, "61 to tolvan.hold.player linked to tolvan.hold.player;"};
    passAfter(0);
    ASSERT_EQ(selfHealLines(), 1u) << "a deaf tap was not rebuilt once";
    EXPECT_TRUE(unheard().empty()) << "said to be unmendable before a rebuild was tried";

    // Its rebuilt tap is as deaf, for the same: for 90 s, not rebuilt again.
    for (int i = 0; i < 45; ++i) passAfter(TapHealer::watchdogInterval);
    EXPECT_EQ(selfHealLines(), 1u) << "a rebuild that could not help was repeated";
    EXPECT_EQ(taps->createdCount(player), 2u);
    const auto said = unheard();
    ASSERT_TRUE(said.contains(player)) << "the status does not say what is wrong";
    EXPECT_NE(said.at(player).find(c.words), std::string::npos) << said.at(player);
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& line) {
        return line.rfind("tolvan: not rebuilding " + std::string(player) + "'s tap again", 0) == 0;
    }), 1) << "not said once in the log";

    switch (c.change) {
    case UnheardChange::moved:
        taps->unheard[player].where = "61 to desk linked to desk;";
        break;
    case UnheardChange::setting:
        onQueue([&] {
            auto app = *runtime->engine().config()->app(player);
            app.volume = 0.75;
            runtime->engine().updateApp(app);
        });
        drain();
        break;
    case UnheardChange::explainedNoMore: taps->unheard.erase(player); break;
    }
    passAfter(TapHealer::watchdogInterval);
    EXPECT_EQ(selfHealLines(), 2u) << "not rebuilt once something changed";
    EXPECT_TRUE(unheard().empty()) << "the status still says it cannot be mended";
}

INSTANTIATE_TEST_SUITE_P(Causes, UnhelpedRebuildTest,
    ::testing::Values(UnhelpedCase{"QuietAtSourceThenMoved", UnheardCause::quietAtSource, UnheardChange::moved, "quieted"},
        UnhelpedCase{"LinkedNowhereThenASettingChanged", UnheardCause::linkedNowhere, UnheardChange::setting, "links this app's sound to nothing"},
        UnhelpedCase{"PlaysWhereNoTapReadsThenExplainedNoMore", UnheardCause::playsWhereNoTapReads,
            UnheardChange::explainedNoMore, "where Tolvan does not read it"},
        UnhelpedCase{"QuietAtSourceThenExplainedNoMore", UnheardCause::quietAtSource, UnheardChange::explainedNoMore, "quieted"}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker killed outright is the failure path's: it releases the tap and
// hands what the tap held to a replacement. A pass that comes between the
// worker's end and that leaves it be: a rebuild of its own would race the
// hand-over.
TEST_F(WatchdogTest, aWorkerThatEndedIsLeftToTheFailurePath)
{
    startWithTappedPlayer();
    const TapHandle killed = taps->liveTap(player);
    taps->facts[player].running = false;
    pass();
    EXPECT_EQ(selfHealLines(), 0u) << "rebuilt beside the failure path";
    EXPECT_EQ(taps->createdCount(player), 1u);

    taps->facts.erase(player); // released: the provider knows it no more
    taps->onTapFailure(player, "isolated tap helper exited (status 9)", killed);
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u) << "no replacement from the failure path";
    healthyWorker();
    time.advance(TapHealer::watchdogInterval, *runtime);
    discover({{player, {true, false}}});
    pass();
    EXPECT_EQ(selfHealLines(), 0u);
    EXPECT_EQ(taps->createdCount(player), 2u);
}

// One that ended before it was live is never reported as a failure: the
// next pass finds the same worker still ended and rebuilds it, before any
// other reason (here its device is gone too).
TEST_F(WatchdogTest, aWorkerThatEndedUnseenIsRebuiltAtTheNextPass)
{
    startWithTappedPlayer();
    taps->facts[player] = {false, "speakers", "usb", time.now, time.now, time.now};
    pass();
    EXPECT_EQ(selfHealLines(), 0u);
    time.advance(TapHealer::watchdogInterval, *runtime);
    discover({{player, {true, false}}});
    pass();
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (io path stale, bounded retry)"));
    EXPECT_EQ(taps->createdCount(player), 2u);
}

TEST_F(WatchdogTest, aReturnedDeviceWinsBackItsApplication)
{
    AppAudioState app = engagedApp(player);
    app.redirectUID = "usb";
    devices = {"speakers", "usb"};
    startWithTappedPlayer(app);
    taps->facts[player] = {true, "speakers", "speakers", time.now, time.now, time.now};
    discover({{player, {true, false}}}, speakersAndUSB);
    pass();
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (device returned, bounded retry)"));
}

// The default output changed a moment ago and the application's tap is on
// its way there: a pass meanwhile finds the worker's facts still naming the
// old device, and leaves the rebuild to the one already queued or running
// (no second rebuild, and no repair in the log).
TEST_F(WatchdogTest, aRebuildOnItsWayIsNotARepair)
{
    devices = {"speakers", "usb"};
    startWithTappedPlayer();
    discover({{player, {true, false}}}, speakersAndUSB);
    std::promise<void> busy;
    std::shared_future<void> done = busy.get_future().share();
    runtime->tapWorkQueue().async([done] { done.wait(); });
    {
        const std::lock_guard guard(sleepLock); // the runtime's threads read it
        defaultOutput = "usb";
    }
    onQueue([&] { runtime->handleConfirmedDefaultOutput("usb"); });
    onQueue([&] { runtime->watchdogPass(); });
    EXPECT_EQ(selfHealLines(), 0u);
    busy.set_value();
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u);
    taps->facts[player] = {true, "usb", "usb", time.now, time.now, time.now};
    pass();
    EXPECT_EQ(selfHealLines(), 0u);
    EXPECT_EQ(taps->createdCount(player), 2u);
}

TEST_F(WatchdogTest, retriesTheSameIssueOnlyAtTheBackOffsPace)
{
    startWithTappedPlayer();
    taps->stale.clear();
    // Running, and its I/O stopped.
    const auto hungWorker = [&] { taps->facts[player] = {true, "speakers", "speakers", time.now - 7, time.now, time.now}; };
    hungWorker();
    pass(); // attempt 1, next allowed 2 s later
    EXPECT_EQ(selfHealLines(), 1u);

    for (const double step : {1.0, 1.0, 2.0, 2.0}) { // t = 1, 2, 4, 6
        time.advance(step, *runtime);
        hungWorker();
        discover({{player, {true, false}}});
        pass();
    }
    // Allowed at t = 2 (after 2 s) and t = 6 (after 4 s), refused at 1 and 4.
    EXPECT_EQ(selfHealLines(), 3u);

    // A new issue is tried at once.
    time.advance(0.5, *runtime);
    taps->facts[player] = {true, "speakers", "usb", time.now, time.now, time.now};
    discover({{player, {true, false}}});
    pass();
    EXPECT_TRUE(log.contains(std::string("tolvan: self-heal rebuilding ") + player + " (device vanished, bounded retry)"));
}

TEST_F(WatchdogTest, noSelfHealOrExitReleaseWhileHardwareDiscoveryIsStale)
{
    startWithTappedPlayer();
    taps->facts[player] = {false, "speakers", "speakers", time.now, time.now, time.now};
    discover({{player, {true, false}}}, std::nullopt); // the hardware read fails
    time.advance(7.0, *runtime);
    discover({}, std::nullopt); // the application quit, hardware still failing
    taps->facts[player] = {false, "speakers", "speakers", time.now, time.now, time.now};
    pass();
    EXPECT_EQ(selfHealLines(), 0u);
    EXPECT_TRUE(runtime->engine().hasTap(player));

    discover({}); // discovery recovers
    pass();
    time.advance(TapHealer::watchdogInterval, *runtime);
    pass();
    EXPECT_FALSE(runtime->engine().hasTap(player));
}

// A controlled application whose process is found gone keeps its tap until
// the next pass finds it still gone: one that restarts meanwhile finds its
// tap there (on PipeWire its hold sink too), so its new process is held
// from its first buffer; one that quits is let go.
TEST_F(WatchdogTest, anApplicationIsLetGoOnlyWhenTheNextPassFindsItStillGone)
{
    startWithTappedPlayer();
    // The next pass, on what a read made just before it finds.
    const auto nextPass = [&](const std::map<std::string, TolvanRuntime::Activity>& found) {
        time.advance(TapHealer::watchdogInterval, *runtime);
        healthyWorker();
        discover(found);
        pass();
    };
    discover({}); // its process ended...
    pass();
    EXPECT_TRUE(runtime->engine().hasTap(player)) << "found gone once";
    nextPass({{player, {true, false}}}); // ...and a new one started
    EXPECT_TRUE(runtime->engine().hasTap(player));
    EXPECT_EQ(taps->createdCount(player), 1u);

    nextPass({}); // it quits
    EXPECT_TRUE(runtime->engine().hasTap(player)) << "found gone once";
    nextPass({});
    EXPECT_FALSE(runtime->engine().hasTap(player));
}

struct IdleCase {
    const char* name;
    double silentFor;
    bool storedNeedsTap;
    bool stillPlaying;
    bool released;
};

class IdleReleaseTest : public WatchdogTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleReleaseTest, releasesTapsThatHeardNothingFor20Seconds)
{
    const auto& c = GetParam();
    TolvanConfig config;
    if (c.storedNeedsTap) config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    // Held by a smart feature (the manual duck), not by stored settings.
    onQueue([&] { runtime->engine().setManualDuckDB(-10); });
    discover({{player, {true, false}}}); // playing: eligible for a tap
    ASSERT_TRUE(runtime->engine().hasTap(player));

    taps->facts[player] = {true, "speakers", "speakers", time.now, time.now - c.silentFor, time.now - 60};
    discover({{player, {c.stillPlaying, false}}});
    pass();
    EXPECT_EQ(runtime->engine().hasTap(player), !c.released);
    EXPECT_EQ(log.contains(std::string("tolvan: released idle output tap for ") + player), c.released);
    onQueue([&] {
        EXPECT_EQ(runtime->outputSuppressedUntilPlaybackStops().contains(player), c.released && c.stillPlaying);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Silence, IdleReleaseTest,
    ::testing::Values(IdleCase{"twentySecondsKeeps", 20.0, false, false, false},
                      IdleCase{"overTwentyReleases", 20.1, false, false, true},
                      IdleCase{"stillPlayingIsSuppressed", 20.1, false, true, true},
                      IdleCase{"storedSettingsKeepTheTap", 60.0, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, aSuppressedApplicationIsTappedAgainOnlyAfterItStops)
{
    TolvanConfig config;
    writeConfig(config);
    start();
    warmUp();
    onQueue([&] { runtime->engine().setManualDuckDB(-10); });
    discover({{player, {true, false}}});
    ASSERT_TRUE(runtime->engine().hasTap(player));
    taps->facts[player] = {true, "speakers", "speakers", time.now, time.now - 30, time.now - 60};
    pass();
    ASSERT_FALSE(runtime->engine().hasTap(player));

    discover({{player, {true, false}}});
    EXPECT_FALSE(runtime->engine().hasTap(player));
    discover({{player, {false, false}}}); // stops: the suppression ends
    discover({{player, {true, false}}});  // and plays again
    EXPECT_TRUE(runtime->engine().hasTap(player));
}

TEST_F(WatchdogTest, expiredTimedMutesAreClearedAndSavedOnce)
{
    TolvanConfig config;
    AppAudioState a = engagedApp(player);
    a.muted = true;
    a.timedMuteUntil = time.now - 1;
    AppAudioState b = engagedApp(editor);
    b.muted = true;
    b.timedMuteUntil = time.now;
    AppAudioState c = engagedApp("com.example.later");
    c.muted = true;
    c.timedMuteUntil = time.now + 60;
    config.apps = {a, b, c};
    writeConfig(config);
    start();
    warmUp();
    const int syncsBefore = taps->stateSyncs;
    pass();

    const TolvanConfig saved = savedConfig();
    for (const char* id : {player, editor}) {
        EXPECT_FALSE(saved.app(id)->muted) << id;
        EXPECT_FALSE(saved.app(id)->timedMuteUntil.has_value()) << id;
    }
    EXPECT_TRUE(saved.app("com.example.later")->muted);
    EXPECT_EQ(taps->stateSyncs - syncsBefore, 1); // one persist for both
}

TEST_F(WatchdogTest, theLossOfTheAudioHostIsLoggedOnceAndNothingIsReportedPlayingUntilItReturns)
{
    start();
    warmUp();
    discover({{player, {true, false}}});
    ASSERT_TRUE(runtime->resolvedAudioSnapshot().at(player).playing);
    ASSERT_TRUE(runtime->audioDiscovery().groupOf(player)) << "workers start on the latest reading's processes";

    {
        const std::lock_guard guard(sleepLock);
        hostReachable = false;
    }
    pass();
    pass();
    EXPECT_EQ(log.count("tolvan: audio host lost; nothing is reported playing or under control until it returns"), 1u);
    EXPECT_FALSE(runtime->audioDiscovery().groupOf(player)) << "the gone host's process objects name nothing";
    onQueue([&] {
        EXPECT_TRUE(runtime->resolvedAudioSnapshot().empty());
        EXPECT_FALSE(runtime->hardwareCache().health().latestReadSucceeded);
        EXPECT_FALSE(runtime->audioDiscoveryHealth().latestReadSucceeded);
    });

    // Back: the hardware is read again at once.
    onQueue([&] {
        runtime->audioDiscovery().probe = [] {
            TolvanRuntime::AudioDiscovery read;
            read.resolved[player] = {true, false};
            return std::optional<TolvanRuntime::AudioDiscovery>(read);
        };
    });
    {
        const std::lock_guard guard(sleepLock);
        hostReachable = true;
    }
    pass();
    EXPECT_EQ(log.count("tolvan: audio host is back; reading the hardware again"), 1u);
    onQueue([&] { EXPECT_TRUE(runtime->resolvedAudioSnapshot().at(player).playing); });
}


// Another tool's move is followed from the first read that shows it, not
// from a read that was already under way when the move was heard (which
// shows the application where it was): following only on that one left the
// move waiting up to a health pass, half a second and more. Here the move
// is the one the audio system makes when an application that asked for the
// default output's device is set to follow the default.
TEST_F(WatchdogTest, aMoveHeardWhileAReadIsUnderWayIsFollowedFromTheReadAfterIt)
{
    AppAudioState app = engagedApp(player);
    app.redirectUID = "speakers";
    startWithTappedPlayer(app);
    TapProcessIdentity where({100}, {}, {}, {});
    where.followsDefaultOutput = false;
    taps->facts[player].builtFor = where;
    onQueue([&] {
        runtime->audioDiscovery().probe = [&where] {
            TolvanRuntime::AudioDiscovery read;
            read.resolved[player] = {true, false};
            read.groups[player] = where;
            return std::optional<TolvanRuntime::AudioDiscovery>(read);
        };
    });
    deferBackground = true;
    const auto runReadsBegun = [&] {
        std::vector<TolvanRuntime::Work> work;
        {
            const std::lock_guard guard(sleepLock);
            work.swap(backgroundWork);
        }
        for (auto& item : work) item();
        drain();
    };
    // A read begins, and the move is heard while it is under way, the
    // read having taken the processes as they were.
    onQueue([&] { runtime->refreshAudioSnapshotsIfNeeded(true); });
    onQueue([&] { runtime->audioDiscovery().outputDevicesChanged(); });
    runReadsBegun();
    where.followsDefaultOutput = true;
    runReadsBegun();
    EXPECT_TRUE(log.contains("tolvan: com.example.player follows the default output (speakers) from now on, as the audio system has it"));
    EXPECT_EQ(runtime->engine().config()->app(player)->redirectUID, "");
}

// An audio system where another program moved some processes: it says
// which when asked of each process, and through the default read of every
// process at once.
class MovedProcessesHardware : public platform::audio::UnavailableHardware {
public:
    using ProcessID = platform::audio::ProcessID;
    using DeviceID = platform::audio::DeviceID;
    std::optional<std::vector<ProcessID>> processes() override { return std::vector<ProcessID>{100}; }
    std::optional<bool> processOutputMovedAway(ProcessID process) override { return movedAway.contains(process); }
    std::optional<bool> processOutputSentElsewhere(ProcessID process) override
    {
        return sentElsewhere.contains(process);
    }
    std::optional<std::string> deviceUID(DeviceID device) override
    {
        const auto found = uids.find(device);
        if (found == uids.end()) return std::nullopt;
        return found->second;
    }

    std::set<ProcessID> movedAway;
    std::set<ProcessID> sentElsewhere;
    std::map<DeviceID, std::string> uids{{7, "headphones"}, {8, "speakers"}};
};

struct MoveCase {
    const char* name;
    std::set<std::uint32_t> movedAway;
    std::set<std::uint32_t> sentElsewhere;
    std::uint32_t device; // the one the application's process reports
    const char* followedTo; // nullptr: not followed
    bool unprocessed;       // counted as playing unprocessed
};

class OtherToolsMoveTest : public WatchdogTest, public ::testing::WithParamInterface<MoveCase> {};

// Which processes another program moved is read once for the whole pass,
// and each controlled application is judged by that read as it was when
// each was asked on its own: followed where it was sent, or, sent off its
// tap onto the device it is wanted on, counted as playing unprocessed.
TEST_P(OtherToolsMoveTest, aMoveReadForTheWholePassIsFollowedOrCountedAsBefore)
{
    const auto& c = GetParam();
    auto moving = std::make_shared<MovedProcessesHardware>();
    moving->movedAway = c.movedAway;
    moving->sentElsewhere = c.sentElsewhere;
    hardware = moving;
    devices = {"speakers", "headphones"};
    startWithTappedPlayer();
    TolvanRuntime::AudioDiscovery read;
    read.resolved[player] = {true, false};
    read.groups[player] = TapProcessIdentity({100}, {}, {c.device}, {});
    TolvanRuntime::HardwareSnapshot snapshot;
    snapshot.deviceUIDs = {"speakers", "headphones"};
    onQueue([&] {
        runtime->hardwareCache().apply(snapshot);
        runtime->recordAudioDiscovery(read);
    });
    drain();
    pass();
    const std::string followed = c.followedTo ? c.followedTo : "";
    EXPECT_EQ(runtime->engine().config()->app(player)->redirectUID, followed);
    EXPECT_EQ(log.contains("tolvan: com.example.player was moved to " + followed + " by another tool; following it there"),
        c.followedTo != nullptr);
    bool unprocessed = false;
    onQueue([&] { unprocessed = runtime->playingUnprocessed().contains(player); });
    EXPECT_EQ(unprocessed, c.unprocessed);
}

INSTANTIATE_TEST_SUITE_P(Moves, OtherToolsMoveTest,
    ::testing::Values(MoveCase{"nothingMoved", {}, {}, 7, nullptr, false},
        MoveCase{"sentElsewhereWhileHeld", {}, {100}, 7, "headphones", false},
        MoveCase{"sentAwayFromItsTap", {100}, {}, 7, "headphones", false},
        MoveCase{"sentAwayOntoTheDeviceItIsWantedOn", {100}, {}, 8, nullptr, true},
        MoveCase{"anotherProcessMoved", {101}, {101}, 7, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A health pass asks the audio system which processes other programs
// moved in one read, not three questions per controlled application: on
// the simulated host each was a round trip, and 300 applications held the
// state queue (and every request behind it) for seconds at every pass.
TEST_F(WatchdogTest, aPassAsksTheAudioSystemNothingMorePerControlledApplication)
{
    const InstrumentedWorld machine("speakers", "Speakers");
    const audio::AudioObjectID speakers = machine.device;
    const auto& instrumented = machine.hardware;
    hardware = instrumented;
    workspace = instrumented;

    TolvanConfig config;
    for (int i = 0; i < 40; ++i) config.apps.push_back(engagedApp("com.example.app" + std::to_string(i)));
    writeConfig(config);
    start();
    warmUp();
    // `count` of them playing on the speakers, each with its worker; the
    // reads of one pass.
    const auto readsOfAPass = [&](int count) -> std::uint64_t {
        TolvanRuntime::AudioDiscovery read;
        for (int i = 0; i < count; ++i) {
            const std::string id = "com.example.app" + std::to_string(i);
            read.resolved[id] = {true, false};
            read.groups[id] = TapProcessIdentity({static_cast<std::uint32_t>(1000 + i)}, {2000 + i}, {speakers}, {});
            taps->facts[id] = {true, "speakers", "speakers", time.now, time.now, time.now};
        }
        TolvanRuntime::HardwareSnapshot snapshot;
        snapshot.deviceUIDs = {"speakers"};
        onQueue([&] {
            runtime->hardwareCache().apply(snapshot);
            runtime->recordAudioDiscovery(read);
        });
        drain();
        pass(); // the first after a read may set up what it keeps
        const auto before = instrumented->reads();
        pass();
        return instrumented->reads() - before;
    };
    const auto few = readsOfAPass(4);
    const auto many = readsOfAPass(40);
    ASSERT_EQ(runtime->engine().engagedBundleIDs().size(), 40u);
    EXPECT_EQ(many, few) << "a pass reads the audio system per controlled application";
}

} // namespace
} // namespace tolvan::test
