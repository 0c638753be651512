// Start-up of the runtime: what it loads, logs and saves, and how the
// callbacks it installs behave.

#include "RuntimeFixture.hpp"

#include "TolvanCore/TolvanTapSafety.hpp"

#include "Support/FileIO.hpp"

namespace tolvan::test {
namespace {

TEST_F(RuntimeTest, startsWithFirstRunDefaultsWhenThereIsNoConfiguration)
{
    start();
    EXPECT_EQ(*runtime->engine().config(), EngagementEngine::sanitized(TolvanConfig::firstRunDefaults()));
    EXPECT_FALSE(log.contains("tolvan: repaired protected-host entries in persisted config"));
}

TEST_F(RuntimeTest, confirmsTheSystemOutputFoundAtStart)
{
    defaultOutput = "speakers";
    start();
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "speakers");
    EXPECT_TRUE(log.contains("tolvan: confirmed system output  -> speakers"));
}

TEST_F(RuntimeTest, withoutADefaultOutputNothingIsConfirmed)
{
    defaultOutput.reset();
    start();
    EXPECT_EQ(runtime->engine().snapshot().defaultOutputUID, "");
    for (const auto& line : log.messages()) EXPECT_NE(line.rfind("tolvan: confirmed system output ", 0), 0u) << line;
}

TEST_F(RuntimeTest, logsStageModeRestoredFromTheSavedConfiguration)
{
    TolvanConfig config;
    config.stageModePersisted = true;
    writeConfig(config);
    start();
    EXPECT_TRUE(runtime->engine().stageMode());
    EXPECT_TRUE(log.contains("tolvan: stage mode restored from persisted state"));
}

TEST_F(RuntimeTest, savesOnceAfterRepairingProtectedEntries)
{
    ASSERT_FALSE(TolvanTapSafety::blockedBundleIDs().empty());
    const std::string blocked = *TolvanTapSafety::blockedBundleIDs().begin();
    TolvanConfig config;
    config.apps = {engagedApp(player), engagedApp(blocked)};
    writeConfig(config);

    start();
    drain();
    const TolvanConfig saved = savedConfig();
    EXPECT_FALSE(saved.app(blocked).has_value());
    EXPECT_TRUE(saved.app(player).has_value());
    EXPECT_EQ(log.count("tolvan: repaired protected-host entries in persisted config"), 1u);
}

TEST_F(RuntimeTest, aCleanConfigurationIsNotRewrittenAtStart)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    const std::string before = kelmar::FileIO::readFile(store->configURL());
    start();
    drain();
    EXPECT_EQ(kelmar::FileIO::readFile(store->configURL()), before);
    EXPECT_FALSE(log.contains("tolvan: repaired protected-host entries in persisted config"));
}

TEST_F(RuntimeTest, createsNoTapUntilAnEligibilityNamesTheApplication)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    EXPECT_TRUE(taps->created.empty());

    discover({{player, {false, false}}});
    EXPECT_EQ(taps->createdCount(player), 1u);
    EXPECT_TRUE(runtime->engine().hasTap(player));
}

TEST_F(RuntimeTest, aFailedWorkerLosesItsTapAndIsReconciledAgain)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    discover({{player, {true, false}}});
    const TapHandle first = taps->liveTap(player);
    ASSERT_NE(first, nullptr);

    taps->onTapFailure(player, "worker exited", first);
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u); // released, then made again by the reconcile
    EXPECT_NE(taps->liveTap(player), first);
    EXPECT_GE(taps->stateSyncs, 1); // persisted
}

