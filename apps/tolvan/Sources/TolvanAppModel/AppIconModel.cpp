#include "TolvanAppModel/AppIconModel.hpp"

#include "TolvanAppModel/ServiceBootstrap.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Desktop/DesktopEntry.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"
#include "Platform/Desktop/InstalledApplications.hpp"

#include "Support/FileIO.hpp"
#include "Support/UserFolders.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace tolvan {

namespace {

constexpr double retryInterval = 30;
constexpr std::size_t cacheLimit = 256;

struct IconCacheState {
    AppIconCache::Lookup lookup = &AppIconCache::findIcon;
    std::function<double()> now = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    bool runInline = false;
    std::map<std::string, std::shared_ptr<AppIconModel>> models;
    QThreadPool* pool = nullptr;
};

IconCacheState& state()
{
    static IconCacheState s;
    return s;
}

QThreadPool& pool()
{
    auto& s = state();
    if (s.pool == nullptr) {
        s.pool = new QThreadPool;
        s.pool->setObjectName("tolvan.app-icons");
        s.pool->setMaxThreadCount(3);
    }
    return *s.pool;
}

} // namespace

void AppIconModel::refresh(const std::string& bundleID)
{
    if (icon_ || inFlight_) return;
    auto& s = state();
    const double now = s.now();
    if (lastAttempt_ && now - *lastAttempt_ < retryInterval) return;
    inFlight_ = true;
    lastAttempt_ = now;
    QPointer<AppIconModel> self(this);
    auto finish = [self](std::optional<AppIconCache::FoundIcon> found) {
        if (!self) return; // the model went away: the late result is dropped
        self->inFlight_ = false;
        if (!found) return;
        self->icon_ = std::move(found->location);
        self->iconData_ = std::move(found->data);
        Q_EMIT self->iconChanged();
    };
    if (s.runInline) {
        finish(AppIconCache::loadIcon(s.lookup(bundleID)));
        return;
    }
    auto lookup = s.lookup;
    pool().start([lookup, bundleID, finish] {
        auto found = AppIconCache::loadIcon(lookup(bundleID));
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [finish, found] { finish(found); }, Qt::QueuedConnection);
    });
}

std::shared_ptr<AppIconModel> AppIconCache::model(const std::string& bundleID)
{
    auto& models = state().models;
    auto it = models.find(bundleID);
    if (it != models.end()) return it->second;
    // Beyond the limit the cache starts over; a dropped model is made again
    // and looks its icon up anew.
    if (models.size() >= cacheLimit) models.clear();
    auto model = std::make_shared<AppIconModel>();
    models[bundleID] = model;
    return model;
}

void AppIconCache::configure(Lookup lookup, std::function<double()> now, bool inline_)
{
    auto& s = state();
    s.lookup = std::move(lookup);
    s.now = std::move(now);
    s.runInline = inline_;
}

void AppIconCache::reset()
{
    auto& s = state();
    s.models.clear();
    s.lookup = &AppIconCache::findIcon;
    s.now = [] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    };
    s.runInline = false;
}

namespace {

// An identifier or file name that could leave the folder it is looked up in
// names nothing.
bool safeName(const std::string& name)
{
    return !name.empty() && name.find('/') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::optional<AppIconCache::FoundIcon> AppIconCache::loadIcon(const std::optional<std::string>& location)
{
    if (!location || location->empty()) return std::nullopt;
    if (location->front() != '/') {
        // A theme icon name; one with a path separator in it names a file the
        // theme would open where it stands.
        if (location->find('/') != std::string::npos) return std::nullopt;
        return FoundIcon{*location, {}};
    }
    try {
        const std::string bytes = kelmar::FileIO::readFile(*location, maximumIconBytes);
        return FoundIcon{*location, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))};
    } catch (const kelmar::FileIO::FileError&) {
        return std::nullopt;
    }
}

std::optional<std::string> AppIconCache::findIcon(const std::string& bundleID)
{
    if (auto icon = installedApplicationIcon(bundleID)) return icon;
    if (auto icon = bundleIcon(bundleID, applicationFolders())) return icon;
    return desktopEntryIcon(bundleID);
}

std::optional<std::string> AppIconCache::installedApplicationIcon(const std::string& bundleID)
{
    // Every row of a list looks its icon up: the entries are read again only
    // when the folders change or a minute has passed, not once per row.
    struct Listing {
        std::mutex mutex;
        std::vector<std::filesystem::path> folders;
        std::chrono::steady_clock::time_point readAt;
        std::vector<platform::desktop::InstalledApplication> applications;
    };
    static Listing listing;
    const auto folders = platform::desktop::applicationFolders();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(listing.mutex);
    if (listing.folders != folders || now - listing.readAt >= std::chrono::seconds(60)) {
        listing.applications = platform::desktop::installedApplications(folders, platform::desktop::MenuContext::current());
        listing.folders = folders;
        listing.readAt = now;
    }
    for (const auto& application : listing.applications)
        if (application.id == bundleID) return application.icon;
    return std::nullopt;
}

std::vector<std::filesystem::path> AppIconCache::applicationFolders()
{
    // Applications here are desktop entries; bundles are looked for only in
    // a folder of them named for this run.
    if (const char* folder = std::getenv("TOLVAN_APPLICATIONS_DIR"); folder != nullptr && *folder == '/') return {folder};
    return {};
}

std::optional<std::string> AppIconCache::bundleIcon(const std::string& bundleID,
                                                    const std::vector<std::filesystem::path>& folders)
{
    if (!safeName(bundleID)) return std::nullopt;
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        if (error) continue;
        for (const auto& entry : it) {
            if (entry.path().extension() != ".app") continue;
            auto bundle = platform::bundles::Bundle::open(entry.path());
            if (!bundle || bundle->bundleIdentifier() != bundleID) continue;
            const auto file = bundle->string("CFBundleIconFile");
            if (!file || !safeName(*file)) return std::nullopt;
            const auto path = platform::bundles::resourcePath(entry.path()) / *file;
            if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
            return path.string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> AppIconCache::desktopEntryIcon(const std::string& bundleID)
{
    // A bundle identifier with a path separator names no desktop entry.
    if (!safeName(bundleID)) return std::nullopt;
    for (const auto& folder : platform::desktop::applicationFolders()) {
        std::error_code error;
        const auto path = folder / (bundleID + ".desktop");
        if (!std::filesystem::exists(path, error)) continue;
        const auto entry = platform::desktop::DesktopEntry::read(path);
        auto icon = entry ? entry->string("Icon") : std::nullopt;
        if (!icon || icon->empty()) return std::nullopt;
        return icon;
    }
    return std::nullopt;
}

} // namespace tolvan
