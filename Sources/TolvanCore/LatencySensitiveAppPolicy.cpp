#include "TolvanCore/LatencySensitiveAppPolicy.hpp"

#include "TolvanCore/Text.hpp"

#include <array>
#include <string>

namespace tolvan {

namespace {

// Tried in this order; all lower case.
constexpr std::array<std::string_view, 20> latencySensitiveSubstrings{
    "pianoteq",   "mainstage", "logic10",       "garageband",  "ableton",
    "reaper",     "cubase",    "studioone",     "protools",    "pro.tools",
    "bitwig",     "flstudio",  "image-line",    "reasonstudios", "ardour",
    "tracktion.waveform", "digitalperformer", "harrison.mixbus", "native-instruments", "kontakt",
};

} // namespace

bool LatencySensitiveAppPolicy::prefersDirectSoftMaster(std::string_view bundleID)
{
    const std::string lower = Text::lowercased(bundleID);
    for (const std::string_view needle : latencySensitiveSubstrings) {
        if (lower.find(needle) != std::string::npos) return true;
    }
    return false;
}

} // namespace tolvan
