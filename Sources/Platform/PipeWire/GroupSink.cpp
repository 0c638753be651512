#include "Platform/PipeWire/GroupSink.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>

namespace platform::pipewire {

const GraphMirror::Object* GroupSink::create(GraphMirror& graph, const coreaudio::AggregateDeviceDescription& description)
{
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME,
        description.uid.c_str(), PW_KEY_NODE_DESCRIPTION, description.name.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
        "audio.position", "[ FL FR ]", "audio.channels", "2", "tolvan.aggregate", "true", "monitor.channel-volumes",
        "true", suspendTimeoutKey, "0", nullptr);
    sink_ = static_cast<pw_proxy*>(
        pw_core_create_object(graph.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    graph.sync();
    graph.sync();
    const GraphMirror::Object* node = graph.nodeNamed(description.uid);
    if (node == nullptr) remove();
    return node;
}

void GroupSink::reconcile(GraphMirror& graph, const coreaudio::AggregateDeviceDescription& description)
{
    const GraphMirror::Object* sink = graph.nodeNamed(description.uid);
    if (sink == nullptr) return;
    const auto monitor = graph.portsOf(sink->id, true, true);
    // Each link belongs to the member whose input it feeds; links of members
    // that are gone go with them.
    LinkMap kept;
    for (const auto& member : description.subdevices) {
        const GraphMirror::Object* device = graph.nodeNamed(member.uid);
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
        linkPorts(graph, memberLinks, monitor, inputs);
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
