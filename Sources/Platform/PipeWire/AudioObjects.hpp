#pragma once

// The graph as the audio interface's objects: handles for device nodes and
// for the processes that own audio streams, which nodes are devices
// (malformed ones are left out and logged once), the default devices, the
// devices a process plays to, and the observers of changes, told what
// changed since they were last told.
//
// The processes, their applications and the devices they play to are worked
// out once per change of the graph and read from there: the service reads
// several properties of every process whenever it looks, and working them
// out for each read made every look cost the square of the streams.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/ProcessTable.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::pipewire {

class AudioObjects {
public:
    struct ProcessInfo {
        std::vector<std::uint32_t> outputs, inputs;
        std::optional<std::string> bundleID;
        std::string name;
        // The devices its output streams play to (see outputDevices).
        std::vector<audio::ObjectID> devices;
    };

    // Whose each stream is, is `owners`' to say.
    AudioObjects(GraphMirror& graph, std::function<void(const std::string&)> log, const StreamOwners& owners,
        ProcessTable& processTable);

    // An ID for an object of ours (a tap, the private device it plays through).
    audio::ObjectID newObject() { return nextObject_++; }

    // ---- devices (loop lock held)
    // A device node the layer shows, once its properties and channels are
    // known; malformed ones are reported once.
    bool isDevice(const GraphMirror::Object& n);
    audio::ObjectID objectForNode(std::uint32_t id);
    std::optional<std::uint32_t> nodeForObject(audio::ObjectID object) const;
    const GraphMirror::Object* deviceNode(audio::ObjectID object);
    std::vector<audio::ObjectID> deviceList();
    // The default output (or input) device; a sink's monitor named as the
    // default input is no input device.
    audio::ObjectID defaultDevice(bool output);

    // ---- processes
    // The graph's processes as of its last change (valid until the next).
    const std::map<std::int32_t, ProcessInfo>& processes();
    // One of them; null when the graph has no such process.
    const ProcessInfo* process(std::int32_t pid);
    // Whether `pid` is a live process of this user's, as far as the
    // process table said while its streams are in the graph.
    bool ownsProcess(std::int32_t pid);
    audio::ObjectID objectForProcess(std::int32_t pid);
    std::optional<std::int32_t> processForObject(audio::ObjectID object) const;
    bool running(const std::vector<std::uint32_t>& streams) const;
    // Whether another program sent one of these streams off the hold sink
    // that held it: it still carries our mark (which our own releases take
    // off first) but is sent elsewhere, where it plays unprocessed.
    bool movedAway(const std::vector<std::uint32_t>& streams) const;
    // Whether another program sent one of these streams, still held, to a
    // device its tap does not play to (see movedToKey).
    bool sentElsewhere(const std::vector<std::uint32_t>& streams) const;
    // Whether the session manager chooses where each of the streams plays,
    // nobody having chosen a device for it, so it follows the default
    // output; a stream sent to a hold sink is judged by where it was sent
    // before.
    bool followDefaultOutput(const std::vector<std::uint32_t>& streams) const;

    // ---- listeners
    // Runs `changed` on `queue` each time `what` changes (of `object`, for
    // the changes of one device or process); answers what removeListener
    // takes.
    std::uint64_t addListener(audio::AudioHardware::Change what, audio::ObjectID object, audio::DispatchQueue queue,
        std::function<void()> changed);
    bool removeListener(std::uint64_t token);
    void notify(audio::AudioHardware::Change what, audio::ObjectID object = 0);
    // Compares what listeners were told with the graph now and tells them
    // what changed.
    void tellListeners();

    // The object with this global id is gone.
    void forget(std::uint32_t id) { reportedMalformed_.erase(id); }
    // The connection went: the next daemon's nodes are new devices, under
    // new object IDs, whatever global ids it gives them. Listeners stay,
    // and are told what changed.
    void connectionLost()
    {
        nodeObjects_.clear();
        reportedMalformed_.clear();
        processTable_.clear();
    }

private:
    void log(const std::string& line) const
    {
        if (log_) log_(line);
    }
    // Works the processes out anew when the graph changed since.
    void workOutProcesses();
    // Where the graph's output streams play, worked out in one pass over its
    // nodes and links.
    struct Playing {
        // Each node's links: the nodes it plays to.
        std::map<std::uint32_t, std::vector<std::uint32_t>> linkedTo;
        // Each hold sink's newest tap filter, by the hold sink's name.
        std::map<std::string, const GraphMirror::Object*> newestTap;
        // The nodes by name (the first, as GraphMirror::nodeNamed).
        std::map<std::string, const GraphMirror::Object*> named;
        // The service's own hold sinks by name (see GraphMirrorReading::ownHold).
        std::map<std::string, const GraphMirror::Object*> holds;
        const GraphMirror::Object* nodeNamed(const std::string& name) const
        {
            const auto it = named.find(name);
            return it != named.end() ? it->second : nullptr;
        }
    };
    Playing playing() const;
    // The devices the streams play to; a stream on a hold sink plays to the
    // device its tap plays it to, or to the one another tool sent it to
    // meanwhile, so that a stream another tool moves shows as a change of
    // device, and our own moves never do.
    std::vector<audio::ObjectID> outputDevices(const std::vector<std::uint32_t>& streams, const Playing& playing);
    // Whether a stream is linked to a sink other than the default output.
    bool playsBesideTheDefault(std::uint32_t stream) const;
    // The device a hold sink's streams are heard on: that of the newest tap
    // filter reading it (a replacement worker's while the old one still
    // runs), else the one its first tap played to.
    const GraphMirror::Object* heardThrough(const GraphMirror::Object& hold, const Playing& playing) const;
    // The device another tool sent a held stream to, while its tap plays
    // elsewhere (see movedToKey); null when none is in the graph.
    const GraphMirror::Object* movedTo(std::uint32_t stream, const Playing& playing) const;

    struct Listener {
        std::uint64_t token;
        audio::AudioHardware::Change what;
        audio::ObjectID object;
        audio::DispatchQueue queue;
        std::shared_ptr<const std::function<void()>> changed;
    };
    // What listeners were last told.
    struct Snapshot {
        std::vector<audio::ObjectID> devices, processes;
        audio::ObjectID defaultOutput = 0, defaultInput = 0;
        bool alertSounding = false;
        std::map<audio::ObjectID, std::vector<double>> deviceValues; // rate, channels
        std::map<audio::ObjectID, std::vector<std::uint32_t>> processValues; // playing, then its devices
    };

    GraphMirror& graph_;
    std::function<void(const std::string&)> log_;
    const StreamOwners& owners_;
    ProcessTable& processTable_;
    // The processes as of the graph's revision `processesRevision_`.
    std::map<std::int32_t, ProcessInfo> processes_;
    std::optional<std::uint64_t> processesRevision_;
    // Our object IDs: device nodes by global id, processes by pid.
    audio::ObjectID nextObject_ = 64;
    std::map<std::uint32_t, audio::ObjectID> nodeObjects_;
    std::map<std::int32_t, audio::ObjectID> processObjects_;
    std::set<std::uint32_t> reportedMalformed_;
    std::vector<Listener> listeners_;
    std::uint64_t nextListener_ = 1;
    Snapshot told_;
};

} // namespace platform::pipewire
