#include "Platform/PipeWire/GroupSink.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>

namespace platform::pipewire {

const GraphMirror::Object* GroupSink::create(GraphMirror& graph, const audio::AudioHardware::CombinedOutput& description)
{
    pw_properties* props = ownSinkProperties(graph.graphRate(), description.uid, description.name);
    pw_properties_set(props, "tolvan.aggregate", "true");
    pw_properties_set(props, "monitor.channel-volumes", "true");
    sink_ = static_cast<pw_proxy*>(
        pw_core_create_object(graph.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    graph.sync();
    graph.sync();
    const GraphMirror::Object* node = graph.nodeNamed(description.uid);
    if (node == nullptr) remove();
    return node;
}

void GroupSink::reconcile(GraphMirror& graph, const audio::AudioHardware::CombinedOutput& description)
{
    const GraphMirror::Object* sink = graph.nodeNamed(description.uid);
    if (sink == nullptr) return;
    const auto monitor = graph.portsOf(sink->id, true, true);
    // Each link belongs to the member whose input it feeds; links of members
    // that are gone go with them.
    LinkMap kept;
    for (const auto& member : description.members) {
        const GraphMirror::Object* device = graph.nodeNamed(member);
        if (device == nullptr) continue;
        const auto inputs = graph.portsOf(device->id, false, false);
        LinkMap memberLinks;
        for (auto it = links_.begin(); it != links_.end();) {
            if (std::find(inputs.begin(), inputs.end(), it->first.second) == inputs.end()) {
                ++it;
                continue;
            }
            memberLinks.insert(*it);
            it = links_.erase(it);
        }
        PortPairs wanted;
        addCompletePairs(wanted, memberLinks, monitor, ownSinkChannels, inputs, graph.channels(*device));
        keepLinks(graph, memberLinks, wanted);
        kept.insert(memberLinks.begin(), memberLinks.end());
    }
    dropLinks(links_);
    links_ = std::move(kept);
}

void GroupSink::remove()
{
    dropLinks(links_);
    if (sink_ != nullptr) pw_proxy_destroy(sink_);
    sink_ = nullptr;
}

} // namespace platform::pipewire
