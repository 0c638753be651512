#pragma once

// The MIDI layer: clients, input ports and the sources they connect to,
// shaped like the platform's MIDI services, in plain C++.
//
// Every call goes to one process-wide `MIDISystem`. The programs use the one
// made on first use, a machine with no MIDI sources until something adds
// one; tests install their own with `MIDISystem::setCurrent` and script it:
// add and remove sources (each change is announced to every client as the
// platform does: object added or removed, then setup changed), send event
// lists from a source, and make client creation fail.
//
// Receive blocks run on the layer's receive thread, notification blocks on
// its notification thread, never on the caller's; `waitUntilIdle` lets a
// test wait for everything sent so far.

#include "Platform/MIDI/MIDIEventList.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::midi {

// What a call of this layer answers: noErr, or why it failed.
using Status = std::int32_t;
using ItemCount = std::uint64_t;
using MIDIObjectRef = std::uint32_t;
using MIDIClientRef = MIDIObjectRef;
using MIDIPortRef = MIDIObjectRef;
using MIDIEndpointRef = MIDIObjectRef;

inline constexpr Status noErr = 0;
// Failures of this layer (its own numbers).
inline constexpr Status kMIDIInvalidClient = -1;
inline constexpr Status kMIDIInvalidPort = -2;
inline constexpr Status kMIDIUnknownEndpoint = -3;

using MIDINotificationMessageID = std::int32_t;
inline constexpr MIDINotificationMessageID kMIDIMsgSetupChanged = 1;
inline constexpr MIDINotificationMessageID kMIDIMsgObjectAdded = 2;
inline constexpr MIDINotificationMessageID kMIDIMsgObjectRemoved = 3;

struct MIDINotification {
    MIDINotificationMessageID messageID = kMIDIMsgSetupChanged;
};

using MIDINotifyBlock = std::function<void(const MIDINotification& message)>;
// The list, and the reference the port gave when it connected the source.
using MIDIReceiveBlock = std::function<void(const MIDIEventList& eventList, void* sourceConnectionReference)>;

// What a test can see of one input port.
struct MIDIInputPortDescription {
    MIDIPortRef port = 0;
    std::string clientName;
    std::string name;
    MIDIProtocolID protocol = kMIDIProtocol_1_0;
    std::vector<MIDIEndpointRef> connectedSources; // in connection order, each once
};

class MIDISystem {
public:
    MIDISystem();
    ~MIDISystem();
    MIDISystem(const MIDISystem&) = delete;
    MIDISystem& operator=(const MIDISystem&) = delete;

    // The process-wide system (an empty one is made on first use).
    static std::shared_ptr<MIDISystem> current();
    // Installs a system for the whole process; answers the one it replaces.
    static std::shared_ptr<MIDISystem> setCurrent(std::shared_ptr<MIDISystem> system);

    // ---- what clients call (see the functions below) ----
    Status createClient(const std::string& name, MIDINotifyBlock notify, MIDIClientRef& client);
    Status createInputPort(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
        MIDIReceiveBlock receive, MIDIPortRef& port);
    ItemCount numberOfSources() const;
    // 0 when `index` is out of range.
    MIDIEndpointRef source(ItemCount index) const;
    // Connecting a source that is connected already changes nothing.
    Status connectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionReference);

    // ---- scripting ----
    MIDIEndpointRef addSource(const std::string& name);
    // Also disconnects it from every port; an unknown source is ignored.
    void removeSource(MIDIEndpointRef source);
    // Delivers the list to every port connected to the source, in order.
    void send(MIDIEndpointRef source, const MIDIEventList& eventList);
    // The status the next client creations answer (noErr: they succeed).
    void setClientCreationStatus(Status status);
    void waitUntilIdle();
    std::vector<MIDIInputPortDescription> inputPorts() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ---- platform-shaped functions (all on the current system) ----------------

Status MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef& outClient, MIDINotifyBlock notifyBlock);
Status MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& portName, MIDIProtocolID protocol,
    MIDIPortRef& outPort, MIDIReceiveBlock receiveBlock);
ItemCount MIDIGetNumberOfSources();
MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex);
Status MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionReference);

} // namespace platform::midi
