#pragma once

// The applications installed on the machine and whether each is likely to
// play audio. The list is the desktop entries the desktop shows in its
// menus (see DesktopEntries: named as their running processes are, name and
// icon from the entry) from the XDG data folders and Flatpak's and Snap's
// exports, then the bundles at the top level of any folders of bundles the
// environment names (the standard one names none); the first source that
// holds an identifier wins. Tolvan's own programs and the audio system's
// (see TolvanTapSafety) are never listed. It is
// sorted by name in the user's locale ignoring case, and cached for the
// process: fresh for 60 seconds, and an empty list never counts as fresh.
//
// `presentationApps` never waits for a scan: it answers the cached list at
// once and, when the cache is stale, starts one background refresh (at most
// one queued at a time). `installedApps` answers a fresh cache or scans on
// the caller's thread. Unreadable folders and bundles are skipped; nothing
// is logged or thrown. Safe from any thread.

#include "TolvanCore/InstalledApp.hpp"

#include "Platform/Desktop/InstalledApplications.hpp"

#include <filesystem>
#include <functional>
#include <vector>

namespace platform::bundles {
class Bundle;
}

namespace tolvan {

struct AppDirectory {
    // Seconds since 1970.
    using Clock = std::function<double()>;
    // Runs one refresh away from the caller.
    using Background = std::function<void(std::function<void()> work)>;

    // Where and when the directory looks, and where it refreshes.
    struct Environment {
        std::vector<std::filesystem::path> folders; // of bundles
        Clock now;
        Background background;
        // Of desktop entries, and what decides which the desktop shows.
        std::vector<std::filesystem::path> entryFolders;
        platform::desktop::MenuContext menu;

        // The desktop's entry folders and session, no folders of bundles,
        // the wall clock and a new thread per refresh.
        static Environment standard();
    };

    static constexpr double cacheAge = 60;

    static std::vector<InstalledApp> presentationApps();
    static std::vector<InstalledApp> installedApps();
    static bool judgeAudioCapable(const platform::bundles::Bundle& bundle);
    static bool judgeAudioCapable(const platform::desktop::InstalledApplication& application);

    // Replaces the environment and empties the cache; answers the previous
    // environment. For tests.
    static Environment exchangeEnvironment(Environment environment);

private:
    static std::vector<InstalledApp> scanInstalledApps(const Environment& environment);
};

} // namespace tolvan
