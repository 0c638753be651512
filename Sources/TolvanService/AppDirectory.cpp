#include "TolvanService/AppDirectory.hpp"

#include "TolvanService/KnownAudioApps.hpp"

#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/Text.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "Support/BackgroundQueue.hpp"
#include "Support/Clock.hpp"
#include "Support/UserFolders.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace tolvan {

namespace {


struct DirectoryState {
    std::mutex cacheLock; // guards everything below
    std::vector<InstalledApp> cachedApps;
    double cachedAt = kelmar::Clock::distantPast;
    bool presentationRefreshInFlight = false;
    AppDirectory::Environment environment = AppDirectory::Environment::standard();
};

DirectoryState& directoryState()
{
    // Never destroyed: a background refresh may still run while the
    // process exits.
    static auto* s = new DirectoryState();
    return *s;
}

// A category (lower case) of applications that play sound.
bool isAudioCategory(const std::string& category)
{
    for (const std::string_view word : {"music", "audio", "video", "entertainment", "game"})
        if (category.find(word) != std::string::npos) return true;
    return false;
}

bool endsWith(const std::string& text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

AppDirectory::Environment AppDirectory::Environment::standard()
{
    Environment e;
    // Applications here are desktop entries (the XDG data folders, Flatpak's
    // and Snap's exports); no folder of bundles is searched unless a caller
    // names one.
    e.folders = {};
    e.now = kelmar::Clock::secondsSince1970;
    e.background = [](std::function<void()> work) { kelmar::BackgroundQueue::shared().async(std::move(work)); };
    e.entryFolders = platform::desktop::applicationFolders();
    e.menu = platform::desktop::MenuContext::current();
    return e;
}

AppDirectory::Environment AppDirectory::exchangeEnvironment(Environment environment)
{
    auto& s = directoryState();
    std::lock_guard guard(s.cacheLock);
    s.cachedApps.clear();
    s.cachedAt = kelmar::Clock::distantPast;
    s.presentationRefreshInFlight = false;
    return std::exchange(s.environment, std::move(environment));
}

std::vector<InstalledApp> AppDirectory::presentationApps()
{
    auto& s = directoryState();
    std::unique_lock guard(s.cacheLock);
    auto apps = s.cachedApps;
    if (s.presentationRefreshInFlight || s.environment.now() - s.cachedAt < cacheAge) return apps;
    s.presentationRefreshInFlight = true;
    const Background background = s.environment.background;
    guard.unlock();

    auto refresh = [] {
        installedApps();
        auto& st = directoryState();
        std::lock_guard done(st.cacheLock);
        st.presentationRefreshInFlight = false;
    };
    try {
        background(std::move(refresh));
    } catch (const std::system_error&) {
        // No thread for the refresh: let the next call try again.
        std::lock_guard again(s.cacheLock);
        s.presentationRefreshInFlight = false;
    }
    return apps;
}

std::vector<InstalledApp> AppDirectory::installedApps()
{
    auto& s = directoryState();
    Environment environment;
    {
        std::lock_guard guard(s.cacheLock);
        if (s.environment.now() - s.cachedAt < cacheAge && !s.cachedApps.empty()) return s.cachedApps;
        environment = s.environment;
    }
    auto apps = scanInstalledApps(environment);
    std::lock_guard guard(s.cacheLock);
    s.cachedApps = apps;
    s.cachedAt = environment.now();
    return apps;
}

std::vector<InstalledApp> AppDirectory::scanInstalledApps(const Environment& environment)
{
    std::set<std::string> seen;
    std::vector<InstalledApp> result;
    // Tolvan's own programs (its desktop entry, a bundle of it) and the
    // audio system's, which are never taken under control, are never offered.
    for (const auto& application : platform::desktop::installedApplications(environment.entryFolders, environment.menu)) {
        if (!TolvanTapSafety::mayCapture(application.id)) continue;
        if (!seen.insert(application.id).second) continue;
        result.push_back(InstalledApp{application.id, application.name, application.path.string(), judgeAudioCapable(application)});
    }
    for (const auto& folder : environment.folders) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        if (error) continue;
        for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
            if (error) break;
            const std::string entryName = entries->path().filename().string();
            if (!endsWith(entryName, ".app")) continue;
            const std::string path = folder.string() + "/" + entryName;
            auto bundle = platform::bundles::Bundle::open(path);
            if (!bundle) continue;
            auto id = bundle->bundleIdentifier();
            if (!id || !TolvanTapSafety::mayCapture(*id) || !seen.insert(*id).second) continue;
            std::string name;
            if (auto display = bundle->string("CFBundleDisplayName"))
                name = *display;
            else if (auto bundleName = bundle->string("CFBundleName"))
                name = *bundleName;
            else
                name = entryName.substr(0, entryName.size() - 4);
            result.push_back(InstalledApp{*id, std::move(name), path, judgeAudioCapable(*bundle)});
        }
    }
    std::stable_sort(result.begin(), result.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return Text::localizedCaseInsensitiveCompare(a.name, b.name) == Text::Ordering::ascending;
    });
    return result;
}

bool AppDirectory::judgeAudioCapable(const platform::bundles::Bundle& bundle)
{
    const auto id = bundle.bundleIdentifier();
    if (id && AppListPolicy::isCaptureOnly(*id)) return false;
    if (id && KnownAudioApps::isAudioApp(*id)) return true;
    if (auto category = bundle.string("LSApplicationCategoryType"); category && isAudioCategory(*category)) return true;
    if (auto modes = bundle.stringList("UIBackgroundModes"))
        return std::find(modes->begin(), modes->end(), "audio") != modes->end();
    return false;
}

bool AppDirectory::judgeAudioCapable(const platform::desktop::InstalledApplication& application)
{
    if (AppListPolicy::isCaptureOnly(application.id)) return false;
    if (KnownAudioApps::isAudioApp(application.id)) return true;
    // The menu's categories: "AudioVideo", "Audio", "Video", "Music", "Game"…
    return std::any_of(application.categories.begin(), application.categories.end(),
        [](const std::string& category) { return isAudioCategory(Text::lowercased(category)); });
}

} // namespace tolvan
