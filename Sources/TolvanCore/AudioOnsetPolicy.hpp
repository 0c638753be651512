#pragma once

// Which recent sound onsets are shown and for how long, and how their age
// is written.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct AudioOnset;

struct AudioOnsetPolicy {
    static constexpr double attentionWindow = 12.0;
    static constexpr double trailWindow = 300.0;
    static constexpr std::string_view alertSourceID = "systemsoundserverd";
    static constexpr std::string_view alertOnsetID = "alert:macos";

    // Started at most trailWindow seconds before `now` (seconds since 1970), newest first.
    static std::vector<AudioOnset> trail(const std::vector<AudioOnset>& onsets, double now);
    // Still asking for attention: recent, neither muted nor dismissed; newest first.
    static std::vector<AudioOnset> visible(const std::vector<AudioOnset>& onsets, const std::set<std::string>& mutedIDs,
                                           const std::set<std::string>& dismissedIDs, double now);
    static std::set<std::string> newPlaying(const std::set<std::string>& previous, const std::set<std::string>& current);
    // "12s ago", "3m ago", "2h ago".
    static std::string agoText(double seconds);
};

} // namespace tolvan
