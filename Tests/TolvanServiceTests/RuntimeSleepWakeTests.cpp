// The warm-up that opens the runtime once the audio system answers, and the
// suspension of taps for sleep with their rebuild after wake.

#include "RuntimeFixture.hpp"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tolvan::test {
namespace {

struct WarmUpCase {
    const char* name;
    int slowProbes;
    std::vector<double> sleeps;
};

class WarmUpTest : public RuntimeTest, public ::testing::WithParamInterface<WarmUpCase> {};

TEST_P(WarmUpTest, waitsForAFastReadBeforeMarkingTheAudioSystemReady)
{
    const auto& c = GetParam();
    slowProbes = c.slowProbes;
    start();
    EXPECT_FALSE(runtime->audioSystemReady());

    warmUp();
    EXPECT_TRUE(runtime->audioSystemReady());
    EXPECT_EQ(sleeps, c.sleeps);
}

INSTANTIATE_TEST_SUITE_P(
    Probes, WarmUpTest,
    ::testing::Values(WarmUpCase{"answersAtOnce", 0, {0.5}},
                      WarmUpCase{"threeSlowReads", 3, {0.5, 0.5, 0.5, 0.5}},
                      WarmUpCase{"neverFastGivesUpAfter40", 1000, std::vector<double>(41, 0.5)}),
    [](const auto& info) { return std::string(info.param.name); });

class SleepWakeTest : public RuntimeTest {
public:
    void SetUp() override
    {
        TolvanConfig config;
        config.apps = {engagedApp(player), engagedApp(editor), engagedApp("com.example.third")};
        writeConfig(config);
        start();
        warmUp();
        discover({{player, {true, false}}, {editor, {true, false}}, {"com.example.third", {false, false}}});
        for (const auto& id : runtime->engine().engagedBundleIDs())
            taps->facts[id] = {true, "speakers", "speakers", time.now, time.now, time.now};
    }
};

TEST_F(SleepWakeTest, sleepReleasesEveryTap)
{
    ASSERT_EQ(runtime->engine().engagedBundleIDs().size(), 3u);
    runtime->willSleep();
    drain();
    EXPECT_TRUE(runtime->engine().engagedBundleIDs().empty());
}

TEST_F(SleepWakeTest, wakeRebuildsEveryTappedApplicationEvenWithItsRouteInPlace)
{
    const int resetsBefore = taps->backoffResets;
    runtime->didWake();
    drain();
    EXPECT_EQ(taps->createdCount(player), 1u); // nothing before the delay

    time.advance(0.25, *runtime);
    drain();
    EXPECT_EQ(taps->backoffResets - resetsBefore, 1);
    for (const char* id : {player, editor, "com.example.third"}) EXPECT_EQ(taps->createdCount(id), 2u) << id;
    EXPECT_EQ(log.count("tolvan: rebuilt engaged taps after wake"), 1u);
}

TEST_F(SleepWakeTest, wakeLiftsTheSleepSuspension)
{
    runtime->willSleep();
    drain();
    runtime->didWake();
    time.advance(0.25, *runtime);
    drain();
    EXPECT_EQ(runtime->engine().engagedBundleIDs().size(), 3u);
}

// An audio host that goes away takes every tap's audio with it: the taps
// are suspended as soon as a device change says so (no health pass
// needed), and rebuilt, with the output groups, once it is back. A wake
// meanwhile lifts nothing.
TEST_F(SleepWakeTest, theAudioHostGoneSuspendsEveryTapUntilItIsBackWhateverWakesMeanwhile)
{
    const auto hostReachable = [&](bool reachable) {
        {
            const std::lock_guard guard(sleepLock);
            this->hostReachable = reachable;
        }
        onQueue([&] { runtime->handleDevicesChanged(); });
        drain();
    };
    const int resetsBefore = taps->backoffResets;
    const std::vector<std::string> ids{player, editor, "com.example.third"};
    std::map<std::string, std::size_t> createdBefore;
    for (const auto& id : ids) createdBefore[id] = taps->createdCount(id);
    hostReachable(false);
    EXPECT_TRUE(runtime->engine().engagedBundleIDs().empty());
    onQueue([&] { EXPECT_FALSE(runtime->audioHostReachable()); });

    runtime->willSleep();
    drain();
    runtime->didWake();
    time.advance(0.25, *runtime);
    drain();
    discover({{player, {true, false}}, {editor, {true, false}}, {"com.example.third", {false, false}}});
    EXPECT_TRUE(runtime->engine().engagedBundleIDs().empty()) << "the host is still gone";
    for (const auto& id : ids) EXPECT_EQ(taps->createdCount(id), createdBefore[id]) << id << ": built while the host is gone";

    hostReachable(true);
    discover({{player, {true, false}}, {editor, {true, false}}, {"com.example.third", {false, false}}});
    EXPECT_EQ(runtime->engine().engagedBundleIDs().size(), 3u);
    for (const auto& id : ids) EXPECT_GT(taps->createdCount(id), createdBefore[id]) << id << ": not rebuilt";
    EXPECT_EQ(taps->backoffResets - resetsBefore, 1);
    EXPECT_EQ(log.count("tolvan: rebuilt every tap and output group on the audio host that came back"), 1u);
}

// A start (after a stop, a kill, or with the applications already playing)
// engages the applications whose stored settings need a tap at the warm-up's
// own reconcile, from a read made before it, rather than at a later read
// (the first smart tick, seconds on): until then a muted one is heard. The
// line that says they are engaged comes once they are. An application with
// nothing stored, or none of whose processes is there, is not tried.
struct StartCase {
    const char* name;
    void (*stored)(AppAudioState&);
    bool playing;
    bool engaged;
    friend void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }
};

