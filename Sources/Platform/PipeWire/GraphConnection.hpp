#pragma once

// The PipeWire backend's one connection to the graph, which its three
// objects share (see PipeWireBackend): the mirror of the graph and what this
// process keeps in it (its taps, its devices, the filters that run the
// processing cycles, the hold sinks), the connection's life (a daemon that
// goes away is connected to again) and the reconciling of what this process
// keeps with what the graph now holds. The audio interface (PipeWireAudio
// and its PipeWireProcessing), the holds (PipeWireHolds) and the workspace
// (PipeWireWorkspace) each answer their callers from it, under the loop's
// lock.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/PipeWireOptions.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/AlertSounds.hpp"
#include "Platform/PipeWire/AudioObjects.hpp"
#include "Platform/PipeWire/ForcedRates.hpp"
#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/GroupSink.hpp"
#include "Platform/PipeWire/HoldAnchors.hpp"
#include "Platform/PipeWire/StreamHolds.hpp"
#include "Platform/PipeWire/TapFilter.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pipewire {

class GraphConnection {
public:
    // A private tap of processes: the streams it takes, held (under its
    // name) while a filter of ours reads them.
    struct Tap {
        std::string uuid;
        std::string name;
        std::vector<audio::ObjectID> processes;
        // The device whose stream it takes (every channel); empty: a stereo
        // mixdown of the processes' streams wherever they play.
        std::string streamOf;
    };
    // A device of ours: the private device a tap plays through to its one
    // member, or an output group (a sink everyone sees) that plays to each
    // member, the first leading.
    struct OwnDevice {
        audio::AudioHardware::CombinedOutput description;
        bool isPrivate = true;
        // A private device's tap, which is its input.
        audio::ObjectID tap = 0;
        // An output group's sink.
        GroupSink group;
    };

    // Nothing when no PipeWire daemon answers.
    static std::shared_ptr<GraphConnection> connect(PipeWireOptions options);
    explicit GraphConnection(PipeWireOptions o);
    // Stops this process's processing (its streams let go), ends the holds
    // of a keeper and disconnects.
    ~GraphConnection();
    GraphConnection(const GraphConnection&) = delete;
    GraphConnection& operator=(const GraphConnection&) = delete;

    // What the program told the backend (see PipeWireBackend::connect).
    const PipeWireOptions& options() const { return options_; }

private:
    // The collaborators its users call, and what only it keeps, in the order
    // they are made (each made from those before it).
    PipeWireOptions options_;

public:
    GraphMirror graph;

private:
    // What the process table said of the graph's clients.
    ProcessTable processTable;

public:
    // Whose each stream is.
    StreamOwners owners;
    StreamHolds holds;
    AudioObjects objects;
    // Where the keeper sends the system's alert sounds.
    AlertSounds alerts;
    // The rates the keeper set for devices.
    ForcedRates rates;

private:
    // What keeps the keeper's hold sinks in their devices' groups.
    HoldAnchors anchors;

    // Our own taps, our own devices (the private device each tap plays
    // through, an output group's sink) and the filters that run the
    // processing cycles.
    std::map<audio::ObjectID, Tap> taps;
    std::map<audio::DeviceID, OwnDevice> ownDevices;
    std::map<std::uint64_t, std::unique_ptr<TapFilter>> filters;
    std::uint64_t nextFilter = 1;
    // See setChainLoading.
    bool chainLoading = false;

public:
    void log(const std::string& line) const
    {
        if (options_.log) options_.log(line);
    }

    // The connection and its reconciling.
    // A tap worker's view of the graph follows `scope` from now on: the
    // graph is read again through it. False when this process mirrors the
    // whole graph (it has no view). Loop lock held, not on the loop's thread.
    bool viewAs(const audio::AudioHardware::WorkerScope& scope);
    // Whether the daemon is connected and this connection's first look at
    // its graph is done (what it holds from there is in force and the
    // graph's objects are read): only then is the daemon reachable to the
    // callers, who read its devices and processes and make taps at once.
    // Loop lock held.
    bool reachable() const { return graph.connected && looked; }
    void refresh();

    void reconcile();

    // Waits (half a second at most) until each stream given its own level
    // plays at it.
    void waitForOwnLevels();

    // How many of the graph's objects this process holds a copy of (see
    // GraphMirror::objectCount), and of their properties, once what the
    // daemon said before this call is read and judged.
    std::size_t mirroredObjects();
    std::size_t mirroredProperties();

    // Processing's taps and devices, which the connection reconciles with
    // the graph and forgets as it goes. Loop lock held, as for each of these.
    // Adds a tap: its number.
    audio::ObjectID addTap(Tap tap);
    void removeTap(audio::ObjectID tap) { taps.erase(tap); }
    // Null when there is no such tap, or device of ours.
    const Tap* findTap(audio::ObjectID tap) const;
    const OwnDevice* findOwnDevice(audio::DeviceID device) const;
    // Adds a device of ours, under the number `device`.
    void addOwnDevice(audio::DeviceID device, OwnDevice own) { ownDevices.emplace(device, std::move(own)); }
    // Removes a device of ours (an output group's sink leaves the graph),
    // stopping the filters that run on it; false when there is none.
    bool removeOwnDevice(audio::DeviceID device);

