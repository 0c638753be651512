#include "TolvanAppModel/TolvanUpdater.hpp"

#include "ScriptedService.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvan;
using simulated::selfupdater::AppcastItem;

// The framework as a script: it records what the application asks of it.
struct ScriptedController : simulated::selfupdater::UpdaterController {
    bool automaticInstall = false;
    bool automaticChecks = true;
    bool inSession = false;
    int starts = 0;
    int backgroundChecks = 0;
    int userChecks = 0;
    std::function<void(std::optional<bool>)> observer;

    void startUpdater() override { ++starts; }
    bool automaticallyDownloadsUpdates() const override { return automaticInstall; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override { automaticChecks = on; }
    bool canCheckForUpdates() const override { return false; }
    void observeCanCheckForUpdates(std::function<void(std::optional<bool>)> o) override
    {
        observer = std::move(o);
        observer(false);
    }
    bool sessionInProgress() const override { return inSession; }
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    void checkForUpdates() override { ++userChecks; }
};

AppLiveStatus playing(std::string name)
{
    AppLiveStatus app;
    app.id = "com.example." + name;
    app.displayName = std::move(name);
    app.isRunning = true;
    app.isCapturingAudio = false;
    app.hasRecentAudioSignal = true;
    return app;
}

TolvanStatus quietStatus() { return TolvanStatus{}; }

TolvanStatus statusWith(std::vector<AppLiveStatus> apps)
{
    TolvanStatus status;
    status.apps = std::move(apps);
    return status;
}

class UpdaterTest : public testing::Test {
protected:
    UpdaterTest()
    {
        TolvanUpdater::Ports ports;
        ports.uptime = [this] { return now; };
        ports.log = [this](const std::string& line) { logged.push_back(line); };
        ports.bringForwardForUpdateWindow = [this] { ++broughtForward; };
        updater = std::make_unique<TolvanUpdater>(
            [this](simulated::selfupdater::UpdaterDelegate&) {
                auto c = std::make_unique<ScriptedController>();
                controller = c.get();
                return c;
            },
            ports);
        QCoreApplication::processEvents();
    }

    // As the framework reports: a stopped one can never check.
    void reportCanCheck(std::optional<bool> value)
    {
        controller->observer(controller->starts > 0 ? value : std::optional<bool>(false));
        QCoreApplication::processEvents();
    }

    // The client's status refresh at time `at`.
    void refresh(double at, const std::optional<TolvanStatus>& status)
    {
        now = at;
        updater->observeStatus(status);
    }

