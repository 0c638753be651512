#include "TolvanAppModel/LocalFeedUpdater.hpp"

#include "TolvanAppModel/ServiceBootstrap.hpp"
#include "TolvanAppModel/UpdateViewsModel.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Syslog/Syslog.hpp"
#include "Updates/Appcast.hpp"
#include "Updates/UpdateArchive.hpp"

#include "Support/UUID.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace tolvan {

namespace fs = std::filesystem;
using simulated::selfupdater::AppcastItem;
using simulated::selfupdater::UpdateError;
using simulated::selfupdater::UpdateUserDriver;

namespace {

using updateinfo::Entry;
// The person's choice, in the application's defaults.
constexpr const char* automaticChecksDefault = "tolvan.automaticUpdateChecks";

std::string describe(const InstallationVersion& version)
{
    std::string text;
    for (const auto component : version.components()) text += (text.empty() ? "" : ".") + std::to_string(component);
    return text + " (" + std::to_string(version.build()) + ")";
}

} // namespace

LocalFeedUpdater::LocalFeedUpdater(Environment environment, simulated::selfupdater::UpdaterDelegate& delegate,
    UpdateUserDriver& driver)
    : environment_(std::move(environment)), delegate_(delegate), driver_(driver)
{
    workers_.setMaxThreadCount(1);
}

LocalFeedUpdater::~LocalFeedUpdater() { workers_.waitForDone(); }

LocalFeedUpdater::Environment LocalFeedUpdater::liveEnvironment(std::function<void()> terminate)
{
    Environment environment;
    const auto context = currentBootstrapContext();
    environment.bundlePath = context.bundlePath;
    if (!context.teamKeyID.empty())
        environment.requirement = simulated::bundlesignature::DesignatedRequirement{ServiceBootstrap::bundleIdentifier, context.teamKeyID};
    environment.readAutomaticChecks = []() -> std::optional<bool> {
        auto& defaults = UserDefaults::standard();
        if (!defaults.hasKey(automaticChecksDefault)) return std::nullopt;
        return defaults.boolForKey(automaticChecksDefault);
    };
    environment.writeAutomaticChecks = [](bool on) {
        UserDefaults::standard().set(automaticChecksDefault, on);
        UserDefaults::standard().synchronize();
    };
    environment.replaceInstalled = replaceInstalledCopy;
    environment.relaunch = relaunchInstalledCopy;
    environment.terminate = std::move(terminate);
    environment.log = [](const std::string& line) { platform::syslog::log(line); };
    return environment;
}

std::optional<std::string> LocalFeedUpdater::infoString(Entry entry) const
{
    const auto bundle = platform::bundles::Bundle::open(environment_.bundlePath);
    return bundle ? updateinfo::string(*bundle, entry) : std::nullopt;
}

std::optional<bool> LocalFeedUpdater::infoBool(Entry entry) const
{
    const auto bundle = platform::bundles::Bundle::open(environment_.bundlePath);
    return bundle ? updateinfo::boolean(*bundle, entry) : std::nullopt;
}

void LocalFeedUpdater::log(const std::string& line) const
{
    if (environment_.log) environment_.log(line);
}

bool LocalFeedUpdater::automaticallyDownloadsUpdates() const { return infoBool(Entry::installAutomatically).value_or(false); }

bool LocalFeedUpdater::automaticallyChecksForUpdates() const
{
    if (environment_.readAutomaticChecks)
        if (const auto stored = environment_.readAutomaticChecks()) return *stored;
    return infoBool(Entry::checkAutomatically).value_or(true);
}

void LocalFeedUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    if (environment_.writeAutomaticChecks) environment_.writeAutomaticChecks(on);
}

void LocalFeedUpdater::observeCanCheckForUpdates(std::function<void(std::optional<bool>)> observer)
{
    canCheckObserver_ = std::move(observer);
    if (canCheckObserver_) canCheckObserver_(canCheckForUpdates());
}

void LocalFeedUpdater::setBusy(bool busy)
{
    const bool before = canCheckForUpdates();
    busy_ = busy;
    if (canCheckObserver_ && before != canCheckForUpdates()) canCheckObserver_(canCheckForUpdates());
}

