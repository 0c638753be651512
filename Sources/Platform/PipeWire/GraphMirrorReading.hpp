#pragma once

// What the mirror (see GraphMirror) says of the graph: its nodes and their
// clients, devices and ports, which of them are the service's own (its hold
// sinks among them), the graph's rates and quanta, and the "default"
// metadata's defaults and targets. A const view over the mirror's tables
// (see GraphTables), which it only reads; what it keeps is found once for
// them as they are (which nodes have a hold sink's name) or outlives them
// (the names of the hold sinks seen, by serial). The mirror answers each of
// these for its callers. Read with the loop lock held.

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/GraphTables.hpp"
#include "Platform/PipeWire/MirroredObject.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

// The quanta the graph may run and what is assumed before it says.
inline constexpr std::uint32_t maxQuantum = 8192;
inline constexpr std::uint32_t minQuantum = 32;
inline constexpr double fallbackRate = 48000;
inline constexpr std::uint32_t fallbackQuantum = 1024;
// The longest quantum the graph chooses by itself where its settings name
// none (PipeWire's default clock.max-quantum).
inline constexpr std::uint32_t fallbackMaxQuantum = 2048;


class GraphMirrorReading {
public:
    using Object = MirroredObject;

    // What the reading asks of the mirror beyond its tables.
    class Graph {
    public:
        virtual ~Graph() = default;
        // Counts the tables' changes (see GraphMirror::revision).
        virtual std::uint64_t revision() const = 0;
        // The service's process and the tap workers' program (see
        // GraphMirror::Client).
        virtual std::int32_t serviceProcess() const = 0;
        virtual const std::string& workerExecutable() const = 0;
    };

    GraphMirrorReading(const GraphTables& tables, const Graph& graph) : tables_(tables), graph_(graph) {}
    GraphMirrorReading(const GraphMirrorReading&) = delete;
    GraphMirrorReading& operator=(const GraphMirrorReading&) = delete;

    const Object* node(std::uint32_t id) const;
    const Object* clientOf(const Object& n) const;
    const Properties& deviceProps(const Object& n) const;
    const Object* nodeNamed(const std::string& name) const;
    // Whether node `n` is one of the service's own (a tap's filter, a hold
    // sink, a node that forces a rate): it says so, and the daemon says one
    // of the service's processes made it. What a node states of itself is
    // any client's to state; only who made it counts. A node a client made
    // through the daemon's client-node factory (a stream, a filter) names
    // its client as the daemon put it, and that client's process id
    // (pipewire.sec.pid, also the daemon's) must be one of the service's
    // processes. A node the daemon made through another of its factories
    // (the adapter: a hold sink) is ours only when recorded as ours
    // (GraphTables::ownNodeSerials), and then not when it names a client
    // that is not the service's: the daemon names the client behind such a
    // node unless it lingers past it (its creator may then state any
    // client.id).
    bool isOurs(const Object& n) const;
    // ---- the service's hold sinks (see StreamHolds)
    // Whether `n` is a hold sink of the service's: a node of its own (see
    // isOurs) that says it is one. Another client's node of a hold sink's
    // name is none, whatever else it says.
    bool isOwnHold(const Object& n) const;
    // The service's hold sink named `name` (the newest, should two be
    // listed); null while none is in the graph.
    const Object* ownHold(const std::string& name) const;
    // The value of a stream's "target.object" that sends it to the
    // service's hold sink named `name`: its object.serial, which no other
    // node has (a name any client may take as well, and the session manager
    // links a stream to whichever node of that name it finds first);
    // nothing while that hold sink is not in the graph.
    std::optional<std::string> holdTarget(const std::string& name) const;
    // The name of the service's hold sink that a stream's "target.object"
    // sends it to: the serial of one (in the graph, or one that was: its
    // stream is held still, and sent to its successor), or a hold sink's
    // name, as earlier versions of the service wrote it, or another tool
    // may. Nothing for any other target.
    std::optional<std::string> holdNamedBy(const std::optional<std::string>& target) const;
    // Keeps the name of each hold sink of the service's in the graph now
    // for when it has gone (see holdNamedBy).
    void rememberOwnHolds();
    // Whether a node of a hold sink's name and kind, made by one of the
    // daemon's own factories, is in the graph that no record names yet: a
    // hold sink the keeper has made since (or another client's node that
    // takes the name).
    bool seesUnrecordedHold() const;
    // Whether `pid` is one of the service's processes: the service, a
    // process it started (its tap workers), this process or one it started.
    bool isServiceProcess(std::int32_t pid) const;
    // Whether a stream node is one of a device the audio system implements
    // (see isAudioSystemStream), its client's process asked about once.
    bool isAudioSystemStream(const Object& n) const;
    // Whether a stream waits for a sink before its application may play
    // (see waitsForASink), its client's process asked about once.
    bool waitsForASink(const Object& n) const;
    // A device node's volume: its card's active route when it has one (the
    // hardware mixer), else its own Props. `device` tells which answered.
    VolumeState volumeOf(const Object& n, const Object** device = nullptr, std::optional<Route>* route = nullptr) const;
    std::uint32_t portCount(std::uint32_t nodeID, bool output) const;
    std::uint32_t channels(const Object& n) const;
    double graphRate() const;
    // The rate every device is forced to (clock.force-rate); nothing when none is.
    std::optional<double> forcedGraphRate() const;
    // A device's rate: the one the graph forces on every device, else the
    // one a node of ours forces on it, else the one it runs at, else the
    // graph's.
    double rate(const Object& n) const;
    // The rate a node of ours forces on a device (see ForcedRates).
    std::optional<double> forcedRate(const Object& n) const;
    std::uint32_t graphQuantum() const;
    // The longest quantum the graph's settings let it run: the one they
    // force, else the largest it may choose (and at least its default),
    // within minQuantum and maxQuantum. A node that forces a longer one of
    // its own is not foreseen.
    std::uint32_t longestQuantumAhead() const;
    // The node name of a default ("default.audio.sink", ...).
    std::optional<std::string> defaultName(const char* key) const;
    // A stream's "target.object".
    std::optional<std::string> target(std::uint32_t stream) const;
    // A node's ports of one direction, in channel order.
    std::vector<std::uint32_t> portsOf(std::uint32_t node, bool output, bool monitor) const;

    // The connection went: the names of the hold sinks seen go with it (a
    // later daemon's serials start again).
    void forgetOwnHolds() { ownHoldNames_.clear(); }

private:
    // The nodes of a hold sink's name, found once for the mirror as it is
    // (a pass asks of each stream which hold sink its target names).
    const std::vector<const Object*>& holdNamedNodes() const;

    const GraphTables& tables_;
    const Graph& graph_;
    // The names of the service's hold sinks seen, by their serials (see holdNamedBy).
    mutable std::map<std::string, std::string> ownHoldNames_;
    mutable std::vector<const Object*> holdNamed_;
    mutable std::uint64_t holdNamedRevision_ = UINT64_MAX;
};

} // namespace platform::pipewire
