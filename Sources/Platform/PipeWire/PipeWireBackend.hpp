#pragma once

// The audio backend on the user's PipeWire graph.
//
// Devices are the graph's Audio/Sink, Audio/Source and Audio/Duplex nodes
// (UID = node.name); defaults come from the session manager's "default"
// metadata; processes are the client processes that own audio stream nodes.
// A device's volume and mute are those of its sound card's active route
// where it has one (the hardware mixer), else the node's own Props.
//
// Processing an application's streams into a device holds its processes'
// streams on a silent node of ours (the "hold" sink, moved there through the
// streams' target.object metadata), and the caller's cycle is a filter node
// in the graph whose inputs are linked to that hold sink's monitor and whose
// outputs are linked to the device, so one graph cycle runs tap → chain →
// device on PipeWire's data thread. The process that keeps the hold sinks
// (the service, see PipeWireOptions::holdsTappedStreams) is not the one that runs
// the cycle (a tap worker): when a worker dies its application's streams
// stay on the silent hold sink, and only a clean release (or the keeper
// stopping) lets them go back to their device. A hold sink outlives a keeper that is killed, so its
// streams stay silent until the next keeper takes it over. A new stream of an
// application whose tap holds its streams (a restarted application) goes to
// that hold sink as soon as the keeper sees it. A held stream plays, as far as anyone asks, to the
// device its tap plays it to, or, once another tool sent it to another
// device while tapped, to that device (where it stays held until a tap that
// plays there takes it); one that another tool moves elsewhere than to a
// device is left where the user put it (and reported there) until it is
// sent to a device again.
//
// Output groups are sinks of ours that everyone sees and that play to each
// member device.
//
// The keeper also sends the system's alert sounds to the device chosen for
// them (see AlertSounds) and holds the rates set for devices (see
// ForcedRates).
//
// A session manager that goes away takes the streams' targets with it: each
// stream is judged anew when the next one is there. A daemon that goes away
// takes everything: see PipeWireAudio::reachable().
//
// The backend is three objects, one per interface, over one shared
// connection to the graph (GraphConnection): the audio interface
// (PipeWireAudio), the holds (PipeWireHolds, which the audio interface hands
// out as its StreamHolding) and the workspace (PipeWireWorkspace). The
// connection lasts while any of them does.

#include "Platform/PipeWire/PipeWireAudio.hpp"
#include "Platform/PipeWire/PipeWireHolds.hpp"
#include "Platform/PipeWire/PipeWireOptions.hpp"
#include "Platform/PipeWire/PipeWireWorkspace.hpp"

#include <memory>

namespace platform::pipewire {

struct PipeWireBackend {
    std::shared_ptr<PipeWireAudio> audio;
    std::shared_ptr<PipeWireHolds> holds;
    std::shared_ptr<PipeWireWorkspace> workspace;

    // All three null when no PipeWire daemon answers. `followDesktop`: see
    // PipeWireWorkspace.
    static PipeWireBackend connect(
        PipeWireOptions options, desktop::DesktopFollower::Maker followDesktop = {});
};

} // namespace platform::pipewire
