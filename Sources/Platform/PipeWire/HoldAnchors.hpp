#pragma once

// Keeps each hold sink in the group of the device its tap plays to, also
// while no filter links the two: between a worker's death and its
// replacement's links, and while a muted application waits for a worker.
// The graph lets the nodes linked together run in one group, driven by its
// highest-ranked driver; a hold sink that no filter links to a device is a
// group of its own, which it drives (a null sink always can). Each worker's
// death moved the hold sink and its streams to their own driver, and the
// replacement's links moved them back: 0.1 to 0.3 s of silence beyond the
// hand-over, and PipeWire 0.3.65 can leave a stream moved so silent until
// its tap is rebuilt. So the keeper makes, for each device its hold sinks
// stand in for, a node of its own (an anchor: a mono null sink in the
// daemon, never heard, and of a media class neither the session manager nor
// the PulseAudio server makes anything of, so the keeper sets up its port
// itself) that reads that device's monitor and each of those hold sinks'
// monitors over passive links: the links join them into the device's
// group, and make nothing run or stay awake.

#include "Platform/PipeWire/GraphLinks.hpp"

#include <map>
#include <string>

namespace platform::pipewire {

class HoldAnchors {
public:
    explicit HoldAnchors(GraphMirror& graph) : graph_(graph) {}
    HoldAnchors(const HoldAnchors&) = delete;
    HoldAnchors& operator=(const HoldAnchors&) = delete;

    // Makes, links and removes the anchors for the hold sinks of ours the
    // graph has now (loop lock held). A hold sink stands in for the device
    // its newest filter plays to; with none, for the one it stood in for
    // last, or else the one it was made for.
    void reconcile();
    // Removes every anchor.
    void clear();
    // The connection went, and the anchors with the daemon.
    void connectionLost();

private:
    struct Anchor {
        pw_proxy* node = nullptr;
        LinkMap links;
    };

    GraphMirror& graph_;
    // By the node name of the device it stands beside.
    std::map<std::string, Anchor> anchors_;
    // The device each hold sink stood in for at the last pass, by its node name.
    std::map<std::string, std::string> devices_;
};

} // namespace platform::pipewire
