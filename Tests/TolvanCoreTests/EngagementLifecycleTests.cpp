#include "EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

struct Fixture {
    std::shared_ptr<FakeTaps> taps = std::make_shared<FakeTaps>();
    std::shared_ptr<EngagementEngine> engine;
    int reconcileRequests = 0;

    // With `countReconciles`, requests are counted and not run.
    explicit Fixture(TolvanConfig config, bool countReconciles = false)
    {
        engine = EngagementEngine::create(std::move(config), taps, AutoDirectList{}, 48000.0, true);
        if (countReconciles) engine->reconciliationScheduler = [this] { ++reconcileRequests; };
        taps->takeCalls();
    }
    std::vector<std::string> lastDetails() const
    {
        std::vector<std::string> out;
        for (const auto& e : engine->healthLog()) out.push_back(e.kind + ": " + e.detail);
        return out;
    }
};

// ---- Refresh --------------------------------------------------------------------

TEST(TapRefresh, MakesTheNewTapBeforeRetiringTheOld)
{
    Fixture f(configWith({engagedApp(player)}), true);
    f.engine->performTapRefresh(player);
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"create " + player, "retire " + player + "#1"}));
    EXPECT_TRUE(f.engine->hasTap(player));
    EXPECT_EQ(f.taps->aliveIDs(), (std::vector<std::string>{player}));
    EXPECT_EQ(f.reconcileRequests, 1);
}

TEST(TapRefresh, FailedCreationLosesTheOldTapWithoutMarkingAFailure)
{
    Fixture f(configWith({engagedApp(player)}), true);
    f.taps->failing = {player};
    f.engine->performTapRefresh(player);
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"create " + player, "destroy " + player + "#1"}));
    EXPECT_FALSE(f.engine->hasTap(player));
    EXPECT_FALSE(f.engine->hasControlFailure(player));
    EXPECT_EQ(f.reconcileRequests, 1);
    EXPECT_TRUE(f.engine->healthLog().empty());
}

TEST(TapRefresh, WithoutAWantedTapOnlyAsksForAReconcile)
{
    Fixture f(configWith({app(player)}), true);
    f.engine->performTapRefresh(player);
    f.engine->performTapRefresh("com.example.unknown");
    EXPECT_TRUE(f.taps->calls.empty());
    EXPECT_EQ(f.reconcileRequests, 2);
}

TEST(TapRefresh, ReleasedWhileCreatingDestroysTheNewHandle)
{
    Fixture f(configWith({engagedApp(player)}), true);
    f.taps->duringCreate = [&](const std::string&) {
        f.taps->duringCreate = nullptr;
        f.engine->releaseTap(player, "worker exited");
    };
    f.engine->performTapRefresh(player);
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"create " + player, "destroy " + player + "#1",
                                                       "destroy " + player + "#2"}));
    EXPECT_FALSE(f.engine->hasTap(player));
}

TEST(TapRefresh, ListsAreDeduplicatedAndTreatedInAscendingOrder)
{
    Fixture f(configWith({}));
    std::vector<std::string> scheduled;
    f.engine->refreshScheduler = [&](const std::string& id) { scheduled.push_back(id); };
    f.engine->refreshTaps({"c", "a", "b", "a"});
    EXPECT_EQ(scheduled, (std::vector<std::string>{"a", "b", "c"}));
    f.engine->refreshTap("z");
    EXPECT_EQ(scheduled.back(), "z");
    EXPECT_TRUE(f.taps->calls.empty());
}

// ---- Release and revert ------------------------------------------------------------

TEST(TapRelease, ReleasesOnlyTheExpectedHandle)
{
    Fixture f(configWith({engagedApp(player)}), true);
    f.engine->performTapRefresh(player); // #1 replaced by #2
    f.taps->takeCalls();
    const auto stale = std::make_shared<FakeTap>(player, 1);

    // A late report from the replaced worker cannot drop its successor.
    f.engine->releaseTap(player, "worker exited", stale);
    EXPECT_TRUE(f.engine->hasTap(player));
    EXPECT_TRUE(f.taps->calls.empty());
    EXPECT_TRUE(f.engine->healthLog().empty());

    f.engine->releaseTap(player, "worker exited");
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"destroy " + player + "#2"}));
    EXPECT_EQ(f.lastDetails(), (std::vector<std::string>{"tap-released: com.example.player released: worker exited"}));

    f.engine->releaseTap(player, "again"); // nothing stored: nothing logged
    EXPECT_EQ(f.engine->healthLog().size(), 1u);
    EXPECT_EQ(f.reconcileRequests, 1); // from the refresh only
}

