#pragma once

// Whose each audio stream is: one rule, in one place, for every process of
// ours that reads the graph. The service lists by it the processes that
// play or record, taps them and holds their new streams; a tap worker picks
// by it its application's streams out of the graph. So the two never
// disagree on what a tap takes.
//
// A process is one application. It is named after its first stream (the
// first the daemon made of those it still has) that names an application as
// the service's requests can (see bundleIdentifier), and every stream of it
// is that application's,
// whatever another of its streams states: a program that plays one stream
// as "org.a" and then another as "org.b" is "org.a", muted or turned down
// as a whole. What is read of each stream is kept until its own properties
// or its client's change (see MirroredObject::propsStamp), and read
// again then: a property that arrives later counts from then on.
//
// Read with the loop lock held.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/ProcessTable.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pipewire {

// What a tap takes and where it plays.
struct TapScope {
    // The processes tapped: those listed, or every other one.
    std::vector<std::int32_t> pids;
    bool exclusive = false;
    std::string hold;   // the hold sink's node name; empty when the tap mutes nothing
    std::string device; // the node name of the device it plays to
};

class StreamOwners {
public:
    StreamOwners(const GraphMirror& graph, DesktopEntryLookup desktopEntry, ProcessTable& processTable);
    StreamOwners(const StreamOwners&) = delete;
    StreamOwners& operator=(const StreamOwners&) = delete;

    // What a node says of whose it is.
    struct Stated {
        // An output or input stream that may be an application's: not one of
        // ours, not one of the desktop's event sounds (see AlertSounds), not
        // a device's own (see isAudioSystemStream).
        bool stream = false;
        bool output = false;
        // Its process (see processID), and whether that is this user's.
        std::optional<std::int32_t> pid;
        bool ownedByUser = false;
        // The process the daemon found behind its client, whom `pid` may be
        // relayed by.
        std::optional<std::int32_t> clientPID;
        // The application it names (see bundleIdentifier).
        std::optional<std::string> bundleID;
    };
    const Stated& stated(const GraphMirror::Object& n) const;

    // Whether a stream names its process when it comes first: an
    // application's stream of a process of this user, naming an
    // application, that is not an input reading what a device plays.
    bool names(const GraphMirror::Object& n) const;
    // The application of each process, and its first stream, which names it.
    struct Naming {
        std::string bundleID;
        std::uint32_t stream = 0;
    };
    std::map<std::int32_t, Naming> processes() const;
    // The application a stream is counted under: its process's; nothing for
    // a node that is no application's stream, or of a process that nothing
    // names.
    std::optional<std::string> applicationOf(const GraphMirror::Object& n) const;
    // The same, from `processes()` worked out once for many streams.
    std::optional<std::string> applicationOf(const GraphMirror::Object& n, const std::map<std::int32_t, Naming>& named) const;

    // Whether an input stream reads what a device plays (its monitor) or
    // only its level, rather than a source: no use of an input of its
    // process's, and so never what names it.
    bool readsDeviceOutput(std::uint32_t id, const GraphMirror::Object& stream) const;

    // The processes the streams in the graph are of, and the clients'
    // processes that relay them: the process table keeps its answers about
    // these (see ProcessTable::keepOnly).
    std::set<std::int32_t> processesAsked() const;

    // The keys of a stream's own properties the rule reads: a process that
    // keeps nothing else of a stream keeps these, and judges it again when
    // they change.
    static bool readsKey(std::string_view key);

    // The node with this global id is gone.
    void forget(std::uint32_t id) { read_.erase(id); }
    // The connection went, with every node.
    void connectionLost() { read_.clear(); }

    const GraphMirror& graph() const { return graph_; }

private:
    const GraphMirror& graph_;
    DesktopEntryLookup desktopEntry_;
    ProcessTable& processTable_;
    // What was read of each stream, and of what: its stamp, its client's id
    // and that client's stamp.
    struct Read {
        std::uint64_t stamp = 0;
        std::optional<std::uint32_t> client;
        std::uint64_t clientStamp = 0;
        Stated stated;
    };
    mutable std::map<std::uint32_t, Read> read_;
};

// The output streams of the processes a tap takes; a tap of every process
// but some leaves those another tap holds. A stream a tap worker only
// watches (see MirroredObject::Interest) is none of its tap's.
std::vector<std::uint32_t> tappedStreams(const StreamOwners& owners, const TapScope& tap);

} // namespace platform::pipewire
