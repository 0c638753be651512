#include "EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

const std::string editor = "com.example.editor";

std::shared_ptr<EngagementEngine> reconcilingEngineFor(const std::shared_ptr<FakeTaps>& taps, TolvanConfig config)
{
    return EngagementEngine::create(std::move(config), taps, AutoDirectList{}, 48000.0, true);
}

WorkspaceLane lane(const std::string& appID, const std::string& device, bool locked = true)
{
    return WorkspaceLane{"L-" + appID, appID, device, locked};
}

// ---- Smart-feature inputs ---------------------------------------------------------

TEST(SmartInputs, BackgroundGainAndCeilingAreKeptInRange)
{
    auto engine = reconcilingEngineFor(std::make_shared<FakeTaps>(), {});
    struct Case {
        double in;
        double stored;
    };
    for (const Case c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{0.35, 0.35}, Case{NAN, 0.0}}) {
        engine->setFollowMe(player, c.in);
        EXPECT_EQ(engine->snapshot().smart.followMeBackgroundGain, c.stored) << c.in;
    }
    EXPECT_EQ(engine->snapshot().smart.followMeHero, player);

    struct Guard {
        bool active;
        double dbfs;
        double linear;
    };
    for (const Guard g : {Guard{true, -6, std::pow(10.0, -6.0 / 20.0)}, Guard{true, 3, 1.0}, Guard{true, -120, 0.0},
                          Guard{true, -200, 0.0}, Guard{false, -6, 1.0}}) {
        engine->setLoudnessGuard(g.active, g.dbfs);
        EXPECT_DOUBLE_EQ(engine->snapshot().smart.loudnessCeilingLinear, g.linear) << g.dbfs;
        EXPECT_EQ(engine->snapshot().smart.loudnessGuardActive, g.active);
    }

    engine->setSoftMasterGain(-0.5); // no clamp
    engine->setManualDuckDB(6);
    engine->setAutoDuck({browser}, -12);
    EXPECT_EQ(engine->snapshot().smart.softMasterGain, -0.5);
    EXPECT_EQ(engine->snapshot().smart.manualDuckDB, 6);
    EXPECT_EQ(engine->snapshot().smart.autoDuckDB, -12);
    EXPECT_EQ(engine->snapshot().smart.autoDuckApps, (EngagementEngine::BundleIDs{browser}));
}

// ---- Default output -----------------------------------------------------------------

TEST(DefaultOutput, ReportsApplicationsWhoseEffectiveVolumeChanges)
{
    TolvanConfig config = configWith({
        app(player, [](AppAudioState& a) { a.volumePerDevice = {{"A", 0.3}, {"B", 0.8}}; }),
        app(browser, [](AppAudioState& a) {
            a.redirectUID = "C";
            a.volumePerDevice = {{"A", 0.3}, {"B", 0.8}};
        }),
        app(editor, [](AppAudioState& a) { a.volume = 0.6; }),
        app(call, [](AppAudioState& a) { a.volumePerDevice = {{"A", 0.5}, {"B", 0.50005}}; }),
    });
    auto taps = std::make_shared<FakeTaps>();
    auto engine = reconcilingEngineFor(taps, config);
    int reconciles = 0;
    engine->reconciliationScheduler = [&] { ++reconciles; };

    engine->defaultOutputChanged("A", false);
    EXPECT_EQ(engine->snapshot().defaultOutputUID, "A");
    EXPECT_EQ(engine->defaultOutputChanged("B", true), (std::vector<std::string>{player}));
    EXPECT_EQ(reconciles, 1);
    EXPECT_TRUE(engine->defaultOutputChanged("B", false).empty());

    EXPECT_DOUBLE_EQ(engine->effectiveVolume(config.apps[0]), 0.8);
    EXPECT_DOUBLE_EQ(engine->effectiveVolume(config.apps[1]), 1.0); // its redirect has no entry
    EXPECT_DOUBLE_EQ(engine->effectiveVolume(config.apps[2]), 0.6);
}

// ---- Routes ------------------------------------------------------------------------------

TEST(Routes, LockedLanesWinOverRedirectsAndHiddenApplicationsFollowTheDefault)
{
    TolvanConfig config = configWith({
        app(player, [](AppAudioState& a) { a.redirectUID = "usb"; }),
        app(browser, [](AppAudioState& a) { a.redirectUID = "usb"; }),
        app(hidden, [](AppAudioState& a) { a.redirectUID = "usb"; }),
    });
    config.hiddenAppIDs = {hidden};
    config.lanes = {lane(browser, "hdmi", false), lane(browser, "speakers")};
    auto engine = reconcilingEngineFor(std::make_shared<FakeTaps>(), config);
    EXPECT_EQ(engine->routeFor(player), "usb");
    EXPECT_EQ(engine->routeFor(browser), "speakers");
    EXPECT_EQ(engine->routeFor(hidden), "");
    EXPECT_EQ(engine->routeFor("com.example.unknown"), "");
}

TEST(Routes, EngagedApplicationsOnTheDefaultOrOnAMissingDevice)
{
    TolvanConfig config = configWith({
        engagedApp(player),
        app(browser, [](AppAudioState& a) { a.redirectUID = "usb"; }),
        app(editor, [](AppAudioState& a) { a.redirectUID = "gone"; }),
        app(call), // not engaged
    });
    auto engine = reconcilingEngineFor(std::make_shared<FakeTaps>(), config);
    const auto exists = [](const std::string& uid) { return uid == "usb"; };
    EXPECT_EQ(engine->bundleIDsUsingDefaultOutput(exists), (std::vector<std::string>{editor, player}));
}

