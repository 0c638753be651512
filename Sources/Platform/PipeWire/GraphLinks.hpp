#pragma once

// The links this process makes between two nodes' ports, kept as a set of
// wanted port pairs: each pass says which pairs it wants, new ones are made
// and those no longer wanted go.

#include "Platform/PipeWire/GraphMirror.hpp"

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform::pipewire {

// Output port → input port.
using PortPairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;
// The links made, by their port pair.
using LinkMap = std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*>;

// Adds the pairs from `from`'s ports to `to`'s in channel order (a mono
// side feeds or takes every channel).
void addPortPairs(PortPairs& wanted, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to);
// Keeps the links in `wanted`, makes those missing and drops the others.
// Passive links make neither node run.
void keepLinks(GraphMirror& graph, LinkMap& made, const PortPairs& wanted, bool passive = false);
// Links `from`'s ports to `to`'s (see addPortPairs) and drops the links no longer wanted.
void linkPorts(GraphMirror& graph, LinkMap& made, const std::vector<std::uint32_t>& from,
    const std::vector<std::uint32_t>& to, bool passive = false);
// Drops every link made.
void dropLinks(LinkMap& made);

} // namespace platform::pipewire
