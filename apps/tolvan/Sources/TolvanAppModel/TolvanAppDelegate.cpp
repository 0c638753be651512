#include "TolvanAppModel/TolvanAppDelegate.hpp"

#include "TolvanAppModel/ShellClient.hpp"

#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Session/TerminationSource.hpp"

namespace tolvan {

namespace {

void call(const std::function<void()>& f)
{
    if (f) f();
}

} // namespace

TolvanAppDelegate::TolvanAppDelegate(DelegatePorts ports) : ports_(std::move(ports)) {}

void TolvanAppDelegate::applicationDidFinishLaunching()
{
    const std::string bundleID = ports_.bundleIdentifier.value_or(defaultBundleIdentifier);
    std::vector<pid_t> others;
    for (pid_t pid : ports_.runningApplications(bundleID))
        if (pid != ports_.processIdentifier) others.push_back(pid);
    if (!others.empty()) {
        ports_.activateApplication(others.front());
        skipServiceShutdownOnTerminate_ = true;
        ports_.terminate();
        return;
    }

    ports_.installTerminationSignalSource([this] { handleTerminationSignal(); });
    terminationSignalSourceInstalled_ = true;
    call(ports_.beginCrashCapture);
    crashCaptureBegun_ = true;
    call(ports_.setAccessoryActivationPolicy);

    ShellClient* client = ShellShared::client;
    if (platform::bundles::isAppBundlePath(ports_.bundlePath) && client != nullptr) call(ports_.observeUpdaterSession);
    const bool startAtLogin = client != nullptr && client->startAtLogin();

    auto ensure = ports_.ensureServiceRunning;
    auto setLoginItem = ports_.setLoginItem;
    auto runOnMain = ports_.runOnMain;
    ports_.runInBackground([ensure, setLoginItem, runOnMain, startAtLogin] {
        const bool running = ensure(false);
        // Re-asserts the login item for a copy that may have moved.
        if (running && startAtLogin) runOnMain([setLoginItem] { setLoginItem(true); });
    });

    call(ports_.installStageModeMonitors);
    if (client != nullptr && client->superVolumeKeys()) call(ports_.installSuperVolumeKeys);
    call(ports_.installShowHideHotkey);
    call(ports_.registerManualDuckHotkey);

    if (client != nullptr && client->ui().pinned) ports_.runOnMainAfter(0.3, ports_.showFloatingPanel);
    if (!ports_.setupAssistantCompleted() && client != nullptr) ports_.runOnMainAfter(0.8, ports_.showSetupAssistant);
}

bool TolvanAppDelegate::applicationShouldHandleReopen(bool)
{
    if (ShellShared::client != nullptr) {
        ports_.showFloatingPanel();
        call(ports_.activateIgnoringOtherApps);
    }
    return false;
}

TolvanAppDelegate::TerminateReply TolvanAppDelegate::applicationShouldTerminate()
{
    if (platform::session::isSystemInitiatedQuit(platform::session::TerminationSource::shared().currentQuitReason()))
        systemInitiatedTermination_ = true;
    if (systemInitiatedTermination_ || skipServiceShutdownOnTerminate_) return TerminateReply::terminateNow;
    if (!platform::bundles::isAppBundlePath(ports_.bundlePath)) return TerminateReply::terminateNow;
    if (!uninstalling_ && ports_.shouldCancelUpdateTermination && ports_.shouldCancelUpdateTermination())
        return TerminateReply::terminateCancel;
    return TerminateReply::terminateNow;
}

void TolvanAppDelegate::applicationWillTerminate()
{
    if (lastStepsRun_) return;
    lastStepsRun_ = true;
    // A second instance never began a session of its own.
    if (crashCaptureBegun_) call(ports_.finishCrashCapture);
    if (!skipServiceShutdownOnTerminate_ && !systemInitiatedTermination_) ports_.stopServiceForUserQuit();
}

bool TolvanAppDelegate::requestTermination()
{
    if (applicationShouldTerminate() == TerminateReply::terminateCancel) return false;
    applicationWillTerminate();
    return true;
}

void TolvanAppDelegate::handleTerminationSignal()
{
    systemInitiatedTermination_ = true;
    ports_.terminate();
}

} // namespace tolvan
