#include "EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <mutex>

#include <condition_variable>

#include <algorithm>

#include <functional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

const std::string blocked = "com.quorvanetlabs.tolvan";

std::shared_ptr<EngagementEngine> engineFor(const std::shared_ptr<FakeTaps>& taps, TolvanConfig config,
                                            bool autoReconcile = false)
{
    return EngagementEngine::create(std::move(config), taps, AutoDirectList{}, 48000.0, autoReconcile);
}

// ---- Which applications want a tap --------------------------------------------

struct DecisionCase {
    const char* name;
    std::function<void(AppAudioState&)> state;
    std::function<void(EngagementEngine&)> setup;
    bool wantsTap;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class EngagementDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(EngagementDecision, ReconcileCreatesExactlyTheWantedTaps)
{
    const DecisionCase& c = GetParam();
    auto taps = std::make_shared<FakeTaps>();
    TolvanConfig config = configWith({app(player, c.state)});
    config.hiddenAppIDs = {"com.example.hidden"};
    auto engine = engineFor(taps, config);
    if (c.setup) c.setup(*engine);
    engine->reconcile();
    EXPECT_EQ(engine->hasTap(player), c.wantsTap);
    EXPECT_EQ(taps->aliveIDs(), engine->engagedBundleIDs());
}

void nothing(AppAudioState&) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngagementDecision,
    ::testing::Values(
        DecisionCase{"untouched", nothing, {}, false},
        DecisionCase{"volume", [](AppAudioState& a) { a.volume = 0.5; }, {}, true},
        DecisionCase{"volumeWithinTolerance", [](AppAudioState& a) { a.volume = 0.99995; }, {}, false},
        DecisionCase{"muted", [](AppAudioState& a) { a.muted = true; }, {}, true},
        // Any timed mute engages, even one that has run out.
        DecisionCase{"timedMuteInThePast", [](AppAudioState& a) { a.timedMuteUntil = now() - 3600; }, {}, true},
        DecisionCase{"redirect", [](AppAudioState& a) { a.redirectUID = "dev-usb"; }, {}, true},
        DecisionCase{"perDeviceVolume", [](AppAudioState& a) { a.volumePerDevice = {{"dev", 0.7}}; }, {}, true},
        DecisionCase{"steadyVolume", [](AppAudioState& a) { a.steadyVolume = true; }, {}, true},
        DecisionCase{"controlAttached", [](AppAudioState& a) { a.controlAttached = true; }, {}, true},
        DecisionCase{"boost", [](AppAudioState& a) { a.chain.overdrive = kelmar::OverdriveSettings(2.0); }, {}, true},
        DecisionCase{"onlyBypassedSlots",
                     [](AppAudioState& a) { a.chain.slots = {pluginSlot("s", true)}; }, {}, false},
        DecisionCase{"directLockedWithMuteHold",
                     [](AppAudioState& a) {
                         a.directLocked = true;
                         a.muteWhileBypassed = true;
                     },
                     {}, true},
        DecisionCase{"directLockedButEngaged",
                     [](AppAudioState& a) {
                         a.directLocked = true;
                         a.volume = 0.3;
                         a.muted = true; // a plain mute is not held while direct-locked
                     },
                     {}, false},
        DecisionCase{"directLockedAndForced", [](AppAudioState& a) { a.directLocked = true; },
                     [](EngagementEngine& e) { e.setForceEngaged({player}, {}); }, false},
        DecisionCase{"forced", nothing, [](EngagementEngine& e) { e.setForceEngaged({player}, {}); }, true},
        DecisionCase{"outsideSoloEvenDirectLocked", [](AppAudioState& a) { a.directLocked = true; },
                     [](EngagementEngine& e) { e.setSoloApps({browser}); }, true},
        DecisionCase{"insideSolo", nothing, [](EngagementEngine& e) { e.setSoloApps({player}); }, false},
        DecisionCase{"hidden", [](AppAudioState& a) { a.id = "com.example.hidden"; }, {}, false},
        DecisionCase{"emptyEligibility", [](AppAudioState& a) { a.muted = true; },
                     [](EngagementEngine& e) { e.setCreationEligibility(EngagementEngine::BundleIDs{}); }, false},
        DecisionCase{"eligible", [](AppAudioState& a) { a.muted = true; },
                     [](EngagementEngine& e) { e.setCreationEligibility(EngagementEngine::BundleIDs{player}); },
                     true},
        DecisionCase{"stageMode", [](AppAudioState& a) { a.muted = true; },
                     [](EngagementEngine& e) { e.setStageMode(true); }, false},
        DecisionCase{"hardwareSuspended", [](AppAudioState& a) { a.muted = true; },
                     [](EngagementEngine& e) { e.setHardwareSuspended(true); }, false}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

TEST(EngagementEngine, NeverTapsAnApplicationThatMayNotBeCaptured)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, {});
    // updateApp does not sanitise; the decisions still refuse the tap.
    engine->updateApp(app(blocked, [](AppAudioState& a) { a.muted = true; }));
    engine->setForceEngaged({blocked}, {});
    engine->setSoloApps({player});
    EXPECT_FALSE(engine->hasTap(blocked));
    EXPECT_TRUE(EngagementEngine::isProtected(blocked));
    EXPECT_FALSE(EngagementEngine::isProtected(player));
}

