#pragma once

#include <string>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct AppLiveStatus;
struct InstalledApp;

// The candidates offered when the user searches for an application to add
// to the mixer.
struct AppSearchPolicy {
    // Installed applications that can make sound, audible live ones and the
    // ones the user hid, filtered by the search text (trimmed; empty keeps
    // all) and sorted by name.
    static std::vector<InstalledApp> candidates(const std::vector<InstalledApp>& installed,
                                                const std::vector<AppLiveStatus>& live, const std::string& search,
                                                const std::vector<AppAudioState>& saved,
                                                const std::vector<std::string>& hiddenIDs);
};

} // namespace tolvan