// The health line of a worker that ended says what became of its
// application's sound and where: held silent (a muted one, or one to be
// taken under control again, whose new worker plays it where the old one
// did), or back on its device when it is to be controlled no more.
TEST_F(RuntimeTest, aWorkerThatEndsIsToldWithWhatBecomesOfItsApplicationsSound)
{
    struct Case {
        const char* name;
        bool muted;
        bool stillWanted;
        const char* said;
    };
    const Case cases[] = {
        {"muted", true, true, "held silent while muted until a new helper takes over"},
        {"turned down", false, true, "held silent until a new helper plays it on Desk"},
        {"no longer to be controlled", false, false, "direct audio restored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppAudioState app = engagedApp(player);
        app.muted = c.muted;
        TolvanConfig config;
        config.apps = {app};
        writeConfig(config);
        start();
        warmUp();
        discover({{player, {true, false}}});
        onQueue([&] {
            HardwareSnapshot snapshot;
            snapshot.defaultOutputUID = "speakers";
            snapshot.deviceUIDs = {"speakers", "desk"};
            DeviceLiveStatus desk;
            desk.id = "desk";
            desk.name = "Desk";
            snapshot.devices = {desk};
            runtime->hardwareCache().apply(snapshot);
        });
        {
            const std::lock_guard guard(taps->lock);
            taps->facts[player] = {true, "speakers", "desk", time.now, time.now, time.now};
        }
        const TapHandle tap = taps->liveTap(player);
        ASSERT_NE(tap, nullptr);
        if (!c.stillWanted) onQueue([&] { runtime->engine().setCreationEligibility(TolvanRuntime::BundleIDs{}); });

        taps->onTapFailure(player, "isolated tap helper exited (status 11)", tap);
        drain();
        std::vector<std::string> released;
        for (const auto& event : runtime->engine().healthLog())
            if (event.kind == "tap-released") released.push_back(event.detail);
        EXPECT_EQ(released, std::vector<std::string>{std::string(player)
                                + " released: isolated tap helper exited (status 11); " + c.said});

        drain();
        runtime.reset();
        taps = std::make_shared<FakeTapHost>();
    }
}

TEST_F(RuntimeTest, aFailureOfAnAlreadyReplacedTapLeavesTheCurrentOneAlone)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    discover({{player, {true, false}}});
    const TapHandle current = taps->liveTap(player);
    const auto stale = std::make_shared<FakeTapHost::Tap>(player);

    taps->onTapFailure(player, "old worker exited", stale);
    drain();
    EXPECT_EQ(taps->liveTap(player), current);
    EXPECT_EQ(taps->createdCount(player), 1u);
}

struct SlotFailureCase {
    const char* name;
    bool reportedByWorker;
    const char* slotID;
    const char* expectedLine; // nullptr: no line from the runtime
};

class SlotFailureTest : public RuntimeTest, public ::testing::WithParamInterface<SlotFailureCase> {};

TEST_P(SlotFailureTest, revertsTheSlotAndLabelsItsOwner)
{
    const auto& c = GetParam();
    TolvanConfig config;
    AppAudioState app = engagedApp(player, "Player");
    app.chain.slots.emplace_back("app-au", kelmar::EffectKind::audioUnit, "", false, std::vector<std::uint8_t>{},
                                 kelmar::AUComponentKey{1, 2, 3, "Delay", "Maker"}, std::vector<std::uint8_t>{});
    config.apps = {app};
    writeConfig(config);
    start();

    if (c.reportedByWorker)
        taps->onAUSlotFailure(c.slotID, "render error -1");
    else
        runtime->auSlots().onFailure(c.slotID, "render error -1");
    drain();

    std::size_t lines = 0;
    for (const auto& line : log.messages())
        if (line.rfind("tolvan: plug-in failure on ", 0) == 0) ++lines;
    if (c.expectedLine) {
        EXPECT_TRUE(log.contains(c.expectedLine));
        EXPECT_EQ(lines, 1u);
    } else {
        EXPECT_EQ(lines, 0u);
    }
    if (std::string(c.slotID) == "app-au") {
        const auto stored = runtime->engine().config()->app(player);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->chain.slots.front().bypassed);
        EXPECT_TRUE(savedConfig().app(player)->chain.slots.front().bypassed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SlotFailureTest,
    ::testing::Values(SlotFailureCase{"application", false, "app-au", "tolvan: plug-in failure on Player: render error -1"},
                      SlotFailureCase{"unknown", false, "nowhere", "tolvan: plug-in failure on system output: render error -1"},
                      SlotFailureCase{"worker", true, "app-au", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, callbacksAnswerNeutrallyOnceTheRuntimeIsGone)
{
    start();
    drain();
    runtime.reset();
    EXPECT_EQ(taps->routeFor(player), "");
    EXPECT_FALSE(taps->workerStateFor(player).has_value());
    taps->onTapFailure(player, "late", nullptr); // must not crash
    taps->onAUSlotFailure("slot", "late");
}

} // namespace
} // namespace tolvan::test
