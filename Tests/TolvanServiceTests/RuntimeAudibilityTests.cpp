// Which applications sound and capture: the snapshot reads and their
// gates, the audible debounce, sound onsets, remembered audible
// applications and what keeps a tap.

#include "RuntimeFixture.hpp"

#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"
#include "TolvanService/RecencyTracker.hpp"
#include "TolvanService/SoundOnsets.hpp"

namespace tolvan::test {
namespace {

using Activity = TolvanRuntime::Activity;
using BundleIDs = TolvanRuntime::BundleIDs;

class AudibilityTest : public RuntimeTest {
public:
    void SetUp() override
    {
        deferBackground = true;
        writeConfig(TolvanConfig{});
        start();
        runtime->audioDiscovery().probe = [this]() -> std::optional<TolvanRuntime::AudioDiscovery> {
            ++reads;
            if (failReads) return std::nullopt;
            TolvanRuntime::AudioDiscovery read;
            read.resolved = nextRead;
            return read;
        };
    }
    void refresh(bool force) { onQueue([&] { runtime->refreshAudioSnapshotsIfNeeded(force); }); }
    // Lets every background read that was started finish.
    void finishReads()
    {
        for (int round = 0; round < 5; ++round) {
            std::vector<TolvanRuntime::Work> work;
            {
                const std::lock_guard guard(sleepLock);
                work.swap(backgroundWork);
            }
            for (auto& item : work) item();
            drain();
        }
    }
    void read(std::map<std::string, Activity> resolved)
    {
        nextRead = std::move(resolved);
        refresh(true);
        finishReads();
    }
    std::vector<AudioOnset> onsets()
    {
        std::vector<AudioOnset> out;
        onQueue([&] { out = runtime->currentAudioOnsets(); });
        return out;
    }