TEST(AutoRevert, ResetsTheControlsAndKeepsTheRest)
{
    AppAudioState stored = app(player, [](AppAudioState& a) {
        a.volume = 0.4;
        a.muted = true;
        a.chain.overdrive = kelmar::OverdriveSettings(2.0);
        a.redirectUID = "dev-usb";
        a.timedMuteUntil = now() + 60;
        a.volumePerDevice = {{"dev-usb", 0.2}};
        a.favorite = true;
        a.steadyVolume = true;
    });
    Fixture f(configWith({stored}), true);
    ASSERT_TRUE(f.engine->hasTap(player));
    f.engine->autoRevert(player, "stuck");

    AppAudioState expected = stored;
    expected.volume = 1.0;
    expected.muted = false;
    expected.chain = kelmar::ChainSettings::empty();
    expected.redirectUID.clear();
    expected.timedMuteUntil.reset();
    expected.volumePerDevice.clear();
    EXPECT_EQ(f.engine->config()->app(player), expected);
    EXPECT_FALSE(f.engine->hasTap(player));
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"destroy " + player + "#1"}));
    EXPECT_EQ(f.lastDetails(), (std::vector<std::string>{"auto-revert: com.example.player reverted to direct: stuck"}));
    EXPECT_EQ(f.reconcileRequests, 0);

    f.engine->autoRevert("com.example.unknown", "gone");
    EXPECT_EQ(f.engine->healthLog().size(), 2u);
    EXPECT_EQ(f.engine->config()->apps.size(), 1u);
}

TEST(AutoRevertAUSlot, BypassesTheFirstUseAndNamesItsOwner)
{
    TolvanConfig config = configWith({app(player, [](AppAudioState& a) {
        a.displayName = "Player";
        a.chain.slots = {pluginSlot("shared"), pluginSlot("own")};
    })});
    config.systemRows.systemChain.slots = {pluginSlot("system")};
    config.globalListening = kelmar::GlobalListeningSettings(true, {}, {}, {pluginSlot("shared"), pluginSlot("glob")});
    Fixture f(config, true);

    f.engine->autoRevertAUSlot("shared", "crashed");
    TolvanConfig now = *f.engine->config();
    EXPECT_TRUE(now.apps[0].chain.slots[0].bypassed);
    EXPECT_FALSE(now.apps[0].chain.slots[1].bypassed);
    EXPECT_FALSE(now.globalListening.audioUnitSlots[0].bypassed); // only the first use
    EXPECT_EQ(f.reconcileRequests, 1);

    f.engine->autoRevertAUSlot("system", "hung");
    EXPECT_TRUE(f.engine->config()->systemRows.systemChain.slots[0].bypassed);
    EXPECT_EQ(f.reconcileRequests, 1); // not for the system output

    f.engine->autoRevertAUSlot("glob", "crashed");
    EXPECT_TRUE(f.engine->config()->globalListening.audioUnitSlots[1].bypassed);
    EXPECT_EQ(f.reconcileRequests, 2);

    f.engine->autoRevertAUSlot("nowhere", "crashed");
    EXPECT_EQ(f.reconcileRequests, 2);
    EXPECT_EQ(f.lastDetails(), (std::vector<std::string>{"au-crash: Player: crashed", "au-crash: system output: hung",
                                                         "au-crash: global listening: crashed"}));
}

// ---- Shutdown and hardware -----------------------------------------------------------

TEST(Shutdown, ReleasesEveryTapInOneCallAndWantsNoneAfterwards)
{
    Fixture f(configWith({engagedApp(player), engagedApp(browser)}));
    f.taps->failing = {"com.example.failing"};
    f.engine->updateApp(engagedApp("com.example.failing"));
    f.taps->takeCalls();

    f.engine->releaseAllTapsForShutdown();
    EXPECT_EQ(f.taps->takeCalls(),
              (std::vector<std::string>{"destroyTaps " + browser + "#1 " + player + "#2"}));
    EXPECT_FALSE(f.engine->hasControlFailure("com.example.failing"));

    f.engine->reconcile();
    f.engine->releaseAllTapsForShutdown();
    EXPECT_EQ(f.taps->takeCalls(), (std::vector<std::string>{"destroyTaps"})); // an empty list, still passed
    const auto details = f.lastDetails();
    ASSERT_GE(details.size(), 2u);
    EXPECT_EQ(details[details.size() - 2], "shutdown: released 2 tap(s); audio returns to the OS");
    EXPECT_EQ(details.back(), "shutdown: no taps to release");
    EXPECT_TRUE(f.engine->engagedBundleIDs().empty());
}

