#pragma once

#include <string>

namespace tolvan {

// Where a tap's audio comes from and goes to. The source is the output the
// application's audio would reach without the mixer; the target is the output
// the tap plays it to.
struct TapRouteIdentity {
    std::string sourceUID;
    std::string targetUID;

    bool operator==(const TapRouteIdentity&) const = default;
};

} // namespace tolvan
