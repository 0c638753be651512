#pragma once

// Device sample rates on PipeWire. The graph runs each device at the rate
// of the group of nodes it drives: the default rate (clock.rate), or
// another of the allowed rates (clock.allowed-rates) a stream asks for while
// the device is idle, unless a rate is forced, for every device (clock.force-
// rate in the "settings" metadata) or for one device's group by a node in it
// (node.force-rate, which PipeWire 0.3.65 has). A device's rate is set here
// the second way, for that device alone: this process keeps a node of its
// own in the device's group that forces the rate. It reads the device's
// monitor (a sink's) or capture ports (a source's) over passive links, so it
// changes nothing anyone hears and never keeps the device awake; the rate
// holds while this process runs.

#include "Platform/PipeWire/GraphLinks.hpp"

#include <pipewire/filter.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

class ForcedRates {
public:
    explicit ForcedRates(GraphMirror& graph) : graph_(graph) {}
    ForcedRates(const ForcedRates&) = delete;
    ForcedRates& operator=(const ForcedRates&) = delete;

    // Makes the device named `device` run at `rate` (loop lock held); false
    // when the daemon refuses the node that forces it.
    bool force(const GraphMirror::Object& device, std::uint32_t rate);
    // Links each forcing node to its device, once both are there.
    void reconcile();
    // Removes the forcing nodes: the devices go back to the graph's rates.
    // Before the connection ends: a node left then is the daemon's to drop.
    void clear();

private:
    struct Forcer {
        pw_filter* filter = nullptr;
        spa_hook hook{};
        std::vector<void*> ports;
        LinkMap links;
        std::uint32_t rate = 0;
    };
    void remove(Forcer& forcer);

    GraphMirror& graph_;
    // By the device's node name.
    std::map<std::string, std::unique_ptr<Forcer>> forcers_;
};

} // namespace platform::pipewire
