#pragma once

// What a program tells the PipeWire backend as it connects (see
// PipeWireBackend): what the connection is called, whether this process
// keeps the hold sinks, where they are recorded, and what it reads of the
// graph.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/ProcessTable.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

struct PipeWireOptions {
    // Where lines about malformed graph objects and a lost connection go.
    std::function<void(const std::string& line)> log;
    // This process keeps the hold sinks of every tap in the graph.
    bool holdsTappedStreams = false;
    // How a binary is matched with its desktop entry (unset: the XDG folders).
    DesktopEntryLookup desktopEntry;
    // What the connection is called among the graph's clients
    // (`application.name`); empty: PipeWire's default, the program's name.
    std::string clientName;
    // The applications the keeper holds from its first look at the graph
    // until their taps take them (or it lets them go): those the user
    // muted or turned down, held at their level, and those it cannot
    // play as set without their taps, held silent: what only a tap
    // does, or a stream heard on a device other than the one chosen
    // (see StreamHolds::holdFromTheStart). Asked at each first look: as
    // the keeper starts, and once the daemon is back after it
    // restarted, when every tap is made anew as at a start.
    struct HeldFromTheStart {
        std::string tapName;
        std::string bundleID;
        float gain = 1.0f; // the gain of its fader
        bool muted = false;
        bool tapOnly = false; // an effect chain, Steady Volume
        std::string device;   // the device chosen for it (its node name); empty for the default output
    };
    std::function<std::vector<HeldFromTheStart>()> heldFromTheStart;
    // A tap worker's: told, with the loop lock held, each time it marked a
    // stream it holds as moved by another tool to a device its tap does not
    // play to (see TapStreams::keepHeldAfterMove), for the service to read
    // the metadata again: the service follows the move on that mark, and
    // PipeWire 0.3.65 tells a write made while another client binds the
    // metadata to that client alone. A move written as "target.node" (which
    // the hold outranks) changes nothing else in the graph, so such a mark
    // missed was never followed.
    std::function<void()> moveMarked;
    // Where the keeper records the hold sinks it keeps, so that a later
    // run takes over those it left and no other (see StreamHolds::recordIn),
    // and its tap workers know them from nodes that take their names (see
    // StreamHolds::followRecordIn); empty: nowhere, and no hold sink is
    // taken over, nor, in another process than the keeper, ever used.
    std::filesystem::path holdRecord;
    // The keeper: the path of its tap workers' program, whose processes
    // of an earlier run it takes for its own (see
    // GraphMirror::Client::workerProgram). A worker takes its own program's.
    std::filesystem::path workerProgram;
    // How the process table is read about the graph's clients (unset:
    // /proc); asked once per process while it has nodes in the graph.
    ProcessTable::Lookups processTable;
    // Set in a tap worker (empty in a spare until workAs): this process
    // reads only what that worker's tap needs of the graph (its filter
    // and those of its replacements, its hold sinks, its application's
    // streams and their clients, the devices, and of every other stream
    // only what says whose it is: see WorkerView), never a copy of the
    // whole graph, which would grow with every application and device.
    // Unset: the whole graph.
    std::optional<audio::AudioHardware::WorkerScope> workerScope;
};

} // namespace platform::pipewire
