#pragma once

// An output group as the graph has it: a sink of ours that everyone sees
// (a null sink named after the group's UID), whose monitor is linked to
// each member device.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/GraphLinks.hpp"

namespace platform::pipewire {

class GroupSink {
public:
    // Makes the sink and waits until the graph lists it: its node, or
    // nothing when the daemon did not make it.
    const GraphMirror::Object* create(GraphMirror& graph, const audio::AudioHardware::CombinedOutput& description);
    bool exists() const { return sink_ != nullptr; }
    // Links the sink to each member there is; the links of members that are
    // gone go with them.
    void reconcile(GraphMirror& graph, const audio::AudioHardware::CombinedOutput& description);
    // Removes its links and the sink.
    void remove();

private:
    pw_proxy* sink_ = nullptr;
    LinkMap links_;
};

} // namespace platform::pipewire