// ---- Construction and sanitising -----------------------------------------------

TEST(EngagementEngine, ConstructionSanitisesTheConfiguration)
{
    TolvanConfig config = configWith({engagedApp(blocked), engagedApp(player)});
    AutoDuckRule onlyBlocked;
    onlyBlocked.id = "R1";
    onlyBlocked.triggerBundleID = browser;
    onlyBlocked.duckedBundleIDs = {blocked, "com.rogueamoeba.anything"};
    AutoDuckRule mixed = onlyBlocked;
    mixed.id = "R2";
    mixed.duckedBundleIDs = {"com.example.a", blocked, "com.example.b"};
    config.duckRules = {onlyBlocked, mixed};
    // A slot that is not a hosted plug-in, and a second slot with the same id.
    config.globalListening.enabled = true;
    config.globalListening.audioUnitSlots = {pluginSlot("g1"), pluginSlot("g1"),
                                             kelmar::EffectSlot("eq", kelmar::EffectKind::eq10, "", false, {})};

    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, config);
    const auto heldHeld = engine->config();
    const TolvanConfig& held = *heldHeld;
    ASSERT_EQ(held.apps.size(), 1u);
    EXPECT_EQ(held.apps[0].id, player);
    ASSERT_EQ(held.duckRules.size(), 2u);
    EXPECT_TRUE(held.duckRules[0].duckedBundleIDs.empty()); // the rule stays, empty
    EXPECT_EQ(held.duckRules[1].duckedBundleIDs, (std::vector<std::string>{"com.example.a", "com.example.b"}));
    ASSERT_EQ(held.globalListening.audioUnitSlots.size(), 1u);
    EXPECT_EQ(EngagementEngine::sanitized(held), held);
    EXPECT_TRUE(taps->calls.empty()); // no reconcile without autoReconcile
}

TEST(EngagementEngine, StageModeFromTheConfigurationHoldsFromTheStart)
{
    TolvanConfig config = configWith({engagedApp(player)});
    config.stageModePersisted = true;
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, config, true);
    EXPECT_TRUE(engine->stageMode());
    EXPECT_TRUE(taps->calls.empty());
    EXPECT_TRUE(engine->engagedBundleIDs().empty());
}

TEST(EngagementEngine, AutoReconcileAtConstructionCreatesWantedTaps)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player), app(browser)}), true);
    EXPECT_EQ(taps->calls, (std::vector<std::string>{"create " + player}));
    EXPECT_EQ(engine->engagedBundleIDs(), (std::vector<std::string>{player}));
}

// ---- Failures, recovery and the health log -------------------------------------

TEST(EngagementEngine, CreationFailureIsLoggedOncePerStreakAndRecoveryOnce)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player)}));
    std::vector<HealthEvent> seen;
    engine->onHealthEvent = [&](const HealthEvent& e) { seen.push_back(e); };

    taps->failing = {player};
    engine->reconcile();
    engine->reconcile();
    EXPECT_EQ(taps->calls, (std::vector<std::string>{"create " + player, "create " + player}));
    EXPECT_TRUE(engine->hasControlFailure(player));
    ASSERT_EQ(engine->healthLog().size(), 1u);
    EXPECT_EQ(engine->healthLog()[0].kind, "tap-failure");
    EXPECT_EQ(engine->healthLog()[0].detail, "could not create tap for com.example.player; staying direct");

    taps->failing.clear();
    engine->reconcile();
    EXPECT_TRUE(engine->hasTap(player));
    EXPECT_FALSE(engine->hasControlFailure(player));
    const auto log = engine->healthLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].kind, "tap-recovered");
    EXPECT_EQ(log[1].detail, "com.example.player is now controlled");
    EXPECT_EQ(seen, log); // the callback saw each event as it was logged
    EXPECT_EQ(log[0].id.size(), 36u);
    EXPECT_NE(log[0].id, log[1].id);
    EXPECT_NEAR(log[1].at, now(), 60.0);
}