    // Processing's filters, which the connection stops as it goes.
    // Adds the filter that will run `cycle` on our device `device` (not
    // open yet): its number.
    std::uint64_t addFilter(audio::DeviceID device, audio::AudioCycleFunction cycle);
    // The filter numbered `filter` while there is one and it runs on
    // `device`; null otherwise.
    TapFilter* filterFor(audio::DeviceID device, std::uint64_t filter);
    // The filter numbered `filter`; null once it is gone.
    const TapFilter* filterNumbered(std::uint64_t filter) const;
    // The open filters that read a hold sink.
    std::vector<const TapFilter*> holdReaders() const;
    // Stops the filter, letting its streams go, and forgets it.
    void removeFilter(std::uint64_t filter);
    // Stops and forgets every filter that runs on `device`.
    void removeFiltersOn(audio::DeviceID device);
    // Whether a filter's effect chain is loading, which its node says (see
    // TapFilter::setChainLoading): every filter's, and that of each made later.
    void setChainLoading(bool loading);
    void stopFilter(TapFilter& proc, bool releaseStreams);
    std::uint32_t quantumOf(audio::DeviceID device) const;
    std::vector<std::string> tapLayout(const Tap& tap, const std::string& device) const;
    std::uint32_t tapChannels(audio::ObjectID tap, const std::string& device) const;
    // A filter of this process's that runs where the audio thread was
    // refused the real-time priority the service was granted says so in the
    // log, once for all its filters (one thread runs them all). Loop lock held.
    void reportRefusedPriority();
    // A newer tap in another process holds the streams of every tap of
    // this process's: a filter that stops leaves them where they are (see
    // stopFilter). Loop lock held.
    void tapsTakenOver() { takenOver = true; }

    // Who is told that the taps whose streams are held changed (see
    // StreamHolding::observeHolds): `changed` runs on `queue` after each
    // change. Loop lock held.
    std::uint64_t observeHolds(audio::DispatchQueue queue, std::function<void()> changed);
    void stopObservingHolds(std::uint64_t token) { holdObservers.erase(token); }

private:
    // ---- what only the connection itself reads and changes
    // See reportRefusedPriority.
    bool reportedRefusal = false;
    // See tapsTakenOver.
    bool takenOver = false;
    // The hold observers.
    std::map<std::uint64_t, std::pair<audio::DispatchQueue, std::function<void()>>> holdObservers;
    std::uint64_t nextHoldObserver = 1;
    // See reachable.
    bool looked = false;
    // The log line that says at what priority the audio thread runs.
    std::string priorityLine() const;
    void forgetConnection();
    // Set once connect has connected: only then is there anything of this
    // process's to stop as it goes.
    bool everConnected = false;
    // A daemon that goes away (stopped, crashed, restarted by an upgrade) is
    // connected to again once one answers: attempts on a queue of their own
    // after pauses that double from a quarter second up to one second. Not
    // at once: a daemon that is stopping still accepts connections for a
    // moment, and the pause lets this process's listeners see the loss
    // before anything is read again. Ended first when the backend goes.
    static constexpr double firstReconnectPause = 0.25;
    static constexpr double longestReconnectPause = 1.0;
    std::unique_ptr<dispatch::SerialQueue> reconnects = std::make_unique<dispatch::SerialQueue>("tolvan.pipewire-reconnect");
    double reconnectPause = firstReconnectPause;
    bool reconnectPending = false; // loop lock
    void scheduleReconnect(double after);
    void reconnect();
    // At a first look at the graph (connected, or connected again):
    // whether any application is held from it (see PipeWireOptions::heldFromTheStart).
    bool holdFromTheFirstLook();
    // What the hold observers were last told.
    std::vector<std::string> toldHeldTaps;
    void waitUntilLeft(const std::string& hold);
};

// The host's clock: monotonic nanoseconds.
std::uint64_t monotonicNow();

// What a device's handle names: one of our own devices (an output group's
// sink among them, and the private device a tap plays through) or a device
// node of the graph. Processes and taps are no devices.
struct DeviceObject {
    const GraphConnection::OwnDevice* own = nullptr;
    // The first device our own device plays to, when the graph has it.
    const GraphMirror::Object* sub = nullptr;
    const GraphMirror::Object* node = nullptr;
};

// Loop lock held. Nothing while the daemon is not connected.
std::optional<DeviceObject> findDevice(GraphConnection& s, audio::DeviceID object);
// The rate a device runs at (our own device: that of the device it plays
// to, else the graph's). Loop lock held.
std::optional<double> deviceRate(GraphConnection& s, audio::DeviceID device);
// The channels of each of a device's output (or input) streams.
std::vector<std::int64_t> streamChannels(GraphConnection& s, const DeviceObject& device, bool input);

} // namespace platform::pipewire
