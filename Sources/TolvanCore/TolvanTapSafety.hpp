#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvan {

// Whether the system may put a process tap on an application at all: never
// on the product's own programs or on audio-routing infrastructure.
struct TolvanTapSafety {
    // False for an exact member of blockedBundleIDs() and for any identifier
    // that begins with the routing vendor's prefix (case-sensitive).
    static bool mayCapture(std::string_view bundleID);

    // The identifiers that are never tapped; built once, on first use.
    static const std::unordered_set<std::string>& blockedBundleIDs();
};

} // namespace tolvan
