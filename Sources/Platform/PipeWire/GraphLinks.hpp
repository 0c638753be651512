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
// Adds the pairs from `from`'s ports to `to`'s (see addPortPairs) once each
// side shows all its ports (`fromCount`, `toCount`); until then the links
// already made between them stay as they are. A side's ports appear one by
// one: a link made while only the first is known feeds every channel from
// it and is undone a moment later, and a link to a filter's input that goes
// while the daemon is still setting it up can leave that input deaf (PipeWire
// 0.3.65), so nothing is linked before both sides are whole.
void addCompletePairs(PortPairs& wanted, const LinkMap& made, const std::vector<std::uint32_t>& from,
    std::size_t fromCount, const std::vector<std::uint32_t>& to, std::size_t toCount);
// Keeps the links in `wanted`, makes those missing (and those stalled anew)
// and drops the others; `anew` makes every kept link anew.
// Passive links make neither node run.
void keepLinks(GraphMirror& graph, LinkMap& made, const PortPairs& wanted, bool passive = false, bool anew = false);
// Links `from`'s ports to `to`'s (see addPortPairs) and drops the links no longer wanted.
void linkPorts(GraphMirror& graph, LinkMap& made, const std::vector<std::uint32_t>& from,
    const std::vector<std::uint32_t>& to, bool passive = false);
// Drops every link made.
void dropLinks(LinkMap& made);
// The ports a node reading a device takes from: a sink's monitor, or what
// a source captures.
std::vector<std::uint32_t> devicePorts(const GraphMirror& graph, const GraphMirror::Object& device);

} // namespace platform::pipewire