// A stopping program makes no tap, neither for an application wanted since
// nor in place of one it has (a refresh that cannot make the new tap would
// lose the old one), and tells its provider to start nothing; the taps it
// has stay for the stop to let go or leave, and nothing counts as failed.
TEST(Shutdown, AStopMakesNoTapAndKeepsThoseItHas)
{
    Fixture f(configWith({engagedApp(player)}));
    f.engine->stopMakingTaps();
    EXPECT_EQ(f.taps->takeCalls(), (std::vector<std::string>{"stopStarting"}));

    f.engine->updateApp(engagedApp(browser));
    f.engine->reconcile();
    f.engine->performTapRefresh(player);
    EXPECT_TRUE(f.taps->takeCalls().empty());
    EXPECT_TRUE(f.engine->hasTap(player));
    EXPECT_FALSE(f.engine->hasTap(browser));
    EXPECT_FALSE(f.engine->hasControlFailure(browser));
    EXPECT_FALSE(f.engine->releasedForShutdown()) << "a stop is no quit";
    EXPECT_EQ(f.taps->aliveIDs(), (std::vector<std::string>{player}));
}

// A provider whose one tap is being made when the engine shuts down: its
// createTap waits until the provider is told to end its creations (ten
// seconds at most), then answers nothing, or, `madeFirst`, the tap it had
// made just before (a worker ready as the quit came).
class StartingTaps : public TapProviding {
public:
    explicit StartingTaps(bool madeFirst) : madeFirst_(madeFirst) {}
    TapHandle createTap(const std::string& bundleID) override
    {
        std::unique_lock guard(lock_);
        starting_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return ended_; });
        cameBack_ = true;
        if (!madeFirst_) return nullptr;
        ++alive_;
        return std::make_shared<FakeTap>(bundleID, 1);
    }
    void destroyTap(const TapHandle&) override
    {
        std::lock_guard guard(lock_);
        --alive_;
    }
    void endCreations() override
    {
        std::lock_guard guard(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    bool waitUntilStarting()
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return starting_; });
    }
    // Whether the creation has come back, and how many of its taps are alive.
    std::pair<bool, int> made()
    {
        std::lock_guard guard(lock_);
        return {cameBack_, alive_};
    }

private:
    const bool madeFirst_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool starting_ = false, ended_ = false, cameBack_ = false;
    int alive_ = 0;
};

// A shutdown (a quit) that comes while a tap is being made ends that
// creation, and returns only once it has come back and what it made is
// gone: a tap made after the quit was answered played its application
// beside the application itself. Nothing counts as failed, and no tap is
// made after it.
TEST(Shutdown, EndsTheTapsBeingMadeBeforeItReturns)
{
    for (const bool madeFirst : {false, true}) {
        SCOPED_TRACE(madeFirst ? "made just before" : "ended while made");
        const auto taps = std::make_shared<StartingTaps>(madeFirst);
        const auto engine = EngagementEngine::create(configWith({engagedApp(player)}), taps, AutoDirectList{}, 48000.0, false);
        std::thread pass([&] { engine->reconcile(); });
        ASSERT_TRUE(taps->waitUntilStarting());
        engine->releaseAllTapsForShutdown();
        EXPECT_EQ(taps->made(), std::make_pair(true, 0));
        pass.join();
        engine->reconcile();
        EXPECT_FALSE(engine->hasTap(player));
        const auto events = kinds(engine->healthLog());
        EXPECT_EQ(std::count(events.begin(), events.end(), "tap-failure"), 0);
    }
}

TEST(HardwareSuspended, ReleasesEveryTapUntilCleared)
{
    Fixture f(configWith({engagedApp(player)}));
    f.engine->setHardwareSuspended(true);
    EXPECT_FALSE(f.engine->hasTap(player));
    f.engine->setHardwareSuspended(false);
    EXPECT_TRUE(f.engine->hasTap(player));
    EXPECT_EQ(f.taps->calls, (std::vector<std::string>{"destroy " + player + "#1", "create " + player}));
}

// ---- Stage mode ------------------------------------------------------------------------

