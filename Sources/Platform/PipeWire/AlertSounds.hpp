#pragma once

// The system's alert sounds on PipeWire: the desktop's event sounds (output
// streams whose role says so, see isEventSound), whatever process plays
// them. The device chosen for them is where the keeper (the service) sends
// each such stream, through its "target.object" metadata, as soon as it
// appears; with none chosen they follow the default output as the session
// manager places them. The default output itself is never changed for them.

#include "Platform/PipeWire/GraphMirror.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

// The event-sound streams in the graph (none of ours).
std::vector<std::uint32_t> eventSounds(const GraphMirror& graph);

class AlertSounds {
public:
    explicit AlertSounds(GraphMirror& graph) : graph_(graph) {}

    // The node name of the device chosen for alert sounds; nothing: they
    // follow the default output.
    void choose(std::optional<std::string> device) { chosen_ = std::move(device); }
    const std::optional<std::string>& chosen() const { return chosen_; }

    // Sends every event sound to the chosen device while it is in the graph,
    // and lets those sent there follow the default output again otherwise
    // (loop lock held).
    void reconcile();
    // Lets every event sound sent follow the default output, and sends none
    // from then on: for a keeper that stops.
    void release();
    // The object with this global id is gone.
    void forget(std::uint32_t id) { sent_.erase(id); }
    // The daemon went, with every stream this process sent.
    void connectionLost() { sent_.clear(); }

private:
    GraphMirror& graph_;
    std::optional<std::string> chosen_;
    // The streams this process sent, and where.
    std::map<std::uint32_t, std::string> sent_;
    bool released_ = false;
};

} // namespace platform::pipewire
