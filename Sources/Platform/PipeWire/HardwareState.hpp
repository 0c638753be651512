#pragma once

// The PipeWire backend's state, which the files that answer its parts share:
// PipeWireHardware.cpp (the connection and the backend's life),
// HardwareDevices.cpp (the audio interface's questions, answered from the
// mirror), HardwareProcessing.cpp (processing an application's audio, and
// output groups), HardwareHolds.cpp (the held streams) and
// HardwareWorkspace.cpp (capture, the clock and the desktop).

#include "Platform/PipeWire/PipeWireHardware.hpp"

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
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::pipewire {

// The backend's state: the graph mirror and what this process keeps in it.
struct PipeWireHardware::Impl {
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

    explicit Impl(Options o);

    Options options;
    GraphMirror graph;
    // What the process table said of the graph's clients.
    ProcessTable processTable;
    // Whose each stream is.
    StreamOwners owners;
    StreamHolds holds;
    AudioObjects objects;
    // Where the keeper sends the system's alert sounds.
    AlertSounds alerts;
    // The rates the keeper set for devices.
    ForcedRates rates;
    // What keeps the keeper's hold sinks in their devices' groups.
    HoldAnchors anchors;
    // Our own taps, our own devices (the private device each tap plays
    // through, an output group's sink) and the filters that run the
    // processing cycles.
    std::map<audio::ObjectID, Tap> taps;
    std::map<audio::DeviceID, OwnDevice> ownDevices;
    std::map<std::uint64_t, std::unique_ptr<TapFilter>> filters;
    std::uint64_t nextFilter = 1;
    bool reportedRefusal = false;
    // A newer tap in another process holds the streams (see tapsTakenOver).
    bool takenOver = false;
    // See chainLoading.
    bool chainLoading = false;
    // What the hold observers were last told, and who they are.
    std::vector<std::string> toldHeldTaps;
    std::map<std::uint64_t, std::pair<audio::DispatchQueue, std::function<void()>>> holdObservers;
    std::uint64_t nextHoldObserver = 1;
    // What startProcessing made, by the number it answered.
    struct MadeProcessing {
        audio::ObjectID tap = 0;
        audio::DeviceID device = 0;
        std::uint64_t cycle = 0;
    };
    std::mutex processingsLock;
    std::map<std::uint64_t, MadeProcessing> processings;
    std::uint64_t nextProcessing = 1;

    void log(const std::string& line) const
    {
        if (options.log) options.log(line);
    }

    // The connection and its reconciling (PipeWireHardware.cpp).
    std::string priorityLine() const;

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
    void forgetConnection();
    // At a first look at the graph (connected, or connected again):
    // whether any application is held from it (see Options::heldFromTheStart).
    bool holdFromTheFirstLook();
    void refresh();

    void reconcile();

    // The held streams (HardwareHolds.cpp).
    void waitForOwnLevels();

    // The devices (HardwareDevices.cpp).
    void writeVolume(const GraphMirror::Object& n, const GraphMirror::Object* card, const std::optional<Route>& route,
        const std::vector<float>& volumes, std::optional<bool> mute);
    std::optional<std::string> rateRefusal(const GraphMirror::Object& n, double rate) const;

    // Processing (HardwareProcessing.cpp).
    void stopFilter(TapFilter& proc, bool releaseStreams);
    void waitUntilLeft(const std::string& hold);
    std::uint32_t quantumOf(audio::DeviceID device) const;
    std::vector<std::string> tapLayout(const Tap& tap, const std::string& device) const;
    std::uint32_t tapChannels(audio::ObjectID tap, const std::string& device) const;
};

// The host's clock: monotonic nanoseconds.
std::uint64_t monotonicNow();

// What a device's handle names: one of our own devices (an output group's
// sink among them, and the private device a tap plays through) or a device
// node of the graph. Processes and taps are no devices.
struct DeviceObject {
    const PipeWireHardware::Impl::OwnDevice* own = nullptr;
    // The first device our own device plays to, when the graph has it.
    const GraphMirror::Object* sub = nullptr;
    const GraphMirror::Object* node = nullptr;
};

// Loop lock held. Nothing while the daemon is not connected.
std::optional<DeviceObject> findDevice(PipeWireHardware::Impl& s, audio::DeviceID object);
// The channels of each of a device's output (or input) streams.
std::vector<std::int64_t> streamChannels(PipeWireHardware::Impl& s, const DeviceObject& device, bool input);

} // namespace platform::pipewire
