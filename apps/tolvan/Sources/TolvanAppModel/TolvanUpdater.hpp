#pragma once

// The application's side of software updates: whether the update framework
// runs at all, one background check at launch, what the update views show,
// and above all the hold on installing and restarting until the audio
// session has been quiet for 10 seconds (judged from fresh service status).
// Nothing installs until the person chooses Install in the framework's
// window; then the install and relaunch still wait for quiet.

#include "Updates/Updater.hpp"

#include "TolvanCore/UpdateInstallRecovery.hpp"
#include "TolvanCore/UpdateSessionSafety.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>

namespace tolvan {

class TolvanClient;
struct TolvanStatus;

class TolvanUpdater : public QObject, public simulated::selfupdater::UpdaterDelegate {
    Q_OBJECT
public:
    using ControllerFactory =
        std::function<std::unique_ptr<simulated::selfupdater::UpdaterController>(simulated::selfupdater::UpdaterDelegate&)>;

    struct Ports {
        // The system uptime in seconds.
        std::function<double()> uptime;
        std::function<void(const std::string& line)> log;
        // Before the framework's window opens: the menu-bar panel steps
        // aside and the application comes forward.
        std::function<void()> bringForwardForUpdateWindow;
    };

    // What the updater needs of the client.
    struct SessionClient {
        std::function<void(std::function<void(const std::optional<TolvanStatus>&)>)> setUpdateSafetyObserver;
        std::function<bool()> refreshInFlight;
        std::function<void()> refresh;
    };

    static constexpr const char* policyLogLine =
        "Tolvan: automatic update installation is enabled by bundle policy; updater stopped";

    // The application's one updater, made on first use with the controller
    // and window step that `configureShared` names (the application sets
    // them at start; without them the controller never finds anything).
    static TolvanUpdater& shared();
    static void configureShared(ControllerFactory factory, std::function<void()> bringForwardForUpdateWindow);

    TolvanUpdater(ControllerFactory makeController, Ports ports);
    ~TolvanUpdater() override;

    simulated::selfupdater::UpdaterController& controller() { return *controller_; }

    // Published for the views (each change emits `changed`).
    const std::optional<std::string>& availableVersion() const { return availableVersion_; }
    bool waitingForQuietSession() const { return waitingForQuietSession_; }
    const std::string& updateHoldReason() const { return updateHoldReason_; }
    bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // Whether this copy started the update framework (a bundle whose policy
    // allows it); until then, and for good in any other copy, updates are off.
    bool updatesOffered() const { return updatesOffered_; }

    // Once, at launch, from a ".app" bundle.
    void observeSession(const SessionClient& client);
    void observeSession(TolvanClient& client);
    // Asked before a person's quit; true cancels it.
    bool shouldCancelUpdateTermination();
    // The person's check, from the panel, the update bar and Settings.
    void checkForUpdates();

    // After every status refresh (none when it failed).
    void observeStatus(const std::optional<TolvanStatus>& status);

    // "Tolvan <short version> (<build>)" of the running bundle, "-" for what is missing.
    static std::string versionLabel();
    // One value of the running bundle's information ("CFBundleShortVersionString",
    // "CFBundleVersion"). A copy run from the build folder has no bundle
    // around it: it answers what the build wrote into the bundle it laid
    // out beside it. None for any other missing value.
    static std::optional<std::string> bundleInformation(std::string_view key);

    // The framework's questions.
    bool supportsGentleScheduledUpdateReminders() override { return true; }
    bool standardUserDriverShouldHandleShowingScheduledUpdate(const simulated::selfupdater::AppcastItem&, bool) override
    {
        return false;
    }
    void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate,
        const simulated::selfupdater::AppcastItem& item) override;
    void standardUserDriverWillFinishUpdateSession() override;
    void willInstallUpdate(const simulated::selfupdater::AppcastItem& item) override;
    void updateSessionDidAbort(const std::string& error) override;
    bool shouldPostponeRelaunch(const simulated::selfupdater::AppcastItem& item, std::function<void()> installBlock) override;

    // For tests and the Settings section.
    bool updateTerminationArmed() const { return updateTerminationArmed_; }
    bool didRunLaunchCheck() const { return didRunLaunchCheck_; }
    bool hasPendingInstall() const { return static_cast<bool>(pendingInstall_); }
    const UpdateInstallRecovery& installRecovery() const { return installRecovery_; }

Q_SIGNALS:
    void changed();

private:
    bool quietNow() const;
    void runLaunchCheckIfReady();
    void setWaiting(bool waiting);

    Ports ports_;
    std::unique_ptr<simulated::selfupdater::UpdaterController> controller_;
    std::optional<std::string> availableVersion_;
    UpdateSessionSafety sessionSafety_;
    UpdateInstallRecovery installRecovery_;
    std::function<void()> pendingInstall_;
    bool updateTerminationArmed_ = false;
    bool waitingForQuietSession_ = false;
    std::string updateHoldReason_ = "Waiting for audio status";
    bool didRunLaunchCheck_ = false;
    bool canCheckForUpdates_ = false;
    bool updatesOffered_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tolvan
