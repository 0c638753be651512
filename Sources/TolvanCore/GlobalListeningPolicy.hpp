#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct SmartSettings;

// Whether the global listening equaliser may process an application.
struct GlobalListeningPolicy {
    // False for applications that may not be tapped, are hidden, left alone,
    // protected music-production applications, direct-locked or bypassed; a
    // music-production application whose protection is off only while its
    // record is engaged; otherwise true. Pure; callable from any thread.
    static bool mayProcess(std::string_view bundleID, const std::optional<AppAudioState>& app,
                           const std::vector<std::string>& hiddenAppIDs, const SmartSettings& smart);
};

} // namespace tolvan
