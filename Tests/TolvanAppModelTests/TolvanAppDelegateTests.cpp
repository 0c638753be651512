#include "FakeShellClient.hpp"

#include "TolvanAppModel/TolvanAppDelegate.hpp"

#include "Platform/Session/TerminationSource.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolvan_test {
namespace {

using tolvan::TolvanAppDelegate;
using Reply = TolvanAppDelegate::TerminateReply;

// Records every port call in order; background and delayed work is kept
// until the test runs it.
class DelegateHarness {
public:
    tolvan::DelegatePorts ports()
    {
        tolvan::DelegatePorts p;
        p.processIdentifier = 100;
        p.bundleIdentifier = bundleID;
        p.bundlePath = bundlePath;
        p.runningApplications = [this](const std::string& id) {
            record("running " + id);
            return running;
        };
        p.activateApplication = [this](pid_t pid) { record("activate " + std::to_string(pid)); };
        p.terminate = [this] { record("terminate"); };
        p.installTerminationSignalSource = [this](std::function<void()> h) {
            record("sigterm source");
            sigterm = std::move(h);
        };
        p.beginCrashCapture = [this] { record("crash capture begins"); };
        p.finishCrashCapture = [this] { record("crash capture finishes"); };
        p.setAccessoryActivationPolicy = [this] { record("accessory"); };
        p.observeUpdaterSession = [this] { record("updater"); };
        p.shouldCancelUpdateTermination = [this] { return updaterCancels; };
        p.runInBackground = [this](std::function<void()> work) {
            record("background");
            background.push_back(std::move(work));
        };
        p.runOnMain = [this](std::function<void()> work) {
            record("main");
            work();
        };
        p.runOnMainAfter = [this](double seconds, std::function<void()> work) {
            record("after " + std::to_string(seconds).substr(0, 3));
            delayed.push_back(std::move(work));
        };
        p.ensureServiceRunning = [this](bool force) {
            record(force ? "ensure repair" : "ensure");
            return serviceRuns;
        };
        p.stopServiceForUserQuit = [this] { record("stop service"); };
        p.setLoginItem = [this](bool on) { record(on ? "login item on" : "login item off"); };
        p.installStageModeMonitors = [this] { record("stage mode"); };
        p.installSuperVolumeKeys = [this] { record("volume keys"); };
        p.installShowHideHotkey = [this] { record("hot key 1"); };
        p.registerManualDuckHotkey = [this] { record("hot key 2"); };
        p.showFloatingPanel = [this] { record("floating panel"); };
        p.showSetupAssistant = [this] { record("setup assistant"); };
        p.activateIgnoringOtherApps = [this] { record("activate self"); };
        p.setupAssistantCompleted = [this] { return setupDone; };
        return p;
    }

    void record(std::string what) { log.push_back(std::move(what)); }