TEST(EngagementEngine, FailingApplicationThatIsNoLongerWantedReportsNoControlFailure)
{
    auto taps = std::make_shared<FakeTaps>();
    taps->failing = {player};
    auto engine = engineFor(taps, configWith({engagedApp(player)}), true);
    ASSERT_TRUE(engine->hasControlFailure(player));
    engine->updateApp(app(player));
    EXPECT_FALSE(engine->hasControlFailure(player));
    engine->updateApp(engagedApp(player)); // wanted again, still failing
    EXPECT_TRUE(engine->hasControlFailure(player));
    EXPECT_EQ(kinds(engine->healthLog()), (std::vector<std::string>{"tap-failure"}));
}

// A fader step of an application that holds the tap it still wants asks
// for no reconcile: the pass would keep every tap as it is. Any other change
// (an output chosen by following a move, a mute) still asks for one, since
// the pass also hands held streams over.
TEST(EngagementEngine, AFaderStepThatLeavesAHeldTapWantedAsksForNoReconcile)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player)}), true);
    ASSERT_TRUE(engine->hasTap(player));
    int passes = 0;
    engine->reconciliationScheduler = [&] { ++passes; };
    engine->updateAppLevel(app(player, [](AppAudioState& a) { a.volume = 0.3; }));
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(engine->config()->app(player)->volume, 0.3);
    engine->updateAppLevel(engagedApp(browser)); // wants a tap it does not hold
    EXPECT_EQ(passes, 1);
    engine->updateApp(app(player, [](AppAudioState& a) { a.redirectUID = "headphones"; a.volume = 0.3; }));
    EXPECT_EQ(passes, 2);
    engine->updateAppLevel(app(player)); // at rest: its tap goes
    EXPECT_EQ(passes, 3);
}

// A fader step stores its record without copying every other one: in place
// while nobody holds the configuration, and beside it while somebody does,
// who goes on reading the configuration as it was.
TEST(EngagementEngine, AFaderStepChangesTheConfigurationInPlaceOnlyWhileNobodyHoldsIt)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player), app(browser)}), true);
    const TolvanConfig* unheld = engine->config().get();
    engine->updateAppLevel(app(player, [](AppAudioState& a) { a.volume = 0.3; }));
    EXPECT_EQ(engine->config().get(), unheld);
    EXPECT_EQ(engine->config()->app(player)->volume, 0.3);

    const auto held = engine->config();
    engine->updateAppLevel(app(player, [](AppAudioState& a) { a.volume = 0.2; }));
    EXPECT_EQ(held->app(player)->volume, 0.3);
    EXPECT_NE(engine->config().get(), held.get());
    EXPECT_EQ(engine->config()->app(player)->volume, 0.2);
    EXPECT_EQ(engine->config()->apps.size(), 2u);
}

TEST(EngagementEngine, HealthLogKeepsTheNewest200Events)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, {});
    for (int i = 0; i < 201; ++i) engine->autoRevert("com.example.app" + std::to_string(i), "test");
    const auto log = engine->healthLog();
    ASSERT_EQ(log.size(), 200u);
    EXPECT_EQ(log.front().detail, "com.example.app1 reverted to direct: test");
    EXPECT_EQ(log.back().detail, "com.example.app200 reverted to direct: test");
}

// ---- Releases ------------------------------------------------------------------

TEST(EngagementEngine, ReleasesTapsThatAreNoLongerWantedWithoutLogging)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player), engagedApp(browser)}), true);
    ASSERT_EQ(engine->engagedBundleIDs().size(), 2u);
    taps->takeCalls();

    engine->updateApp(app(player)); // back at rest
    // Taps are made in the pass's order (ascending): the browser's is #1.
    EXPECT_EQ(taps->takeCalls(), (std::vector<std::string>{"destroy " + player + "#2"}));

    // Removed from the configuration altogether: an orphan, released.
    engine->setConfigWithoutReconcile(TolvanConfig{});
    engine->reconcile();
    EXPECT_EQ(taps->takeCalls(), (std::vector<std::string>{"destroy " + browser + "#1"}));
    EXPECT_TRUE(engine->engagedBundleIDs().empty());
    EXPECT_TRUE(taps->aliveIDs().empty());
    EXPECT_TRUE(engine->healthLog().empty());
}