TEST(StageMode, ReleasesEveryTapInOneCallCountingMutedApplications)
{
    Fixture f(configWith({engagedApp(player), engagedApp(browser), app(call, [](AppAudioState& a) { a.muted = true; })}),
              true);
    f.engine->setSoloApps({player});
    ASSERT_EQ(f.engine->engagedBundleIDs().size(), 3u);
    f.reconcileRequests = 0;

    f.engine->setStageMode(true);
    EXPECT_EQ(f.taps->takeCalls(), (std::vector<std::string>{"destroyTaps " + browser + "#1 " + call + "#2 " +
                                                             player + "#3"}));
    EXPECT_TRUE(f.engine->stageMode());
    EXPECT_TRUE(f.engine->config()->stageModePersisted);
    EXPECT_TRUE(f.engine->snapshot().soloed.empty());
    EXPECT_EQ(f.reconcileRequests, 0);
    EXPECT_EQ(f.lastDetails().back(), "stage-mode: engaged: every app tap released to the OS direct path, including "
                                      "1 muted app(s), which are audible until bypass ends");

    f.engine->setStageMode(true); // again: nothing left to release
    EXPECT_EQ(f.taps->takeCalls(), (std::vector<std::string>{"destroyTaps"}));
    EXPECT_EQ(f.lastDetails().back(), "stage-mode: engaged: every app tap released to the OS direct path");

    f.engine->setStageMode(false);
    EXPECT_EQ(f.lastDetails().back(), "stage-mode: released");
    EXPECT_EQ(f.reconcileRequests, 1);
    EXPECT_TRUE(f.engine->snapshot().soloed.empty()); // Solo is not restored
    EXPECT_FALSE(f.engine->config()->stageModePersisted);
}

TEST(StageMode, InstallingAConfigurationNeverChangesIt)
{
    Fixture f(configWith({engagedApp(player)}));
    f.engine->setStageMode(true);
    TolvanConfig incoming = configWith({engagedApp(player)});
    incoming.stageModePersisted = false;
    f.engine->apply(incoming);
    EXPECT_TRUE(f.engine->stageMode());
    EXPECT_TRUE(f.engine->config()->stageModePersisted);
    EXPECT_FALSE(f.engine->hasTap(player));
}

// ---- Solo --------------------------------------------------------------------------------

TEST(Solo, OnlyCapturableIdentifiersAndNeverDuringStageMode)
{
    Fixture f(configWith({app(player), app(browser)}), true);
    f.engine->setSoloApps({player, "com.quorvanetlabs.tolvan"});
    EXPECT_EQ(f.engine->snapshot().soloed, (EngagementEngine::BundleIDs{player}));
    EXPECT_TRUE(f.engine->isSoloSuppressed(browser));
    EXPECT_FALSE(f.engine->isSoloSuppressed(player));

    f.engine->setSoloApps({"com.quorvanetlabs.tolvan"});
    EXPECT_TRUE(f.engine->snapshot().soloed.empty());
    EXPECT_FALSE(f.engine->isSoloSuppressed(browser));

    f.engine->setStageMode(true);
    f.engine->setSoloApps({player});
    EXPECT_TRUE(f.engine->snapshot().soloed.empty());
    EXPECT_EQ(f.reconcileRequests, 3);
}

TEST(Solo, SilencedApplicationsGetTapsAndLoseThemWhenSoloEnds)
{
    Fixture f(configWith({app(player), app(browser), app("com.example.hidden")}));
    f.engine->mutateConfig([](TolvanConfig& c) { c.hiddenAppIDs = {"com.example.hidden"}; });
    f.engine->setSoloApps({player});
    EXPECT_EQ(f.engine->engagedBundleIDs(), (std::vector<std::string>{browser}));
    f.engine->setSoloApps({});
    EXPECT_TRUE(f.engine->engagedBundleIDs().empty());
}

// ---- The worker's state ----------------------------------------------------------------------

// A worker renders the global listening stage exactly where its state
// carries it: the engine sends it only to an application the stage may
// process, by the user's own settings.
TEST(WorkerState, CarriesTheListeningStageOnlyWhereItMayProcess)
{
    const std::string music = "com.bitwig.BitwigStudio";
    struct Case {
        const char* name;
        std::string id;
        std::function<void(TolvanConfig&)> change;
        bool carried;
    };
    const std::vector<Case> cases{
        {"ordinary", player, [](TolvanConfig&) {}, true},
        {"chainBypassed", player, [](TolvanConfig& c) { c.apps[0].chain.bypassed = true; }, false},
        {"leftAlone", player, [&](TolvanConfig& c) { c.smart.leaveAloneBundleIDs = {player}; }, false},
        {"musicProtected", music, [](TolvanConfig&) {}, false},
        {"musicUnprotected", music, [](TolvanConfig& c) { c.smart.protectMusicApps = false; }, true},
    };
    for (const Case& c : cases) {
        TolvanConfig config = configWith({app(c.id, [](AppAudioState& a) { a.volume = 0.5; })});
        config.globalListening = kelmar::GlobalListeningSettings(true, {}, {}, {pluginSlot("glob")});
        c.change(config);
        Fixture f(config, true);
        const auto state = f.engine->tapWorkerState(c.id);
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(state->globalListening,
            c.carried ? config.globalListening : kelmar::GlobalListeningSettings::off()) << c.name;
    }
}