void LocalFeedUpdater::startUpdater()
{
    if (started_) return;
    started_ = true;
    schedule_ = new QTimer(this);
    schedule_->setInterval(int(environment_.scheduledCheckInterval * 1000));
    connect(schedule_, &QTimer::timeout, this, [this] {
        if (automaticallyChecksForUpdates() && !sessionInProgress()) checkForUpdatesInBackground();
    });
    schedule_->start();
    if (canCheckObserver_) canCheckObserver_(canCheckForUpdates());
}

LocalFeedUpdater::CheckResult LocalFeedUpdater::findUpdate() const
{
    const auto feedURL = infoString(Entry::feedURL);
    if (!feedURL || feedURL->empty()) return Failed{"This copy of Tolvan names no update feed."};
    const auto feed = simulated::selfupdater::localPathOfURL(*feedURL);
    if (!feed) return Failed{"Tolvan reads updates only from a local feed (a file: URL)."};
    const auto running = bundleVersion(environment_.bundlePath);
    if (!running) return Failed{"This copy of Tolvan has no version, so it can't be updated."};

    std::vector<AppcastItem> items;
    try {
        items = simulated::selfupdater::readAppcast(*feed);
    } catch (const UpdateError& error) {
        return Failed{error.what()};
    }
    std::optional<AppcastItem> newest;
    std::optional<InstallationVersion> newestVersion;
    for (const auto& item : items) {
        const auto version = InstallationVersion::parse(item.displayVersionString, item.versionString);
        if (!version || (newestVersion && *version <= *newestVersion)) continue;
        newest = item;
        newestVersion = version;
    }
    // Only a copy that may replace the running one is offered: an older or
    // equal release never is.
    if (!newest || !newestVersion->canReplace(*running))
        return UpToDate{"Tolvan " + describe(*running) + " is the newest version available."};
    if (newest->edSignature.empty())
        return Failed{"The update to Tolvan " + newest->displayVersionString + " isn't signed; Tolvan won't install it."};
    return Found{*newest};
}

fs::path LocalFeedUpdater::stageUpdate(const AppcastItem& item) const
{
    const auto feed = simulated::selfupdater::localPathOfURL(infoString(Entry::feedURL).value_or(""));
    if (!feed) throw UpdateError("This copy of Tolvan names no update feed.");
    const auto archive = simulated::selfupdater::archivePath(item, *feed);
    if (!archive) throw UpdateError("The update feed names its archive in a way Tolvan can't use.");
    const auto bytes = simulated::selfupdater::readVerifiedArchive(*archive, item, infoString(Entry::publicKey).value_or(""));

    const auto running = bundleVersion(environment_.bundlePath);
    const auto offered = InstallationVersion::parse(item.displayVersionString, item.versionString);
    if (!running || !offered || !offered->canReplace(*running))
        throw UpdateError("The update isn't newer than this copy of Tolvan; it was not installed.");

    const auto folder = environment_.bundlePath.parent_path() / (".Tolvan-update-" + kelmar::UUID::make());
    const auto staged = simulated::selfupdater::extractArchive(bytes, folder);
    // What was unpacked must be the release the feed announced, from the
    // same publisher: identifier, versions, update key, and the signature
    // requirement when this copy has one.
    const auto stagedBundle = platform::bundles::Bundle::open(staged);
    const bool verified = stagedCopyIsVerified(staged, environment_.requirement, *offered) && stagedBundle
        && updateinfo::string(*stagedBundle, Entry::publicKey) == infoString(Entry::publicKey);
    if (!verified) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        throw UpdateError("The downloaded update isn't the Tolvan the feed announced; it was not installed.");
    }
    return staged;
}

void LocalFeedUpdater::checkForUpdatesInBackground() { beginCheck(false); }

void LocalFeedUpdater::checkForUpdates()
{
    if (!started_) {
        driver_.showUpdaterError(
            UpdateSettingsSectionModel::offReason(platform::bundles::isInstalledPackagePath(environment_.bundlePath)));
        return;
    }
    if (offered_) {
        offer(*offered_);
        return;
    }
    beginCheck(true);
}

