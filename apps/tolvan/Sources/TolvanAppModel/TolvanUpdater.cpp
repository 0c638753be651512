#include "TolvanAppModel/TolvanUpdater.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Syslog/Syslog.hpp"
#include "Support/Clock.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QMetaObject>
#include <QPointer>

namespace tolvan {

namespace {

using simulated::selfupdater::AppcastItem;
using simulated::selfupdater::UpdaterController;

// Until the application names its framework: one that is never able to check.
class InertController : public UpdaterController {
public:
    void startUpdater() override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return automatic_; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic_ = on; }
    bool canCheckForUpdates() const override { return false; }
    void observeCanCheckForUpdates(std::function<void(std::optional<bool>)> observer) override { observer(false); }
    bool sessionInProgress() const override { return false; }
    void checkForUpdatesInBackground() override {}
    void checkForUpdates() override {}

private:
    bool automatic_ = true;
};

TolvanUpdater::ControllerFactory& sharedFactory()
{
    static TolvanUpdater::ControllerFactory factory;
    return factory;
}

std::function<void()>& sharedBringForward()
{
    static std::function<void()> bringForward;
    return bringForward;
}

std::string holdReason(const std::optional<TolvanStatus>& status, const UpdateSessionSafety& safety)
{
    if (!status) return "Waiting for audio status";
    if (safety.blockingAppNames.empty()) return "Waiting for 10 seconds of quiet";
    std::string names;
    for (const auto& name : safety.blockingAppNames) names += (names.empty() ? "" : ", ") + name;
    return "Waiting for " + names;
}

} // namespace

void TolvanUpdater::configureShared(ControllerFactory factory, std::function<void()> bringForwardForUpdateWindow)
{
    sharedFactory() = std::move(factory);
    sharedBringForward() = std::move(bringForwardForUpdateWindow);
}

TolvanUpdater& TolvanUpdater::shared()
{
    static TolvanUpdater* updater = [] {
        auto factory = sharedFactory();
        if (!factory) factory = [](simulated::selfupdater::UpdaterDelegate&) { return std::make_unique<InertController>(); };
        Ports ports;
        ports.uptime = [] { return kelmar::Clock::uptime(); };
        ports.log = [](const std::string& line) { platform::syslog::log(line); };
        ports.bringForwardForUpdateWindow = sharedBringForward();
        return new TolvanUpdater(std::move(factory), std::move(ports));
    }();
    return *updater;
}

TolvanUpdater::TolvanUpdater(ControllerFactory makeController, Ports ports) : ports_(std::move(ports))
{
    controller_ = makeController(*this);
    // Reports may come from any thread; the state changes on this object's.
    std::weak_ptr<bool> alive = alive_;
    QPointer<TolvanUpdater> self(this);
    controller_->observeCanCheckForUpdates([self, alive](std::optional<bool> value) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, alive, value] {
                if (alive.expired() || !self) return;
                const bool canCheck = value.value_or(false);
                if (self->canCheckForUpdates_ != canCheck) {
                    self->canCheckForUpdates_ = canCheck;
                    Q_EMIT self->changed();
                }
                self->runLaunchCheckIfReady();
            },
            Qt::QueuedConnection);
    });
}

TolvanUpdater::~TolvanUpdater() { alive_.reset(); }

void TolvanUpdater::observeSession(const SessionClient& client)
{
    QPointer<TolvanUpdater> self(this);
    client.setUpdateSafetyObserver([self](const std::optional<TolvanStatus>& status) {
        if (self) self->observeStatus(status);
    });
    if (controller_->automaticallyDownloadsUpdates()) {
        if (ports_.log) ports_.log(policyLogLine);
        return;
    }
    controller_->startUpdater();
    if (!updatesOffered_) {
        updatesOffered_ = true;
        Q_EMIT changed();
    }
    if (!client.refreshInFlight()) client.refresh();
}

