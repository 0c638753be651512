#include "Platform/PipeWire/HoldReadings.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace platform::pipewire {

bool sendsToDefault(const std::optional<std::string>& target) { return !target || *target == "-1"; }

std::string targetText(const std::optional<std::string>& target)
{
    return sendsToDefault(target) ? std::string("the default output") : *target;
}

TapScope tapScopeOf(const Properties& filter)
{
    TapScope scope;
    scope.hold = property(filter, holdKey).value_or("");
    scope.device = property(filter, tapDeviceKey).value_or("");
    const std::string listed = property(filter, tapPIDsKey).value_or("");
    std::string_view pids = listed;
    constexpr std::string_view allBut = "all but";
    scope.exclusive = pids.substr(0, allBut.size()) == allBut;
    if (scope.exclusive) pids.remove_prefix(allBut.size());
    while (!pids.empty()) {
        const auto space = pids.find(' ');
        const auto item = pids.substr(0, space);
        std::int32_t pid = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), pid);
        if (error == std::errc() && end == item.data() + item.size() && pid > 0) scope.pids.push_back(pid);
        if (space == std::string_view::npos) break;
        pids.remove_prefix(space + 1);
    }
    return scope;
}

std::optional<std::string> metadataValue(const GraphMirror& graph, std::uint32_t stream, const char* key)
{
    const auto subject = graph.defaults.find(stream);
    if (subject == graph.defaults.end()) return std::nullopt;
    const auto it = subject->second.find(key);
    if (it == subject->second.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> deviceSentTo(const GraphMirror& graph, const std::optional<std::string>& target, bool nodeKey)
{
    if (nodeKey) {
        if (!target || target->empty() || *target == "-1") return std::nullopt;
    } else if (sendsToDefault(target)) {
        return std::string("-1");
    }
    for (const auto& [id, n] : graph.nodes) {
        const NodeKind kind = nodeKind(n->props);
        // A node that takes a hold sink's name is no device of ours to
        // follow a stream to (see AudioObjects::isDevice).
        if ((kind != NodeKind::sink && kind != NodeKind::duplex) || property(n->props, privateKey)
            || isHoldName(property(n->props, "node.name")))
            continue;
        // "target.node" names a node by its id, "target.object" by its name or serial.
        const bool named = nodeKey ? *target == std::to_string(id) : targetNamesNode(*target, n->props, id);
        if (named) return property(n->props, "node.name");
    }
    return std::nullopt;
}

const GraphMirror::Object* readyHold(const GraphMirror& graph, const std::string& name)
{
    // The session manager links a stream to a sink it has configured (given
    // its ports); sent to one it has not, it waits one rescan and then
    // links the stream to the default output, where it would be heard
    // unprocessed and taken for a move by another tool.
    const GraphMirror::Object* hold = name.empty() ? nullptr : graph.ownHold(name);
    if (hold == nullptr || graph.portsOf(hold->id, false, false).empty()) return nullptr;
    return hold;
}

bool onlyReads(const GraphMirror& graph, std::uint32_t node)
{
    const GraphMirror::Object* n = graph.node(node);
    return n != nullptr && nodeKind(n->props) == NodeKind::inputStream && !graph.isOurs(*n)
        && !graph.isAudioSystemStream(*n);
}

bool playsToHoldAlone(const GraphMirror& graph, std::uint32_t stream)
{
    const auto held = graph.holdNamedBy(graph.target(stream));
    const GraphMirror::Object* hold = held ? graph.ownHold(*held) : nullptr;
    if (hold == nullptr) return false;
    bool onHold = false;
    for (const auto& [id, link] : graph.links) {
        if (link.outputNode != stream || onlyReads(graph, link.inputNode)) continue;
        if (link.inputNode != hold->id) return false;
        onHold = true;
    }
    return onHold;
}

bool goesBackToItsHold(const GraphMirror& graph, const StreamOwners& owners, std::uint32_t stream)
{
    const auto target = graph.target(stream);
    if (graph.holdNamedBy(target) || !metadataValue(graph, stream, previousTargetKey) || !deviceSentTo(graph, target, false))
        return false;
    for (const auto& [id, n] : graph.nodes) {
        const auto hold = property(n->props, holdKey);
        if (!hold || hold->empty() || !graph.isOurs(*n)) continue;
        const auto taken = tappedStreams(owners, tapScopeOf(n->props));
        if (std::find(taken.begin(), taken.end(), stream) != taken.end()) return true;
    }
    return false;
}

std::vector<const GraphMirror::Object*> holdSinks(const GraphMirror& graph)
{
    std::vector<const GraphMirror::Object*> found;
    for (const auto& [id, n] : graph.nodes)
        if (graph.isOwnHold(*n)) found.push_back(n.get());
    return found;
}

bool namesHold(const GraphMirror& graph, const std::optional<std::string>& target,
    const std::vector<const GraphMirror::Object*>& holds)
{
    if (!target) return false;
    if (graph.holdNamedBy(target)) return true;
    return std::any_of(holds.begin(), holds.end(),
        [&](const GraphMirror::Object* hold) { return targetNamesNode(*target, hold->props, hold->id); });
}

} // namespace platform::pipewire
