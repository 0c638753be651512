#pragma once

// The update framework of this system: it reads the feed that the bundle's
// information names ("UpdateFeedURL", a local "file:" URL), offers the newest
// release only when it is newer than the running copy and signed, and when
// the person chooses Install checks the archive's Ed25519 signature with
// the bundle's key ("UpdatePublicKey"), unpacks it beside the running copy,
// verifies the staged copy, and, once the application lets it relaunch,
// puts it in place and starts it.
//
// Bundle policy: "UpdateInstallAutomatically" true asks for silent installs
// (which the application refuses by never starting the framework);
// "UpdateCheckAutomatically" is the first value of the automatic-check
// setting, which the person's choice replaces. Checks and the unpacking run
// on a worker thread; every result comes back on the main thread.

#include "Security/CodeSigning.hpp"
#include "Updates/Updater.hpp"

#include "TolvanAppModel/UpdateInfo.hpp"
#include "TolvanCore/InstallationVersion.hpp"

#include <QObject>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QTimer;

namespace tolvan {

class LocalFeedUpdater : public QObject, public simulated::selfupdater::UpdaterController {
    Q_OBJECT
public:
    struct Environment {
        std::filesystem::path bundlePath; // the running copy, "…/Tolvan.app"
        // When set, a staged copy must also be signed to this requirement.
        std::optional<simulated::bundlesignature::DesignatedRequirement> requirement;
        // The automatic-check setting as stored; none before the person chose.
        std::function<std::optional<bool>()> readAutomaticChecks;
        std::function<void(bool)> writeAutomaticChecks;
        // The live ones are the bootstrap's (move into place, relaunch) and
        // the application's quit.
        std::function<void(const std::filesystem::path& staged, const std::filesystem::path& installed)> replaceInstalled;
        std::function<bool(const std::filesystem::path& installed)> relaunch;
        std::function<void()> terminate;
        std::function<void(const std::string&)> log;
        double scheduledCheckInterval = 3600;
    };

    LocalFeedUpdater(Environment environment, simulated::selfupdater::UpdaterDelegate& delegate,
        simulated::selfupdater::UpdateUserDriver& driver);
    ~LocalFeedUpdater() override;

    // The application's: the running bundle, the stored setting in the
    // application's defaults, the bootstrap's install steps.
    static Environment liveEnvironment(std::function<void()> terminate);

    void startUpdater() override;
    bool automaticallyDownloadsUpdates() const override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    bool canCheckForUpdates() const override { return started_ && !busy_; }
    void observeCanCheckForUpdates(std::function<void(std::optional<bool>)> observer) override;
    bool sessionInProgress() const override { return busy_ || offered_.has_value(); }
    void checkForUpdatesInBackground() override;
    void checkForUpdates() override;

    // What a check found: the release to offer, the "up to date" text, or
    // an error's text. Public for tests.
    struct Found {
        simulated::selfupdater::AppcastItem item;
    };
    struct UpToDate {
        std::string text;
    };
    struct Failed {
        std::string text;
    };
    using CheckResult = std::variant<Found, UpToDate, Failed>;
    CheckResult findUpdate() const;
    // Verifies and unpacks the release; the staged bundle, or throws
    // simulated::selfupdater::UpdateError.
    std::filesystem::path stageUpdate(const simulated::selfupdater::AppcastItem& item) const;

    // Waits for work on the worker thread (tests).
    void waitForWork() { workers_.waitForDone(); }

private:
    void beginCheck(bool userInitiated);
    void finishCheck(bool userInitiated, const CheckResult& result);
    void offer(const simulated::selfupdater::AppcastItem& item);
    void choose(simulated::selfupdater::UpdateUserDriver::Choice choice);
    void finishStaging(const simulated::selfupdater::AppcastItem& item, const std::optional<std::filesystem::path>& staged,
        const std::string& error);
    void install(const std::filesystem::path& staged);
    void endSession();
    void setBusy(bool busy);
    std::optional<std::string> infoString(updateinfo::Entry entry) const;
    std::optional<bool> infoBool(updateinfo::Entry entry) const;
    void log(const std::string& line) const;

    Environment environment_;
    simulated::selfupdater::UpdaterDelegate& delegate_;
    simulated::selfupdater::UpdateUserDriver& driver_;
    std::function<void(std::optional<bool>)> canCheckObserver_;
    std::optional<simulated::selfupdater::AppcastItem> offered_;
    bool started_ = false;
    bool busy_ = false;
    QTimer* schedule_ = nullptr;
    QThreadPool workers_;
};

} // namespace tolvan