void TolvanUpdater::observeSession(TolvanClient& client)
{
    QPointer<TolvanClient> live(&client);
    SessionClient session;
    session.setUpdateSafetyObserver = [live](std::function<void(const std::optional<TolvanStatus>&)> observer) {
        if (live) live->setUpdateSafetyObserver(std::move(observer));
    };
    session.refreshInFlight = [live] { return !live || live->refreshInFlight(); };
    session.refresh = [live] {
        if (live) live->refresh();
    };
    observeSession(session);
}

bool TolvanUpdater::quietNow() const { return sessionSafety_.mayRestart(ports_.uptime()); }

void TolvanUpdater::setWaiting(bool waiting)
{
    if (waitingForQuietSession_ == waiting) return;
    waitingForQuietSession_ = waiting;
    Q_EMIT changed();
}

void TolvanUpdater::observeStatus(const std::optional<TolvanStatus>& status)
{
    const double now = ports_.uptime();
    sessionSafety_.observe(status, now);
    const bool quiet = sessionSafety_.mayRestart(now);
    if (auto reason = holdReason(status, sessionSafety_); reason != updateHoldReason_) {
        updateHoldReason_ = std::move(reason);
        Q_EMIT changed();
    }
    if (!quiet) return;
    if (installRecovery_.takeDeferredInstallIfSafe(quiet) && pendingInstall_) {
        auto install = std::move(pendingInstall_);
        pendingInstall_ = nullptr;
        setWaiting(false);
        install();
        return;
    }
    if (installRecovery_.takeTerminationRetryIfSafe(quiet)) {
        setWaiting(false);
        controller_->checkForUpdates();
    }
}

void TolvanUpdater::runLaunchCheckIfReady()
{
    if (didRunLaunchCheck_ || !canCheckForUpdates_ || !controller_->automaticallyChecksForUpdates()
        || controller_->sessionInProgress())
        return;
    didRunLaunchCheck_ = true;
    controller_->checkForUpdatesInBackground();
}

bool TolvanUpdater::shouldPostponeRelaunch(const AppcastItem&, std::function<void()> installBlock)
{
    if (quietNow()) return false;
    installRecovery_.deferInstall();
    pendingInstall_ = std::move(installBlock);
    setWaiting(true);
    return true;
}

bool TolvanUpdater::shouldCancelUpdateTermination()
{
    if (!updateTerminationArmed_) return false;
    if (quietNow()) return false;
    installRecovery_.terminationWasCancelled();
    setWaiting(true);
    return true;
}

void TolvanUpdater::checkForUpdates()
{
    if (ports_.bringForwardForUpdateWindow) ports_.bringForwardForUpdateWindow();
    controller_->checkForUpdates();
}

void TolvanUpdater::standardUserDriverWillHandleShowingUpdate(bool, const AppcastItem& item)
{
    availableVersion_ = item.displayVersionString;
    Q_EMIT changed();
}

void TolvanUpdater::standardUserDriverWillFinishUpdateSession()
{
    if (!availableVersion_) return;
    availableVersion_.reset();
    Q_EMIT changed();
}

void TolvanUpdater::willInstallUpdate(const AppcastItem&) { updateTerminationArmed_ = true; }

void TolvanUpdater::updateSessionDidAbort(const std::string&)
{
    updateTerminationArmed_ = false;
    installRecovery_.installationAborted();
    // A block kept from the aborted session must never run.
    pendingInstall_ = nullptr;
    setWaiting(false);
}

std::optional<std::string> TolvanUpdater::bundleInformation(std::string_view key)
{
    const auto path = platform::bundles::mainBundlePath();
    if (platform::bundles::isAppBundlePath(path)) {
        const auto bundle = platform::bundles::Bundle::open(path);
        return bundle ? bundle->string(key) : std::nullopt;
    }
    if (key == "CFBundleShortVersionString") return std::string(TOLVAN_APP_VERSION);
    if (key == "CFBundleVersion") return std::string(TOLVAN_APP_BUILD);
    return std::nullopt;
}

std::string TolvanUpdater::versionLabel()
{
    return tolvan::versionLabel(bundleInformation("CFBundleShortVersionString"), bundleInformation("CFBundleVersion"));
}

} // namespace tolvan