TEST(Routes, LockedLanesReserveTheirDevice)
{
    TolvanConfig config = configWith({app(player, [](AppAudioState& a) { a.redirectUID = "usb"; })});
    config.hiddenAppIDs = {hidden};
    config.lanes = {lane(hidden, "tv"), lane(browser, "desk"), lane(editor, "desk"), lane(player, "phones"),
                    lane(call, "spare", false)};
    auto engine = reconcilingEngineFor(std::make_shared<FakeTaps>(), config);

    // Refused at the first lane that objects: one event.
    EXPECT_EQ(engine->validateRedirect(player, "desk"), "usb");
    EXPECT_EQ(engine->validateRedirect("com.example.new", "desk"), "");
    const auto log = engine->healthLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, "lane-protect");
    EXPECT_EQ(log[0].detail, "com.example.player kept out of locked lane on desk");

    EXPECT_EQ(engine->validateRedirect(player, "phones"), "phones"); // its own lane
    EXPECT_EQ(engine->validateRedirect(player, "tv"), "tv");         // a hidden application's lane
    EXPECT_EQ(engine->validateRedirect(player, "spare"), "spare");   // an unlocked lane
    EXPECT_EQ(engine->healthLog().size(), 2u);

    EXPECT_EQ(engine->deviceReconnected("desk"), (std::vector<std::string>{browser, editor}));
    EXPECT_TRUE(engine->deviceReconnected("tv").empty());
    EXPECT_TRUE(engine->deviceReconnected("spare").empty());
}

// ---- Auto-Duck triggers ------------------------------------------------------------------------

TolvanConfig duckConfig()
{
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = call;
    rule.duckedBundleIDs = {player, browser, editor, hidden, "com.quorvanetlabs.tolvan", "com.example.unknown"};
    rule.duckDB = -12;
    TolvanConfig config = configWith({app(player), engagedApp(browser),
                                      app(editor, [](AppAudioState& a) { a.directLocked = true; }), app(hidden),
                                      app(call)});
    config.hiddenAppIDs = {hidden};
    config.duckRules = {rule};
    return config;
}

TEST(AutoDuckTriggers, AskForAReconcileThatTapsTheOtherwiseDirectDuckedApplications)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = reconcilingEngineFor(taps, duckConfig());
    int reconciles = 0;
    engine->reconciliationScheduler = [&] { ++reconciles; };
    taps->takeCalls();
    engine->setActiveTriggers({call});
    // Nothing is created on the caller's thread: a reconcile is asked for.
    EXPECT_TRUE(taps->calls.empty());
    EXPECT_EQ(reconciles, 1);
    engine->setActiveTriggers({call});
    EXPECT_EQ(reconciles, 1); // unchanged triggers ask for nothing

    engine->reconcile();
    // Only the configured, visible, capturable, unengaged, unlocked one.
    EXPECT_EQ(taps->takeCalls(), (std::vector<std::string>{"create " + player}));
    EXPECT_TRUE(engine->hasTap(player));

    EXPECT_EQ(engine->tapWorkerState(player)->activeDuckTriggers, (std::set<std::string>{call}));

    // The tap stays while the trigger is active, and goes with it.
    engine->reconcile();
    EXPECT_TRUE(engine->hasTap(player));
    engine->setActiveTriggers({});
    EXPECT_EQ(reconciles, 2);
    engine->reconcile();
    EXPECT_FALSE(engine->hasTap(player));
    EXPECT_EQ(taps->aliveIDs(), engine->engagedBundleIDs());
}

TEST(AutoDuckTriggers, HiddenTriggersAreIgnoredAndStageModeCreatesNothing)
{
    TolvanConfig config = duckConfig();
    config.duckRules[0].triggerBundleID = hidden;
    auto taps = std::make_shared<FakeTaps>();
    auto engine = reconcilingEngineFor(taps, config);
    taps->takeCalls();
    engine->setActiveTriggers({hidden});
    engine->reconcile();
    EXPECT_TRUE(taps->calls.empty());
    EXPECT_TRUE(engine->tapWorkerState(player)->activeDuckTriggers.empty());

    auto staged = reconcilingEngineFor(taps, duckConfig());
    staged->setStageMode(true);
    taps->takeCalls();
    staged->setActiveTriggers({call});
    staged->reconcile();
    EXPECT_TRUE(taps->calls.empty());
    EXPECT_EQ(staged->tapWorkerState(player)->activeDuckTriggers, (std::set<std::string>{call}));
}

TEST(AutoDuckTriggers, TheirTapsHonourTheCreationEligibility)
{
    auto taps = std::make_shared<FakeTaps>();
    auto engine = reconcilingEngineFor(taps, duckConfig());
    engine->reconciliationScheduler = [] {};
    engine->setCreationEligibility(EngagementEngine::BundleIDs{browser});
    taps->takeCalls();
    engine->setActiveTriggers({call});
    engine->reconcile();
    EXPECT_FALSE(engine->hasTap(player));

    engine->setCreationEligibility(EngagementEngine::BundleIDs{browser, player});
    engine->reconcile();
    EXPECT_TRUE(engine->hasTap(player));
}

} // namespace
