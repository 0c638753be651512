#pragma once

// A node, client or device the mirror (see GraphMirror) has bound, as the
// daemon last told it. Changed only by the mirror's events (see
// GraphMirrorEvents); read with the loop lock held.

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <pipewire/pipewire.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

class GraphMirrorEvents;

struct MirroredObject {
    // How much of a node a mirror with a view keeps (see GraphMirrorEvents::View):
    // none of it (never bound, or let go with the next batch); a device (its
    // ports, but not the links other nodes make to it); one of its own (its
    // ports, its links and its client); until its own and its client's
    // properties say whether it is of interest, a stream kept as one of its
    // own; or a stream judged not of interest, watched: of its properties
    // only those its judging reads (View::reads) are kept, with its ports,
    // links and client, so that it is judged again when they change.
    enum class Interest { none, device, own, judged, watched };

    std::uint32_t id = 0;
    std::string type;
    Properties props;
    Interest interest = Interest::own;
    pw_proxy* proxy = nullptr;
    spa_hook proxyHook{};
    spa_hook objectHook{};
    // The events its news go to (see GraphMirrorEvents::onNodeInfo).
    GraphMirrorEvents* owner = nullptr;
    // Changes with each change of its properties; never the same for
    // two objects of one mirror (0 for one filled in by hand).
    std::uint64_t propsStamp = 0;
    // Nodes: a stream the view judges (announced as `judged`), and one
    // judged of interest again while watched, whose properties are read
    // anew (see GraphMirror::judge).
    bool viewStream = false;
    bool readAgain = false;
    pw_node_state state = PW_NODE_STATE_SUSPENDED;
    // Nodes: how often the daemon said it was suspended while it ran, its
    // ports' formats dropped under its links (not by going idle first, as
    // an idle node is suspended; see TapFilter::reconcileLinks).
    std::uint64_t suspensions = 0;
    std::uint32_t formatChannels = 0;
    double formatRate = 0;
    // Devices: the rates their formats offer (see parseOfferedRates).
    std::vector<double> offeredRates;
    VolumeState volume; // its own Props
    bool infoSeen = false;
    // Devices: their active routes.
    std::vector<Route> routes;
    // Volumes it stated that could not be taken were logged (once).
    bool reportedBadVolumes = false;
    // Clients: whether the process the daemon names for it is one of the
    // service's (see GraphMirror::isOurs), once asked after the daemon named it.
    mutable std::optional<bool> ofTheService;
    // Clients: whether the process the daemon found behind it runs the
    // audio system's executable, once asked (a connection's process
    // stays the same for its life).
    mutable std::optional<bool> audioSystemProcess;
};

} // namespace platform::pipewire
