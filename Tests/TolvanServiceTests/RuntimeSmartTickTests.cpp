// The smart features decided on each tick: what they set in the engine,
// which applications they need a tap for, and what they log.

#include "RuntimeFixture.hpp"

#include <atomic>
#include <cmath>

namespace tolvan::test {
namespace {

using Activity = TolvanRuntime::Activity;
using Transport = DeviceLiveStatus::Transport;

class SmartTickTest : public RuntimeTest {
public:
    void startWith(const std::function<void(TolvanConfig&)>& change)
    {
        TolvanConfig config;
        config.smart = SmartSettings::defaults();
        change(config);
        writeConfig(config);
        start();
        warmUp();
    }
    // The default output and whether it has a hardware volume.
    void output(Transport transport, const std::string& name, bool hardwareVolume = true)
    {
        TolvanRuntime::HardwareSnapshot snapshot;
        snapshot.defaultOutputUID = "out";
        snapshot.deviceUIDs = {"out"};
        if (hardwareVolume) snapshot.outputHardwareVolume = 0.5;
        DeviceLiveStatus status;
        status.id = "out";
        status.name = name;
        status.transport = transport;
        snapshot.devices = {status};
        onQueue([&] { runtime->hardwareCache().apply(snapshot); });
    }
    // A read of the audio processes; each read runs a tick.
    void hear(std::map<std::string, Activity> resolved) { discover(resolved, std::nullopt); }
    void tick()
    {
        onQueue([&] { runtime->smartTick(); });
        drain();
    }
    bool tapped(const std::string& id) const { return runtime->engine().hasTap(id); }
};

struct GuardCase {
    const char* name;
    Transport transport;
    const char* deviceName;
    bool active;
};

class LoudnessGuardTest : public SmartTickTest, public ::testing::WithParamInterface<GuardCase> {};

TEST_P(LoudnessGuardTest, guardsOnlyHeadphoneOutputs)
{
    const auto& c = GetParam();
    startWith([](TolvanConfig& config) {
        config.smart.loudnessGuard = true;
        config.smart.loudnessGuardCeilingDBFS = -2.5;
    });
    output(c.transport, c.deviceName);
    hear({{player, {true, false}}});
    EXPECT_EQ(runtime->engine().snapshot().smart.loudnessGuardActive, c.active);
    EXPECT_EQ(tapped(player), c.active);
    EXPECT_EQ(log.count("tolvan: loudness guard ON, ceiling -2 dBFS on headphones"), c.active ? 1u : 0u);
    if (c.active) {
        EXPECT_NEAR(runtime->engine().snapshot().smart.loudnessCeilingLinear, std::pow(10.0, -2.5 / 20.0), 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, LoudnessGuardTest,
                         ::testing::Values(GuardCase{"bluetooth", Transport::bluetooth, "Buds", true},
                                           GuardCase{"usbHeadphones", Transport::usb, "Studio HEADPHONES", true},
                                           GuardCase{"speakers", Transport::builtin, "MacBook Speakers", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmartTickTest, theGuardTurnsOffSilentlyWhenTheOutputIsNoLongerPersonal)
{
    startWith([](TolvanConfig& config) { config.smart.loudnessGuard = true; });
    output(Transport::bluetooth, "Buds");
    hear({{player, {true, false}}});
    ASSERT_TRUE(runtime->engine().snapshot().smart.loudnessGuardActive);
    output(Transport::builtin, "Speakers");
    tick();
    EXPECT_FALSE(runtime->engine().snapshot().smart.loudnessGuardActive);
    std::size_t lines = 0;
    for (const auto& line : log.messages())
        if (line.rfind("tolvan: loudness guard", 0) == 0) ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST_F(SmartTickTest, followMeKeepsTheFrontmostAudibleAppAndLowersTheOthers)
{
    startWith([](TolvanConfig& config) {
        config.smart.followMe = true;
        config.smart.followMeBackgroundPercent = 30;
    });
    frontmost = player;
    hear({{player, {true, false}}, {editor, {true, false}}, {"com.example.call", {true, true}}});
    EXPECT_EQ(runtime->followMeHero(), std::optional<std::string>(player));
    EXPECT_NEAR(runtime->engine().snapshot().smart.followMeBackgroundGain, 0.3, 1e-12);
    EXPECT_TRUE(tapped(player));
    EXPECT_TRUE(tapped(editor));
    EXPECT_FALSE(tapped("com.example.call")); // capturing: never lowered
    EXPECT_TRUE(runtime->engine().snapshot().smart.smartProtectedApps.contains("com.example.call"));
    EXPECT_TRUE(log.contains(std::string("tolvan: follow-me sees frontmost ") + player));
    EXPECT_TRUE(log.contains(std::string("tolvan: follow-me hero -> ") + player));

    // The front moves to a silent application: the previous hero holds.
    frontmost = "com.example.silent";
    tick();
    EXPECT_EQ(runtime->followMeHero(), std::optional<std::string>(player));
}

TEST_F(SmartTickTest, followMeAtFullBackgroundNeedsNoTap)
{
    startWith([](TolvanConfig& config) {
        config.smart.followMe = true;
        config.smart.followMeBackgroundPercent = 100;
    });
    frontmost = player;
    hear({{player, {true, false}}, {editor, {true, false}}});
    EXPECT_FALSE(tapped(player));
    EXPECT_FALSE(tapped(editor));
}

struct SoftMasterCase {
    const char* name;
    double percent;
    bool hardwareVolume;
    double gain;
    bool forced;
};

class SoftMasterTest : public SmartTickTest, public ::testing::WithParamInterface<SoftMasterCase> {};

TEST_P(SoftMasterTest, appliesASoftwareVolumeOnlyWithoutAHardwareOne)
{
    const auto& c = GetParam();
    startWith([&](TolvanConfig& config) { config.softMasterPercent = c.percent; });
    output(Transport::usb, "DAC", c.hardwareVolume);
    hear({{player, {true, false}}});
    EXPECT_NEAR(runtime->engine().snapshot().smart.softMasterGain, c.gain, 1e-12);
    EXPECT_EQ(tapped(player), c.forced);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoftMasterTest,
                         ::testing::Values(SoftMasterCase{"fullForcesNothing", 100, false, 1.0, false},
                                           SoftMasterCase{"halfWithoutHardwareVolume", 50, false, 0.5, true},
                                           SoftMasterCase{"halfWithHardwareVolume", 50, true, 1.0, false},
                                           // A stored level outside 0...100 is held to that range.
                                           SoftMasterCase{"aboveFullPlaysAtFull", 250, false, 1.0, false},
                                           SoftMasterCase{"belowZeroIsSilent", -5, false, 0.0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SmartTickTest, aManualDuckForcesEveryAudibleApp)
{
    startWith([](TolvanConfig&) {});
    onQueue([&] { runtime->engine().setManualDuckDB(-10); });
    hear({{player, {true, false}}});
    EXPECT_TRUE(tapped(player));
}

TEST_F(SmartTickTest, autoDuckLowersAudibleAppsWhileTheMicIsLive)
{
    startWith([](TolvanConfig& config) {
        config.smart.autoDuck = true;
        config.smart.autoDuckDepthDB = -15;
    });
    hear({{player, {true, false}}, {"com.example.zcall", {true, true}}, {"com.example.acall", {false, true}}});
    EXPECT_EQ(runtime->engine().snapshot().smart.autoDuckApps, (TolvanRuntime::BundleIDs{player}));
    EXPECT_EQ(runtime->engine().snapshot().smart.autoDuckDB, -15);
    EXPECT_EQ(runtime->lastAutoDuckCount(), 1);
    EXPECT_TRUE(tapped(player));
    EXPECT_TRUE(log.contains("tolvan: auto-duck ON, mic live in com.example.acall, com.example.zcall; easing 1 app(s)"));

    hear({{player, {true, false}}});
    EXPECT_TRUE(runtime->engine().snapshot().smart.autoDuckApps.empty());
    EXPECT_EQ(runtime->engine().snapshot().smart.autoDuckDB, 0);
    EXPECT_TRUE(log.contains("tolvan: auto-duck released, mic quiet"));
}

TEST_F(SmartTickTest, enabledRulesForceTheirAudibleDuckedAppsWithoutAMic)
{
    startWith([](TolvanConfig& config) {
        config.smart.autoDuck = true;
        config.duckRules = {AutoDuckRule("R1", "com.example.trigger", {player, "com.example.quiet"}, -9, 300, true),
                            AutoDuckRule("R2", "com.example.trigger", {editor}, -9, 300, false)};
    });
    hear({{player, {true, false}}, {editor, {true, false}}, {"com.example.trigger", {true, false}}});
    EXPECT_TRUE(runtime->engine().snapshot().smart.autoDuckApps.empty());
    EXPECT_TRUE(tapped(player));
    EXPECT_FALSE(tapped(editor)); // its rule is off
}

TEST_F(SmartTickTest, activeTriggersTapOnTheTapLifecycleQueueAndOnlyEligibleApplications)
{
    std::atomic<int> createdOnStateQueue{0};
    taps->duringCreate = [&](const std::string&) {
        if (runtime && runtime->serialQueue().isCurrent()) ++createdOnStateQueue;
    };
    AppAudioState quiet;
    quiet.id = "com.example.quiet";
    quiet.displayName = "Quiet";
    startWith([&](TolvanConfig& config) {
        config.smart.autoDuck = true;
        config.apps = {quiet};
        config.duckRules = {AutoDuckRule("R1", "com.example.trigger", {player, quiet.id}, -9, 300, true)};
    });
    // The ducked player plays; the ducked quiet one has processes but is silent.
    hear({{player, {true, false}}, {quiet.id, {false, false}}, {"com.example.trigger", {true, false}}});
    EXPECT_EQ(runtime->engine().tapWorkerState(player)->activeDuckTriggers,
              (std::set<std::string>{"com.example.trigger"}));
    EXPECT_TRUE(tapped(player));
    EXPECT_FALSE(tapped(quiet.id)); // not eligible: it does not play
    EXPECT_EQ(createdOnStateQueue, 0);
}

TEST_F(SmartTickTest, nothingHappensBeforeTheAudioSystemIsReady)
{
    TolvanConfig config;
    config.smart.loudnessGuard = true;
    writeConfig(config);
    start();
    output(Transport::bluetooth, "Buds");
    const int syncs = taps->stateSyncs;
    tick();
    EXPECT_FALSE(runtime->engine().snapshot().smart.loudnessGuardActive);
    EXPECT_EQ(taps->stateSyncs, syncs);
}

TEST_F(SmartTickTest, nudgesWithinSixtyMillisecondsMakeOneTick)
{
    startWith([](TolvanConfig&) {});
    const int syncs = taps->stateSyncs;
    for (int i = 0; i < 3; ++i) runtime->nudgeSmart();
    drain();
    time.advance(0.05, *runtime);
    EXPECT_EQ(taps->stateSyncs, syncs);
    time.advance(0.02, *runtime);
    EXPECT_EQ(taps->stateSyncs, syncs + 1);
}

} // namespace
} // namespace tolvan::test
