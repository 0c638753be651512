#pragma once

// Well-known audio, video, communication and music-making applications,
// recognised by fragments of their bundle identifiers. A fragment is a plain
// substring of the lower-cased identifier, so short ones ("live", "meet",
// "edge", "logic") also match unrelated identifiers that contain them.

#include <array>
#include <string_view>

namespace tolvan {

struct KnownAudioApps {
    static const std::array<std::string_view, 84>& fragments();

    static bool isAudioApp(std::string_view bundleID);
};

} // namespace tolvan