// ---- Forced engagement ----------------------------------------------------------------------

TEST(ForcedEngagement, GivesUnconfiguredApplicationsAnEphemeralState)
{
    Fixture f(configWith({app(player, [](AppAudioState& a) { a.displayName = "Player"; })}), true);
    f.engine->setForceEngaged({player, browser, call, "com.quorvanetlabs.tolvan"}, {{browser, "Browser"}});
    EXPECT_EQ(f.reconcileRequests, 1);
    f.engine->setForceEngaged({player, browser, call}, {});
    EXPECT_EQ(f.reconcileRequests, 1); // the same set: nothing to do

    EXPECT_EQ(f.engine->tapWorkerState(player)->app.displayName, "Player"); // the record wins
    const AppAudioState ephemeral = f.engine->tapWorkerState(browser)->app;
    AppAudioState expected = app(browser);
    expected.displayName = "Browser";
    EXPECT_EQ(ephemeral, expected);
    EXPECT_EQ(f.engine->tapWorkerState(call)->app.displayName, call);
    EXPECT_FALSE(f.engine->tapWorkerState("com.quorvanetlabs.tolvan").has_value());

    f.engine->reconcile();
    EXPECT_EQ(f.engine->engagedBundleIDs(), (std::vector<std::string>{browser, call, player}));
    EXPECT_TRUE(f.engine->config()->apps.size() == 1u); // ephemeral states are never stored

    f.engine->setForceEngaged({player}, {});
    EXPECT_FALSE(f.engine->tapWorkerState(browser).has_value());
    f.engine->reconcile();
    EXPECT_EQ(f.engine->engagedBundleIDs(), (std::vector<std::string>{player}));
    EXPECT_EQ(f.taps->aliveIDs(), f.engine->engagedBundleIDs());
}

// ---- Configuration changes ---------------------------------------------------------------------

AutoDuckRule configuredDuckRule(double db)
{
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = call;
    rule.duckedBundleIDs = {player};
    rule.duckDB = db;
    rule.recoveryMS = 500;
    return rule;
}

TEST(ConfigurationChange, SameDuckRulesKeepTheActiveTriggers)
{
    TolvanConfig config = configWith({engagedApp(player)});
    config.duckRules = {configuredDuckRule(-12)};
    Fixture f(config);
    f.engine->setActiveTriggers({call});
    const auto triggers = [&] { return f.engine->tapWorkerState(player)->activeDuckTriggers; };
    ASSERT_EQ(triggers(), (std::set<std::string>{call}));

    config.apps[0].volume = 0.3;
    f.engine->apply(config);
    EXPECT_EQ(triggers(), (std::set<std::string>{call}));

    config.duckRules[0].recoveryMS = 700; // any field of any rule
    f.engine->apply(config);
    EXPECT_TRUE(triggers().empty()) << "new rules start over";
}

TEST(ConfigurationChange, ImportsCarryTheAutoDirectListAndOnlyApplyReconciles)
{
    Fixture f(configWith({}), true);
    AutoDirectList list;
    list.bundleIDs = {browser};
    list.updatedAt = 5;
    f.engine->applyImportedConfig(configWith({engagedApp(player)}), list);
    EXPECT_EQ(f.engine->snapshot().autoDirect, list);
    EXPECT_EQ(f.reconcileRequests, 1);
    f.engine->setConfigWithoutReconcile(configWith({}));
    EXPECT_EQ(f.reconcileRequests, 1);
    f.engine->setAutoDirect(AutoDirectList{});
    EXPECT_EQ(f.reconcileRequests, 2);
    f.engine->mutateConfig([](TolvanConfig& c) { c.apps.push_back(engagedApp(player)); });
    EXPECT_EQ(f.reconcileRequests, 3);
    EXPECT_TRUE(f.engine->config()->app(player).has_value());
    f.engine->setCreationEligibility(EngagementEngine::BundleIDs{});
    EXPECT_EQ(f.reconcileRequests, 3);
}

} // namespace
