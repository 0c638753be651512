#pragma once

// The picker of installed plug-ins without its widgets: the client's list
// narrowed by a search text and grouped by maker, the count and the text
// shown when nothing is listed.

#include "TolvanCore/AudioUnitInfo.hpp"

#include <string>
#include <vector>

namespace tolvan {

struct AudioUnitBrowserModel {
    struct Group {
        std::string maker;
        std::vector<AudioUnitInfo> units;
    };

    // The records whose name or maker contains `search` (case-insensitive;
    // an empty search keeps all), in the list's order, grouped by exact
    // maker name, groups in ascending order of their normalised code points.
    static std::vector<Group> groups(const std::vector<AudioUnitInfo>& units, const std::string& search);
    // "3 installed": the whole list, before the search.
    static std::string countText(const std::vector<AudioUnitInfo>& units);
    // The empty-list or no-match text, or "" when something is listed.
    static std::string emptyText(const std::vector<AudioUnitInfo>& units, const std::string& search);

    static constexpr const char* title = "LV2 Plug-ins";
    static constexpr const char* subtitle = "Choose a plug-in; its controls open in a window of their own.";
    static constexpr const char* searchPlaceholder = "Search by plug-in or maker";
    static constexpr const char* rescanHelp = "Hot rescan: newly installed LV2 plug-ins appear without relaunching";
    static constexpr const char* rescanAccessibility = "Rescan plug-ins";
};

} // namespace tolvan
