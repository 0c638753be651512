#pragma once

// The mirror's tables (see GraphMirror): the graph's objects and the
// session manager's metadata as the daemon last told them, a plain value.
// The mirror owns them; its events (GraphMirrorEvents) write them, through
// their port, as the daemon's news comes, and the mirror itself only for
// what this process writes or learns of its own (a "default" key it wrote,
// the serials of the nodes the daemon made for it). Everyone else reads
// them through the mirror's const view (GraphMirror::tables, and
// GraphMirrorReading's questions over them). A mirror never connected is
// filled by hand (GraphMirror::byHand): a fixture of tables that the
// backend's passes run over without a daemon.

#include "Platform/PipeWire/MirroredObject.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace platform::pipewire {

// An object the tables own, whose constness reaches the object: read
// through a const table, it is const too (a std::unique_ptr would hand out
// a writable object from a const table).
template <typename T>
class OwnedObject {
public:
    OwnedObject() = default;
    OwnedObject(std::unique_ptr<T> object) : object_(std::move(object)) {}
    OwnedObject& operator=(std::unique_ptr<T> object)
    {
        object_ = std::move(object);
        return *this;
    }

    T* get() { return object_.get(); }
    const T* get() const { return object_.get(); }
    T* operator->() { return object_.get(); }
    const T* operator->() const { return object_.get(); }
    T& operator*() { return *object_; }
    const T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    std::unique_ptr<T> object_;
};

struct GraphTables {
    struct Port {
        std::uint32_t node = 0;
        std::uint32_t index = 0; // port.id: the channel's place in the node's format
        bool output = false;
        bool monitor = false;
    };
    struct Link {
        std::uint32_t outputNode = 0, inputNode = 0, outputPort = 0, inputPort = 0;
    };
    using Objects = std::map<std::uint32_t, OwnedObject<MirroredObject>>;
    // subject → key → value
    using Keys = std::map<std::uint32_t, std::map<std::string, std::string>>;

    // The bound nodes, clients and devices, by global id.
    Objects nodes, clients, devices;
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, Link> links;
    // The "default" metadata (the defaults, the streams' targets and the
    // marks of ours) and the core's "settings" metadata.
    Keys defaults;
    std::map<std::string, std::string> settings;
    // The daemon's factories by global id, and their names.
    std::map<std::uint32_t, std::string> factories;
    // The random number the daemon chose when it started: tells it from a
    // later daemon, whose serials start again.
    std::optional<std::uint32_t> daemonCookie;
    // The object.serial of each node the daemon made for the service
    // through its own factories: those of this run, and those an earlier
    // run recorded (see StreamHolds::recordIn). Only added to (see
    // GraphMirror::addOwnNodeSerial) until the connection goes.
    std::set<std::int64_t> ownNodeSerials;
};

} // namespace platform::pipewire
