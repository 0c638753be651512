#include "Platform/PipeWire/AlertSounds.hpp"

namespace platform::pipewire {

std::vector<std::uint32_t> eventSounds(const GraphMirror& graph)
{
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : graph.nodes)
        if (isEventSound(n->props) && !graph.isOurs(*n)) streams.push_back(id);
    return streams;
}

void AlertSounds::reconcile()
{
    if (released_ || graph_.defaultMetadata == nullptr) return;
    const GraphMirror::Object* device = chosen_ ? graph_.nodeNamed(*chosen_) : nullptr;
    const NodeKind kind = device != nullptr ? nodeKind(device->props) : NodeKind::other;
    const bool plays = kind == NodeKind::sink || kind == NodeKind::duplex;
    for (const std::uint32_t stream : eventSounds(graph_)) {
        const auto target = graph_.target(stream);
        const auto sent = sent_.find(stream);
        if (plays) {
            if (target == *chosen_) continue;
            graph_.writeDefault(stream, "target.object", "Spa:String", chosen_->c_str());
            sent_[stream] = *chosen_;
        } else if (sent != sent_.end()) {
            // Ours to undo only while it is still where we sent it.
            if (target == sent->second) {
                graph_.writeDefault(stream, "target.object", nullptr, nullptr);
            }
            sent_.erase(sent);
        }
    }
}

void AlertSounds::release()
{
    chosen_.reset();
    reconcile();
    // The graph's news keeps coming while the keeper stops (its holds end
    // after this): no stream is sent anywhere again.
    released_ = true;
}

} // namespace platform::pipewire
