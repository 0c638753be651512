#pragma once

// Notices which outputs changed in a way that matters to routing between two
// readings of the output devices. The owner mutates it on one queue.

#include "TolvanCore/OutputRouteSignature.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tolvan {

struct OutputTopologyTracker {
    // Device UID to signature as of the previous update; nothing until the
    // first one.
    std::optional<std::map<std::string, OutputRouteSignature>> previous;

    // The UIDs whose signature changed since the previous update: appeared,
    // disappeared or differing. The first update only takes the picture and
    // reports nothing.
    std::set<std::string> update(const std::map<std::string, OutputRouteSignature>& current);

    bool operator==(const OutputTopologyTracker&) const = default;
};

} // namespace tolvan