    AppcastItem item{"Tolvan 1.1.0", "1.1.0", "2", "a.zip", 1, "sig"};
    double now = 100;
    std::vector<std::string> logged;
    int broughtForward = 0;
    ScriptedController* controller = nullptr;
    std::unique_ptr<TolvanUpdater> updater;
};

TEST_F(UpdaterTest, HoldReasonsFollowEachRefresh)
{
    EXPECT_EQ(updater->updateHoldReason(), "Waiting for audio status");
    struct Step {
        std::optional<TolvanStatus> status;
        std::string reason;
    };
    const std::vector<Step> steps = {
        {quietStatus(), "Waiting for 10 seconds of quiet"},
        {statusWith({playing("Zoom"), playing("Music")}), "Waiting for Music, Zoom"},
        {statusWith({playing("Zoom")}), "Waiting for Zoom"},
        {std::nullopt, "Waiting for audio status"},
    };
    double at = 100;
    for (const auto& step : steps) {
        refresh(at += 1, step.status);
        EXPECT_EQ(updater->updateHoldReason(), step.reason);
    }
}

TEST_F(UpdaterTest, AHeldInstallRunsAtTheFirstFreshRefreshAfterTenQuietSeconds)
{
    int installs = 0;
    refresh(100, quietStatus());
    EXPECT_TRUE(updater->shouldPostponeRelaunch(item, [&] { ++installs; }));
    EXPECT_TRUE(updater->waitingForQuietSession());

    // Refreshes at most 5 s apart (exactly 5.0 still counts as fresh).
    refresh(105, quietStatus());
    refresh(109.9, quietStatus());
    EXPECT_EQ(installs, 0);
    refresh(110, quietStatus()); // exactly 10.0 s of quiet
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(updater->waitingForQuietSession());
    EXPECT_FALSE(updater->hasPendingInstall());
    refresh(111, quietStatus());
    EXPECT_EQ(installs, 1);
}

TEST_F(UpdaterTest, QuietMustBeFreshAndUnbroken)
{
    int installs = 0;
    refresh(100, quietStatus());
    ASSERT_TRUE(updater->shouldPostponeRelaunch(item, [&] { ++installs; }));
    // A gap longer than 5 s restarts the quiet count.
    refresh(105.1, quietStatus());
    refresh(110, quietStatus());
    EXPECT_EQ(installs, 0);
    // An application starts blocking: named, and the count starts again after it stops.
    refresh(114, statusWith({playing("Music")}));
    EXPECT_EQ(updater->updateHoldReason(), "Waiting for Music");
    refresh(116, quietStatus());
    refresh(121, quietStatus());
    refresh(125.9, quietStatus());
    EXPECT_EQ(installs, 0);
    refresh(126, quietStatus());
    EXPECT_EQ(installs, 1);
}

TEST_F(UpdaterTest, ARelaunchIsHeldOnlyWhileTheSessionIsNotQuiet)
{
    refresh(100, quietStatus());
    refresh(105, quietStatus());
    refresh(110, quietStatus());
    EXPECT_FALSE(updater->shouldPostponeRelaunch(item, [] {}));
    EXPECT_FALSE(updater->waitingForQuietSession());
    // Status stops arriving: no longer quiet, whatever was seen before.
    now = 115.5;
    EXPECT_TRUE(updater->shouldPostponeRelaunch(item, [] {}));
}

TEST_F(UpdaterTest, AnAbortedSessionDropsItsInstallBlockUnrun)
{
    int installs = 0;
    refresh(100, quietStatus());
    updater->willInstallUpdate(item);
    ASSERT_TRUE(updater->shouldPostponeRelaunch(item, [&] { ++installs; }));
    EXPECT_TRUE(updater->shouldCancelUpdateTermination());
    updater->updateSessionDidAbort("gone");
    EXPECT_FALSE(updater->waitingForQuietSession());
    EXPECT_FALSE(updater->updateTerminationArmed());
    EXPECT_EQ(updater->installRecovery(), UpdateInstallRecovery{});
    for (double at = 105; at <= 130; at += 5) refresh(at, quietStatus());
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(controller->userChecks, 0);
}

TEST_F(UpdaterTest, AQuitDuringAnArmedInstallIsCancelledAndTheWindowComesBackOnceQuiet)
{
    // An ordinary quit is never delayed, whatever the audio.
    refresh(100, statusWith({playing("Zoom")}));
    EXPECT_FALSE(updater->shouldCancelUpdateTermination());

    updater->willInstallUpdate(item);
    EXPECT_TRUE(updater->shouldCancelUpdateTermination());
    EXPECT_TRUE(updater->waitingForQuietSession());
    refresh(102, quietStatus());
    refresh(107, quietStatus());
    EXPECT_EQ(controller->userChecks, 0);
    refresh(112, quietStatus());
    EXPECT_EQ(controller->userChecks, 1);
    EXPECT_FALSE(updater->waitingForQuietSession());
    // Once quiet, the installer's quit goes through.
    EXPECT_FALSE(updater->shouldCancelUpdateTermination());
}

TEST_F(UpdaterTest, StartingTheSessionHooksTheClientAndAsksForStatusOnce)
{
    std::function<void(const std::optional<TolvanStatus>&)> observer;
    int refreshes = 0;
    bool inFlight = false;
    TolvanUpdater::SessionClient client;
    client.setUpdateSafetyObserver = [&](auto o) { observer = std::move(o); };
    client.refreshInFlight = [&] { return inFlight; };
    client.refresh = [&] { ++refreshes; };

    updater->observeSession(client);
    EXPECT_EQ(controller->starts, 1);
    EXPECT_EQ(refreshes, 1);
    ASSERT_TRUE(observer);
    now = 100;
    observer(statusWith({playing("Zoom")}));
    EXPECT_EQ(updater->updateHoldReason(), "Waiting for Zoom");

    inFlight = true;
    updater->observeSession(client);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(UpdaterTest, ABundlePolicyOfSilentInstallsKeepsTheFrameworkStopped)
{
    controller->automaticInstall = true;
    std::function<void(const std::optional<TolvanStatus>&)> observer;
    int refreshes = 0;
    TolvanUpdater::SessionClient client;
    client.setUpdateSafetyObserver = [&](auto o) { observer = std::move(o); };
    client.refreshInFlight = [] { return false; };
    client.refresh = [&] { ++refreshes; };
    updater->observeSession(client);

    EXPECT_EQ(logged, std::vector<std::string>{TolvanUpdater::policyLogLine});
    EXPECT_EQ(controller->starts, 0);
    EXPECT_EQ(refreshes, 0);
    reportCanCheck(true);
    EXPECT_EQ(controller->backgroundChecks, 0);
    // Status refreshes still tell why an update would wait.
    ASSERT_TRUE(observer);
    observer(quietStatus());
    EXPECT_EQ(updater->updateHoldReason(), "Waiting for 10 seconds of quiet");
}

TEST_F(UpdaterTest, TheLaunchCheckRunsOnceWhenEverythingAllowsIt)
{
    controller->startUpdater();
    controller->automaticChecks = false;
    reportCanCheck(true);
    EXPECT_EQ(controller->backgroundChecks, 0);
    controller->automaticChecks = true;
    controller->inSession = true;
    reportCanCheck(true);
    EXPECT_EQ(controller->backgroundChecks, 0);
    controller->inSession = false;
    reportCanCheck(std::nullopt);
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_EQ(controller->backgroundChecks, 0);
    for (bool value : {true, false, true, true}) reportCanCheck(value);
    EXPECT_EQ(controller->backgroundChecks, 1);
    EXPECT_TRUE(updater->didRunLaunchCheck());
    EXPECT_TRUE(updater->canCheckForUpdates());
}

TEST_F(UpdaterTest, ShowsTheOfferedVersionUntilTheSessionEnds)
{
    int changes = 0;
    QObject::connect(updater.get(), &TolvanUpdater::changed, [&] { ++changes; });
    EXPECT_FALSE(updater->standardUserDriverShouldHandleShowingScheduledUpdate(item, true));
    EXPECT_TRUE(updater->supportsGentleScheduledUpdateReminders());
    updater->standardUserDriverWillHandleShowingUpdate(false, item);
    EXPECT_EQ(updater->availableVersion(), "1.1.0");
    updater->standardUserDriverWillFinishUpdateSession();
    EXPECT_EQ(updater->availableVersion(), std::nullopt);
    EXPECT_EQ(changes, 2);

    updater->checkForUpdates();
    EXPECT_EQ(broughtForward, 1);
    EXPECT_EQ(controller->userChecks, 1);
}

} // namespace
