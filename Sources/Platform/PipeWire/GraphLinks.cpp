#include "Platform/PipeWire/GraphLinks.hpp"

#include "Platform/PipeWire/GraphProperties.hpp"

#include <algorithm>

namespace platform::pipewire {

void addPortPairs(PortPairs& wanted, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to)
{
    if (from.empty() || to.empty()) return;
    const std::size_t count = std::max(from.size(), to.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (from.size() > 1 && to.size() > 1 && (i >= from.size() || i >= to.size())) break;
        wanted.emplace(from[std::min(i, from.size() - 1)], to[std::min(i, to.size() - 1)]);
    }
}

void addCompletePairs(PortPairs& wanted, const LinkMap& made, const std::vector<std::uint32_t>& from,
    std::size_t fromCount, const std::vector<std::uint32_t>& to, std::size_t toCount)
{
    if (!from.empty() && !to.empty() && from.size() >= fromCount && to.size() >= toCount) {
        addPortPairs(wanted, from, to);
        return;
    }
    const auto among = [](const std::vector<std::uint32_t>& ports, std::uint32_t port) {
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    for (const auto& [pair, link] : made)
        if (among(from, pair.first) && among(to, pair.second)) wanted.insert(pair);
}

void keepLinks(GraphMirror& graph, LinkMap& made, const PortPairs& wanted, bool passive, bool anew)
{
    for (auto it = made.begin(); it != made.end();) {
        const bool stalled = graph.linkStalled(it->second);
        if (stalled)
            graph.log("pipewire: the link from port " + std::to_string(it->first.first) + " to port "
                + std::to_string(it->first.second) + " stopped carrying audio when its ports were configured again; "
                + "making it anew");
        if (wanted.count(it->first) == 0 || stalled || anew) {
            if (it->second != nullptr) pw_proxy_destroy(it->second);
            it = made.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& pair : wanted)
        if (made.count(pair) == 0) made[pair] = graph.createLink(pair.first, pair.second, passive);
}

void linkPorts(GraphMirror& graph, LinkMap& made, const std::vector<std::uint32_t>& from,
    const std::vector<std::uint32_t>& to, bool passive)
{
    PortPairs wanted;
    addPortPairs(wanted, from, to);
    keepLinks(graph, made, wanted, passive);
}

void dropLinks(LinkMap& made)
{
    for (auto& [pair, link] : made)
        if (link != nullptr) pw_proxy_destroy(link);
    made.clear();
}

std::vector<std::uint32_t> devicePorts(const GraphMirror& graph, const GraphMirror::Object& device)
{
    const bool sink = nodeKind(device.props) == NodeKind::sink || nodeKind(device.props) == NodeKind::duplex;
    return graph.portsOf(device.id, true, sink);
}

} // namespace platform::pipewire