    std::map<std::string, Activity> nextRead;
    int reads = 0;
    bool failReads = false;
};

TEST_F(AudibilityTest, forcedRequestsDuringAReadCollapseIntoOneMoreRead)
{
    refresh(true);
    refresh(true);
    refresh(true);
    finishReads();
    EXPECT_EQ(reads, 2);

    refresh(true);
    refresh(false); // an unforced one during a read asks for nothing more
    finishReads();
    EXPECT_EQ(reads, 3);
}

struct FreshnessCase {
    const char* name;
    bool autoDuck;
    double after;
    bool reads;
};

class FreshnessTest : public AudibilityTest, public ::testing::WithParamInterface<FreshnessCase> {};

TEST_P(FreshnessTest, anUnforcedReadWaitsForTheSnapshotToAge)
{
    const auto& c = GetParam();
    onQueue([&] { runtime->engine().mutateConfig([&](TolvanConfig& config) { config.smart.autoDuck = c.autoDuck; }); });
    read({});
    const int before = reads;
    time.advance(c.after, *runtime);
    refresh(false);
    finishReads();
    EXPECT_EQ(reads - before, c.reads ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Gates, FreshnessTest,
                         ::testing::Values(FreshnessCase{"calmAfterOneSecond", false, 1.0, false},
                                           FreshnessCase{"calmAfterTwoSeconds", false, 2.0, true},
                                           FreshnessCase{"duckingAfterAQuarter", true, 0.25, false},
                                           FreshnessCase{"duckingAfterFourTenths", true, 0.4, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudibilityTest, aFailedReadIsRetriedNoSoonerThanHalfASecond)
{
    failReads = true;
    read({});
    ASSERT_EQ(reads, 1);
    time.advance(0.3, *runtime);
    refresh(false);
    finishReads();
    EXPECT_EQ(reads, 1);
    time.advance(0.3, *runtime);
    refresh(false);
    finishReads();
    EXPECT_EQ(reads, 2);
}

TEST_F(AudibilityTest, recordsOnsetsOnlyForSoundsThatStartAfterTheFirstRead)
{
    read({{player, {true, false}}});
    EXPECT_TRUE(onsets().empty());

    frontmost = "com.example.front";
    time.advance(10, *runtime);
    read({{player, {true, false}}, {editor, {true, false}}});
    const auto trail = onsets();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].id, editor);
    EXPECT_EQ(trail[0].kind, AudioOnset::Kind::app);
    EXPECT_EQ(trail[0].frontmostAppID, std::optional<std::string>("com.example.front"));
    EXPECT_EQ(trail[0].startedAt, time.now);
}

// The first reads of a service that starts while the streams it held are
// being relinked find them silent for a moment: what plays within the
// audible hold of the first read played already.
TEST_F(AudibilityTest, whatStartsRightAfterTheFirstReadIsNoOnset)
{
    read({});
    time.advance(1, *runtime);
    read({{player, {true, false}}});
    EXPECT_TRUE(onsets().empty());
    time.advance(5, *runtime);
    read({{player, {true, false}}, {editor, {true, false}}});
    const auto trail = onsets();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].id, editor);
}

// A read that finds an application silent between two that find it playing
// is a gap, not a new sound, unless the gap (from that read on) outlasts the
// audible hold: taking an application under control relinks its streams,
// which stop running for a moment.
TEST_F(AudibilityTest, aShortGapInPlaybackIsNoNewOnset)
{
    struct Case {
        const char* name;
        double silentFor;
        bool onset;
    };
    const Case cases[] = {{"relinked for a moment", 0.4, false},
                          {"paused between tracks", 2.0, false},
                          {"silent past the hold", 3.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        read({{player, {true, false}}});
        time.advance(5, *runtime); // reads come only when someone asks
        read({});
        time.advance(c.silentFor, *runtime);
        onQueue([&] { runtime->soundOnsets().forget(player); });
        read({{player, {true, false}}});
        const auto trail = onsets();
        EXPECT_EQ(std::any_of(trail.begin(), trail.end(), [&](const AudioOnset& o) { return o.id == player; }), c.onset);
        time.advance(10, *runtime);
    }
}

// A process says at once when its output starts or stops running; the same
// gap rule holds for what it says between reads.
TEST_F(AudibilityTest, aProcessThatResumesWithinTheHoldIsNoNewOnset)
{
    read({});
    time.advance(5, *runtime);
    const auto started = [&] {
        const auto trail = onsets();
        return std::any_of(trail.begin(), trail.end(), [&](const AudioOnset& o) { return o.id == player; });
    };
    onQueue([&] { runtime->soundOnsets().noteStartedPlaying(player); });
    EXPECT_TRUE(started());
    onQueue([&] {
        runtime->soundOnsets().forget(player);
        runtime->soundOnsets().noteStoppedPlaying(player);
    });
    time.advance(0.3, *runtime);
    onQueue([&] { runtime->soundOnsets().noteStartedPlaying(player); });
    EXPECT_FALSE(started());
    onQueue([&] { runtime->soundOnsets().noteStoppedPlaying(player); });
    time.advance(3, *runtime);
    onQueue([&] { runtime->soundOnsets().noteStartedPlaying(player); });
    EXPECT_TRUE(started());
}

TEST_F(AudibilityTest, anAlertSoundIsOneAlertOnsetAndOneLogLine)
{
    read({});
    const std::string alertSource(AudioOnsetPolicy::alertSourceID);
    read({{alertSource, {true, false}}});
    const auto trail = onsets();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].id, std::string(AudioOnsetPolicy::alertOnsetID));
    EXPECT_EQ(trail[0].kind, AudioOnset::Kind::alert);
    EXPECT_EQ(trail[0].label, std::optional<std::string>("System alert sound"));
    EXPECT_TRUE(log.contains("tolvan: alert sound played while unknown was in front"));
}

TEST_F(AudibilityTest, hiddenApplicationsLeaveTheTrailButOutputMovesStay)
{
    read({});
    time.advance(3, *runtime); // past the hold of the first read
    read({{player, {true, false}}});
    onQueue([&] {
        runtime->noteOutputMove("usb", "Desk DAC");
        runtime->engine().mutateConfig([](TolvanConfig& c) { c.hiddenAppIDs = {player, "output:usb"}; });
    });
    const auto trail = onsets();
    ASSERT_EQ(trail.size(), 1u);
    EXPECT_EQ(trail[0].id, "output:usb");
    EXPECT_EQ(trail[0].label, std::optional<std::string>("Desk DAC"));
}

TEST_F(AudibilityTest, onsetsLeaveTheTrailAfterFiveMinutes)
{
    read({});
    time.advance(3, *runtime); // past the hold of the first read
    read({{player, {true, false}}});
    time.advance(300, *runtime);
    EXPECT_EQ(onsets().size(), 1u);
    time.advance(1, *runtime);
    EXPECT_TRUE(onsets().empty());
}