    std::optional<std::string> bundleID = "com.quorvanetlabs.tolvan";
    std::string bundlePath = "/Applications/Tolvan.app";
    std::vector<pid_t> running{100};
    bool updaterCancels = false, serviceRuns = true, setupDone = true;
    std::vector<std::string> log;
    std::function<void()> sigterm;
    std::vector<std::function<void()>> background, delayed;
};

class TolvanAppDelegateTest : public ::testing::Test {
protected:
    void TearDown() override { platform::session::TerminationSource::shared().setCurrentQuitReason(std::nullopt); }
    DelegateHarness h;
    FakeShellClient client;
};

TEST_F(TolvanAppDelegateTest, TheLaunchSequenceRunsInItsOrder)
{
    SharedClient shared(&client);
    client.startAtLoginValue = true;
    client.superVolumeKeysValue = true;
    client.uiPreferences.pinned = true;
    h.setupDone = false;
    TolvanAppDelegate delegate(h.ports());
    delegate.applicationDidFinishLaunching();
    const std::vector<std::string> expected = {"running com.quorvanetlabs.tolvan", "sigterm source",
        "crash capture begins", "accessory", "updater", "background", "stage mode", "volume keys", "hot key 1",
        "hot key 2", "after 0.3", "after 0.8"};
    EXPECT_EQ(h.log, expected);

    h.log.clear();
    ASSERT_EQ(h.background.size(), 1u);
    h.background[0]();
    EXPECT_EQ(h.log, (std::vector<std::string>{"ensure", "main", "login item on"}));
    h.log.clear();
    for (auto& work : h.delayed) work();
    EXPECT_EQ(h.log, (std::vector<std::string>{"floating panel", "setup assistant"}));
}

TEST_F(TolvanAppDelegateTest, WithoutAClientOrFromADevelopmentCopyTheOptionalStepsAreSkipped)
{
    h.setupDone = false;
    h.bundlePath = "/home/me/build/apps/tolvan/Tolvan";
    h.bundleID.reset();
    TolvanAppDelegate delegate(h.ports());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(h.log, (std::vector<std::string>{"running com.quorvanetlabs.tolvan", "sigterm source",
                         "crash capture begins", "accessory", "background", "stage mode", "hot key 1", "hot key 2"}));
    h.log.clear();
    h.background[0]();
    EXPECT_EQ(h.log, (std::vector<std::string>{"ensure"})) << "no login item without the configuration asking";
    h.log.clear();
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(h.log.empty()) << "reopen without a client only answers";
}

TEST_F(TolvanAppDelegateTest, AFailedBootstrapSkipsTheLoginItem)
{
    SharedClient shared(&client);
    client.startAtLoginValue = true;
    h.serviceRuns = false;
    TolvanAppDelegate delegate(h.ports());
    delegate.applicationDidFinishLaunching();
    h.log.clear();
    h.background[0]();
    EXPECT_EQ(h.log, (std::vector<std::string>{"ensure"}));
}

TEST_F(TolvanAppDelegateTest, ASecondInstanceActivatesTheFirstAndLeavesTheServiceRunning)
{
    SharedClient shared(&client);
    h.running = {100, 42, 43};
    TolvanAppDelegate delegate(h.ports());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(h.log, (std::vector<std::string>{"running com.quorvanetlabs.tolvan", "activate 42", "terminate"}));
    EXPECT_TRUE(delegate.skipServiceShutdownOnTerminate());
    h.log.clear();
    EXPECT_TRUE(delegate.requestTermination());
    EXPECT_TRUE(h.log.empty()) << "neither the service nor crash capture is touched";
}

TEST_F(TolvanAppDelegateTest, SigtermQuitsThroughTheNormalPathAndKeepsTheService)
{
    TolvanAppDelegate delegate(h.ports());
    delegate.applicationDidFinishLaunching();
    h.log.clear();
    ASSERT_TRUE(h.sigterm);
    h.sigterm();
    EXPECT_TRUE(delegate.systemInitiatedTermination());
    EXPECT_EQ(h.log, (std::vector<std::string>{"terminate"}));
    h.log.clear();
    EXPECT_TRUE(delegate.requestTermination());
    EXPECT_EQ(h.log, (std::vector<std::string>{"crash capture finishes"}));
}

TEST_F(TolvanAppDelegateTest, TheQuitDecision)
{
    using platform::session::QuitReason;
    struct Case {
        const char* name;
        std::optional<QuitReason> reason;
        bool skip;
        const char* bundlePath;
        bool updaterCancels;
        Reply reply;
        bool stopsService;
        bool uninstalling;
    };
    const Case cases[] = {
        {"plain quit", std::nullopt, false, "/Applications/Tolvan.app", false, Reply::terminateNow, true, false},
        {"log-out", QuitReason::logOut, false, "/Applications/Tolvan.app", true, Reply::terminateNow, false, false},
        {"restart", QuitReason::restart, false, "/Applications/Tolvan.app", false, Reply::terminateNow, false, false},
        {"shut-down", QuitReason::shutDown, false, "/Applications/Tolvan.app", false, Reply::terminateNow, false, false},
        {"relaunch after self-install", std::nullopt, true, "/Applications/Tolvan.app", true, Reply::terminateNow, false, false},
        {"development copy", std::nullopt, false, "/home/me/build/Tolvan", true, Reply::terminateNow, true, false},
        {"an armed update quit", std::nullopt, false, "/Applications/Tolvan.app", true, Reply::terminateCancel, false, false},
        {"the uninstaller's quit while an update is armed", std::nullopt, false, "/Applications/Tolvan.app", true, Reply::terminateNow, true, true},
    };
    for (const auto& c : cases) {
        DelegateHarness harness;
        harness.bundlePath = c.bundlePath;
        harness.updaterCancels = c.updaterCancels;
        TolvanAppDelegate delegate(harness.ports());
        if (c.skip) delegate.setSkipServiceShutdownOnTerminate();
        if (c.uninstalling) delegate.setUninstalling();
        platform::session::TerminationSource::shared().setCurrentQuitReason(c.reason);
        EXPECT_EQ(delegate.applicationShouldTerminate(), c.reply) << c.name;
        harness.log.clear();
        if (c.reply == Reply::terminateNow) delegate.applicationWillTerminate();
        const bool stopped = std::find(harness.log.begin(), harness.log.end(), "stop service") != harness.log.end();
        EXPECT_EQ(stopped, c.stopsService) << c.name;
    }
}

TEST_F(TolvanAppDelegateTest, ReopenShowsTheFloatingPanelAndActivates)
{
    SharedClient shared(&client);
    TolvanAppDelegate delegate(h.ports());
    EXPECT_FALSE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(h.log, (std::vector<std::string>{"floating panel", "activate self"}));
}

} // namespace
} // namespace tolvan_test