TEST(EngagementEngine, EmptyEligibilityReleasesHeldTaps)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player)}), true);
    engine->setCreationEligibility(EngagementEngine::BundleIDs{});
    EXPECT_TRUE(engine->hasTap(player)); // no reconcile of its own
    engine->reconcile();
    EXPECT_FALSE(engine->hasTap(player));
    engine->setCreationEligibility(std::nullopt);
    engine->reconcile();
    EXPECT_TRUE(engine->hasTap(player));
}

// ---- Commit re-checks -----------------------------------------------------------

TEST(EngagementEngine, HandleArrivingWhenNoLongerWantedIsDestroyedAtOnce)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player)}));
    // While the provider works, the application stops being wanted.
    taps->duringCreate = [&](const std::string&) {
        taps->duringCreate = nullptr;
        engine->setConfigWithoutReconcile(configWith({app(player)}));
    };
    engine->reconcile();
    EXPECT_EQ(taps->calls, (std::vector<std::string>{"create " + player, "destroy " + player + "#1"}));
    EXPECT_FALSE(engine->hasTap(player));
    EXPECT_TRUE(engine->healthLog().empty());
}

TEST(EngagementEngine, SecondHandleForAnApplicationIsDestroyedNotStored)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = engineFor(taps, configWith({engagedApp(player)}));
    // A nested reconcile stores a tap while the outer one waits for its own.
    taps->duringCreate = [&](const std::string&) {
        taps->duringCreate = nullptr;
        engine->reconcile();
    };
    engine->reconcile();
    EXPECT_EQ(taps->calls,
              (std::vector<std::string>{"create " + player, "create " + player, "destroy " + player + "#2"}));
    EXPECT_EQ(taps->aliveIDs(), (std::vector<std::string>{player}));
}

TEST(EngagementEngine, SweepReleasesTapsStoredForApplicationsThePassDidNotKnow)
{
    auto taps = std::make_shared<FakeTaps>();
    TolvanConfig config = configWith({engagedApp(player)});
    AutoDuckRule duck;
    duck.id = "R";
    duck.triggerBundleID = "com.example.call";
    duck.duckedBundleIDs = {browser};
    config.duckRules = {duck};
    auto engine = engineFor(taps, config);
    engine->reconciliationScheduler = [] {}; // only the explicit pass below runs
    // While the pass creates the player's tap, the browser joins the
    // configuration, its Auto-Duck trigger becomes active and a second pass
    // (as from another thread) gives it a tap.
    taps->duringCreate = [&](const std::string& id) {
        if (id != player) return;
        taps->duringCreate = nullptr;
        engine->mutateConfig([&](TolvanConfig& c) { c.apps.push_back(app(browser)); });
        engine->setActiveTriggers({"com.example.call"});
        engine->reconcile();
    };
    engine->reconcile();
    const auto& calls = taps->calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), "create " + player);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create " + browser), 1);
    EXPECT_EQ(calls.back(), "destroy " + browser + "#1"); // the first pass's sweep
    EXPECT_EQ(engine->engagedBundleIDs(), (std::vector<std::string>{player}));
    EXPECT_EQ(taps->aliveIDs(), engine->engagedBundleIDs());
}

// A provider whose taps are made independently: each creation waits until
// all four have started, so only an engine that creates them together gets
// any (one after the other, the first would wait out its time).
class ConcurrentTaps : public TapProviding {
public:
    std::size_t concurrentCreations() const override { return 4; }
    TapHandle createTap(const std::string& bundleID) override
    {
        std::unique_lock guard(lock_);
        ++started_;
        arrived_.notify_all();
        if (!arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return started_ >= 4; })) return nullptr;
        return std::make_shared<FakeTap>(bundleID, started_);
    }
    void destroyTap(const TapHandle&) override {}

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    int started_ = 0;
};

TEST(EngagementCreation, CreatesTapsTogetherWhereTheProviderAllows)
{
    std::vector<AppAudioState> apps;
    for (int i = 0; i < 4; ++i) apps.push_back(engagedApp("com.example.app" + std::to_string(i)));
    auto engine = EngagementEngine::create(configWith(apps), std::make_shared<ConcurrentTaps>(), AutoDirectList{},
                                           48000.0, false);
    engine->reconcile();
    EXPECT_EQ(engine->engagedBundleIDs().size(), 4u);
}

} // namespace