TEST_F(AudibilityTest, anApplicationStaysAudibleFor2Point5SecondsAfterItStops)
{
    const auto audible = [&](BundleIDs current) {
        BundleIDs out;
        onQueue([&] { out = runtime->stableAudible(current); });
        return out;
    };
    EXPECT_EQ(audible({player}), (BundleIDs{player}));
    time.advance(2.5, *runtime);
    EXPECT_EQ(audible({}), (BundleIDs{player}));
    time.advance(0.1, *runtime);
    EXPECT_TRUE(audible({}).empty());

    audible({editor});
    onQueue([&] { runtime->engine().mutateConfig([&](TolvanConfig& c) { c.hiddenAppIDs = {editor}; }); });
    EXPECT_TRUE(audible({}).empty());
}

TEST_F(AudibilityTest, remembersInstalledAudibleApplicationsAndRenewsTheirStampsSparingly)
{
    installed = {player, "com.example.notplaying"};
    read({{player, {true, false}}, {editor, {true, false}}, {"com.example.notplaying", {false, false}}});
    TolvanConfig saved = savedConfig();
    EXPECT_EQ(saved.historicallyAudibleAppIDs, std::vector<std::string>{player});
    EXPECT_EQ(saved.audibleAppLastHeardAt.at(player), time.now);
    const double firstStamp = time.now;

    time.advance(600, *runtime);
    read({{player, {true, false}}});
    EXPECT_EQ(savedConfig().audibleAppLastHeardAt.at(player), firstStamp);

    time.advance(300, *runtime);
    read({{player, {true, false}}});
    EXPECT_EQ(savedConfig().audibleAppLastHeardAt.at(player), time.now);
}

TEST_F(AudibilityTest, aStampOlderThan30DaysIsDropped)
{
    onQueue([&] {
        runtime->engine().mutateConfig([&](TolvanConfig& c) { c.audibleAppLastHeardAt = {{editor, time.now - 31 * 86400.0}}; });
    });
    read({});
    EXPECT_TRUE(savedConfig().audibleAppLastHeardAt.empty());
}

TEST_F(AudibilityTest, capturesOfTheProductItselfAreNeverRemembered)
{
    const std::string blocked = *TolvanTapSafety::blockedBundleIDs().begin();
    installed = {blocked};
    read({{blocked, {true, false}}});
    EXPECT_TRUE(runtime->engine().config().historicallyAudibleAppIDs.empty());
}

TEST_F(AudibilityTest, aSuppressedApplicationIsNeitherStampedNorNotedUntilItStops)
{
    onQueue([&] { runtime->engine().setManualDuckDB(-10); });
    runtime->warmUpThenEngagePersistedApps();
    finishReads();
    read({});
    read({{player, {true, false}}});
    taps->facts[player] = {true, "speakers", "speakers", time.now, time.now - 30, time.now - 60};
    onQueue([&] { runtime->watchdogPass(); }); // idle release, still playing: suppressed
    drain();
    ASSERT_TRUE(runtime->outputSuppressedUntilPlaybackStops().contains(player));
    const auto heardBefore = runtime->recency().secondsSince(player);

    time.advance(5, *runtime);
    read({{player, {true, false}}});
    EXPECT_EQ(runtime->recency().secondsSince(player), std::optional<double>(*heardBefore + 5));
    EXPECT_FALSE(runtime->outputEligible().contains(player));

    read({{player, {false, false}}});
    EXPECT_FALSE(runtime->outputSuppressedUntilPlaybackStops().contains(player));
}

// A Solo keeps every other application that plays tapped, a paused one
// too (its next sound must not be heard), and one that plays while it
// records; a client that only records plays nothing to silence.
TEST_F(AudibilityTest, soloKeepsEveryOtherPlayerTappedButNoClientThatOnlyRecords)
{
    const std::string paused = "com.example.silent", caller = "com.example.caller", recorder = "com.example.recorder";
    onQueue([&] {
        runtime->engine().mutateConfig([&](TolvanConfig& c) {
            c.apps = {engagedApp(editor)};
            for (const auto& id : {paused, caller, recorder}) {
                AppAudioState app;
                app.id = id;
                app.displayName = id;
                c.apps.push_back(app);
            }
        });
        runtime->engine().setSoloApps({player});
    });

    read({{paused, {.hasOutput = true}}, {caller, {.playing = true, .capturing = true, .hasOutput = true}},
        {recorder, {.capturing = true}}, {player, {.playing = true, .hasOutput = true}}});
    BundleIDs standing;
    onQueue([&] { standing = runtime->standingControl(); });
    EXPECT_EQ(standing, (BundleIDs{caller, paused})); // the editor has no audio process
}

} // namespace
} // namespace tolvan::test
