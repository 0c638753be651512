#pragma once

// Which applications the mixer lists, in which order, and how a drag within
// a list rewrites the stored order. Pure functions of their arguments.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct AppLiveStatus;

struct AppListPolicy {
    // Applications that only record audio (dictation, camera tools).
    static bool isCaptureOnly(std::string_view bundleID);

    // Records whose stored controls differ from the neutral state; a record
    // locked to its direct path never counts.
    static std::set<std::string> configuredMixerAppIDs(const std::vector<AppAudioState>& apps);

    // Whether the application gets a row in the live lists.
    static bool shouldShow(const AppLiveStatus& app, double recentWindow);

    static std::vector<AppLiveStatus> ordered(std::vector<AppLiveStatus> apps);
    static std::vector<AppLiveStatus> liveAudio(const std::vector<AppLiveStatus>& apps);
    static std::vector<AppLiveStatus> liveMixer(const std::vector<AppLiveStatus>& apps);
    static std::vector<AppLiveStatus> recordingAudio(const std::vector<AppLiveStatus>& apps);
    static std::vector<AppLiveStatus> recentAudio(const std::vector<AppLiveStatus>& apps, double within);
    // Most recently heard first.
    static std::vector<AppLiveStatus> recentlyHeard(const std::vector<AppLiveStatus>& apps, double within);

    // The stored order with the visible identifiers rearranged into the
    // visible order; an empty visible list drops the stored order whole.
    static std::vector<std::string> mergingVisibleOrder(const std::vector<std::string>& existing,
                                                        const std::vector<std::string>& visible);
    // `item` takes the index of `target`.
    static std::vector<std::string> movingItem(const std::string& item, const std::string& target,
                                               std::vector<std::string> order);
    // A drag among the visible rows, written back into the full stored order.
    static std::vector<std::string> moving(const std::string& item, const std::string& target,
                                           const std::vector<std::string>& among,
                                           const std::vector<std::string>& order);
};

} // namespace tolvan
