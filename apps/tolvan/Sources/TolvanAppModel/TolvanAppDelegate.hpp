#pragma once

// The application's life around its windows: the single-instance rule, the
// SIGTERM reaction, the start of the service and of the keys, the delayed
// panel and setup assistant, reopen, and the decision at quit whether the
// service stops with the application.
//
// The platform is reached through `DelegatePorts` (scripted in tests, wired
// to Qt and Linux by the application); the client through `ShellShared`.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

struct DelegatePorts {
    pid_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::string bundlePath;

    // Process IDs of the running applications with that identifier.
    std::function<std::vector<pid_t>(const std::string& bundleIdentifier)> runningApplications;
    // Brings that application and all its windows forward.
    std::function<void(pid_t)> activateApplication;
    // Asks the application to terminate (the decision runs, then the last
    // steps and the exit).
    std::function<void()> terminate;
    // Installs SIGTERM's handler on the main queue (the signal itself is ignored).
    std::function<void(std::function<void()> handler)> installTerminationSignalSource;
    std::function<void()> beginCrashCapture;
    std::function<void()> finishCrashCapture;
    std::function<void()> setAccessoryActivationPolicy;
    std::function<void()> observeUpdaterSession;
    std::function<bool()> shouldCancelUpdateTermination;
    // Work for a background queue of user-initiated priority.
    std::function<void(std::function<void()>)> runInBackground;
    std::function<void(std::function<void()>)> runOnMain;
    std::function<void(double seconds, std::function<void()>)> runOnMainAfter;
    std::function<bool(bool forceRepair)> ensureServiceRunning;
    std::function<void()> stopServiceForUserQuit;
    std::function<void(bool enabled)> setLoginItem;
    std::function<void()> installStageModeMonitors;
    std::function<void()> installSuperVolumeKeys;
    std::function<void()> installShowHideHotkey;
    std::function<void()> registerManualDuckHotkey;
    std::function<void()> showFloatingPanel;
    std::function<void()> showSetupAssistant;
    std::function<void()> activateIgnoringOtherApps;
    std::function<bool()> setupAssistantCompleted;
};

class TolvanAppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateCancel };

    static constexpr const char* defaultBundleIdentifier = "com.quorvanetlabs.tolvan";

    explicit TolvanAppDelegate(DelegatePorts ports);

    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();

    // Every quit path (menu, second instance, SIGTERM, session end,
    // relaunch) comes here: the decision, then the last steps; true when
    // the application is to exit now.
    bool requestTermination();
    // What the SIGTERM source runs.
    void handleTerminationSignal();

    bool skipServiceShutdownOnTerminate() const { return skipServiceShutdownOnTerminate_; }
    bool systemInitiatedTermination() const { return systemInitiatedTermination_; }
    void setSkipServiceShutdownOnTerminate() { skipServiceShutdownOnTerminate_ = true; }
    // The uninstaller's quit: an ordinary user quit (the service stops) that
    // a pending update cannot hold back, since the uninstall script is
    // already waiting for the application to exit.
    void setUninstalling() { uninstalling_ = true; }

private:
    DelegatePorts ports_;
    bool skipServiceShutdownOnTerminate_ = false;
    bool systemInitiatedTermination_ = false;
    bool terminationSignalSourceInstalled_ = false;
    bool lastStepsRun_ = false;
    bool crashCaptureBegun_ = false;
    bool uninstalling_ = false;
};

} // namespace tolvan