class StartTest : public RuntimeTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, theWarmUpEngagesTheApplicationsWhoseSettingsNeedATapBeforeTheLineSaysSo)
{
    constexpr const char* ready = "tolvan: the audio system answers; the applications that need a tap are engaged";
    const StartCase& c = GetParam();
    AppAudioState app;
    app.id = player;
    app.displayName = "Player";
    c.stored(app);
    TolvanConfig config;
    config.apps = {app, engagedApp(editor)}; // the editor has no process
    writeConfig(config);
    start();
    runtime->audioDiscovery().probe = [&]() -> std::optional<TolvanRuntime::AudioDiscovery> {
        TolvanRuntime::AudioDiscovery read;
        read.resolved[player] = {c.playing, false, true};
        read.groups[player] = TapProcessIdentity({100}, {}, {}, {});
        return read;
    };
    bool saidBefore = false;
    taps->duringCreate = [&](const std::string&) { saidBefore = saidBefore || log.contains(ready); };
    warmUp();
    EXPECT_EQ(runtime->engine().hasTap(player), c.engaged);
    EXPECT_FALSE(runtime->engine().hasTap(editor));
    EXPECT_EQ(taps->createdCount(editor), 0u);
    EXPECT_FALSE(saidBefore) << "said engaged before the tap was made";
    EXPECT_EQ(log.count(ready), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, StartTest,
    ::testing::Values(StartCase{"muted", [](AppAudioState& a) { a.muted = true; }, true, true},
                      StartCase{"turnedDown", [](AppAudioState& a) { a.volume = 0.5; }, true, true},
                      StartCase{"withAChain", [](AppAudioState& a) { a.chain.overdrive.multiplier = 2.0; }, true, true},
                      StartCase{"onAnOutputOfItsOwn", [](AppAudioState& a) { a.redirectUID = "headphones"; }, true, true},
                      StartCase{"mutedAndPaused", [](AppAudioState& a) { a.muted = true; }, false, true},
                      StartCase{"nothingThatNeedsATap", [](AppAudioState&) {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, aWakeBeforeTheAudioSystemIsReadyDoesNothing)
{
    start();
    runtime->didWake();
    time.advance(1.0, *runtime);
    drain();
    EXPECT_EQ(taps->backoffResets, 0);
    EXPECT_FALSE(log.contains("tolvan: rebuilt engaged taps after wake"));
}

TEST_F(RuntimeTest, aSleepAndWakeBeforeTheWarmUpLeaveNoSuspensionBehind)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    runtime->willSleep();
    drain();
    runtime->didWake();
    time.advance(0.25, *runtime);
    warmUp();
    discover({{player, {true, false}}});
    EXPECT_TRUE(runtime->engine().hasTap(player));
}

TEST_F(RuntimeTest, theWarmUpDuringSleepKeepsTheTapsSuspendedUntilTheWake)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    runtime->willSleep();
    drain();
    warmUp();
    discover({{player, {true, false}}});
    EXPECT_FALSE(runtime->engine().hasTap(player));

    runtime->didWake();
    time.advance(0.25, *runtime);
    drain();
    EXPECT_TRUE(runtime->engine().hasTap(player));
}

} // namespace
} // namespace tolvan::test