void LocalFeedUpdater::beginCheck(bool userInitiated)
{
    if (!started_ || busy_) return;
    setBusy(true);
    QPointer<LocalFeedUpdater> self(this);
    workers_.start([self, this, userInitiated] {
        const auto result = findUpdate();
        QMetaObject::invokeMethod(
            self.data(), [self, userInitiated, result] {
                if (self) self->finishCheck(userInitiated, result);
            },
            Qt::QueuedConnection);
    });
}

void LocalFeedUpdater::finishCheck(bool userInitiated, const CheckResult& result)
{
    setBusy(false);
    if (const auto* failed = std::get_if<Failed>(&result)) {
        log("Tolvan: update check failed: " + failed->text);
        if (userInitiated) driver_.showUpdaterError(failed->text);
        return;
    }
    if (const auto* upToDate = std::get_if<UpToDate>(&result)) {
        if (userInitiated) driver_.showUpdateNotFound(upToDate->text);
        return;
    }
    const auto& item = std::get<Found>(result).item;
    offered_ = item;
    if (userInitiated || delegate_.standardUserDriverShouldHandleShowingScheduledUpdate(item, false)) {
        offer(item);
        return;
    }
    // A scheduled find is shown by the application (bar, badge, Settings).
    delegate_.standardUserDriverWillHandleShowingUpdate(false, item);
}

void LocalFeedUpdater::offer(const AppcastItem& item)
{
    delegate_.standardUserDriverWillHandleShowingUpdate(true, item);
    QPointer<LocalFeedUpdater> self(this);
    driver_.showUpdateFound(item, [self](UpdateUserDriver::Choice choice) {
        if (self) self->choose(choice);
    });
}

void LocalFeedUpdater::choose(UpdateUserDriver::Choice choice)
{
    if (!offered_ || busy_) return;
    if (choice == UpdateUserDriver::Choice::later) {
        driver_.dismiss();
        endSession();
        return;
    }
    const AppcastItem item = *offered_;
    setBusy(true);
    driver_.showInstalling(item);
    QPointer<LocalFeedUpdater> self(this);
    workers_.start([self, this, item] {
        std::optional<fs::path> staged;
        std::string error;
        try {
            staged = stageUpdate(item);
        } catch (const std::exception& e) {
            error = e.what();
        }
        QMetaObject::invokeMethod(
            self.data(), [self, item, staged, error] {
                if (self) self->finishStaging(item, staged, error);
            },
            Qt::QueuedConnection);
    });
}

void LocalFeedUpdater::finishStaging(const AppcastItem& item, const std::optional<fs::path>& staged,
    const std::string& error)
{
    setBusy(false);
    if (!staged) {
        log("Tolvan: update not installed: " + error);
        driver_.showUpdaterError(error);
        delegate_.updateSessionDidAbort(error);
        endSession();
        return;
    }
    delegate_.willInstallUpdate(item);
    const fs::path path = *staged;
    QPointer<LocalFeedUpdater> self(this);
    auto installBlock = [self, path] {
        if (self) self->install(path);
    };
    if (delegate_.shouldPostponeRelaunch(item, installBlock)) {
        // Held until the audio session is quiet; the application shows why.
        driver_.dismiss();
        return;
    }
    install(path);
}

void LocalFeedUpdater::install(const fs::path& staged)
{
    try {
        environment_.replaceInstalled(staged, environment_.bundlePath);
    } catch (const std::exception& error) {
        const std::string text = std::string("Couldn't put the update in place: ") + error.what();
        log("Tolvan: " + text);
        std::error_code ec;
        fs::remove_all(staged.parent_path(), ec);
        driver_.showUpdaterError(text);
        delegate_.updateSessionDidAbort(text);
        endSession();
        return;
    }
    std::error_code ec;
    fs::remove(staged.parent_path(), ec); // the now empty staging folder
    driver_.dismiss();
    endSession();
    if (!environment_.relaunch || !environment_.relaunch(environment_.bundlePath))
        log("Tolvan: the update is installed; start Tolvan again to use it");
    if (environment_.terminate) environment_.terminate();
}

void LocalFeedUpdater::endSession()
{
    offered_.reset();
    delegate_.standardUserDriverWillFinishUpdateSession();
}

} // namespace tolvan
