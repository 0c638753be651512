#include "Platform/MIDI/MIDISystem.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace platform::midi {

struct MIDISystem::State {
    struct Client {
        std::string name;
        MIDINotifyBlock notify;
    };
    struct Port {
        MIDIClientRef client = 0;
        std::string name;
        MIDIProtocolID protocol = kMIDIProtocol_1_0;
        MIDIReceiveBlock receive;
        std::vector<std::pair<MIDIEndpointRef, void*>> connections;
    };
    struct Source {
        MIDIEndpointRef ref = 0;
        std::string name;
    };

    mutable std::mutex lock;
    MIDIObjectRef nextRef = 0x1000;
    std::map<MIDIClientRef, Client> clients;
    std::map<MIDIPortRef, Port> ports;
    std::vector<Source> sources; // in the order they appeared
    Status clientCreationStatus = noErr;

    // Declared last: destroyed first, so no block runs on a dying state.
    dispatch::SerialQueue notifications{"platform.midi.notifications"};
    dispatch::SerialQueue receiving{"platform.midi.receive"};

    void announce(std::initializer_list<MIDINotificationMessageID> ids)
    {
        std::vector<MIDINotifyBlock> blocks;
        {
            std::lock_guard guard(lock);
            for (const auto& [ref, client] : clients)
                if (client.notify) blocks.push_back(client.notify);
        }
        for (const MIDINotificationMessageID id : ids)
            for (const auto& block : blocks)
                notifications.async([block, id] { block(MIDINotification{id}); });
    }
};

MIDISystem::MIDISystem() : state_(std::make_unique<State>()) {}

MIDISystem::~MIDISystem() = default;

namespace {

std::mutex currentLock;

std::shared_ptr<MIDISystem>& currentSlot()
{
    // Never destroyed: receive threads may still run while the process exits.
    static auto* slot = new std::shared_ptr<MIDISystem>();
    return *slot;
}

} // namespace

std::shared_ptr<MIDISystem> MIDISystem::current()
{
    std::lock_guard guard(currentLock);
    auto& slot = currentSlot();
    if (!slot) slot = std::make_shared<MIDISystem>();
    return slot;
}

std::shared_ptr<MIDISystem> MIDISystem::setCurrent(std::shared_ptr<MIDISystem> system)
{
    std::lock_guard guard(currentLock);
    return std::exchange(currentSlot(), std::move(system));
}

Status MIDISystem::createClient(const std::string& name, MIDINotifyBlock notify, MIDIClientRef& client)
{
    std::lock_guard guard(state_->lock);
    if (state_->clientCreationStatus != noErr) return state_->clientCreationStatus;
    client = state_->nextRef++;
    state_->clients[client] = {name, std::move(notify)};
    return noErr;
}

Status MIDISystem::createInputPort(MIDIClientRef client, const std::string& name, MIDIProtocolID protocol,
    MIDIReceiveBlock receive, MIDIPortRef& port)
{
    std::lock_guard guard(state_->lock);
    if (state_->clients.count(client) == 0) return kMIDIInvalidClient;
    port = state_->nextRef++;
    state_->ports[port] = {client, name, protocol, std::move(receive), {}};
    return noErr;
}

ItemCount MIDISystem::numberOfSources() const
{
    std::lock_guard guard(state_->lock);
    return state_->sources.size();
}

MIDIEndpointRef MIDISystem::source(ItemCount index) const
{
    std::lock_guard guard(state_->lock);
    return index < state_->sources.size() ? state_->sources[index].ref : 0;
}

Status MIDISystem::connectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionReference)
{
    std::lock_guard guard(state_->lock);
    auto it = state_->ports.find(port);
    if (it == state_->ports.end()) return kMIDIInvalidPort;
    const auto& sources = state_->sources;
    if (std::none_of(sources.begin(), sources.end(), [&](const auto& s) { return s.ref == source; }))
        return kMIDIUnknownEndpoint;
    auto& connections = it->second.connections;
    if (std::none_of(connections.begin(), connections.end(), [&](const auto& c) { return c.first == source; }))
        connections.emplace_back(source, connectionReference);
    return noErr;
}

MIDIEndpointRef MIDISystem::addSource(const std::string& name)
{
    MIDIEndpointRef ref = 0;
    {
        std::lock_guard guard(state_->lock);
        ref = state_->nextRef++;
        state_->sources.push_back({ref, name});
    }
    state_->announce({kMIDIMsgObjectAdded, kMIDIMsgSetupChanged});
    return ref;
}

void MIDISystem::removeSource(MIDIEndpointRef source)
{
    {
        std::lock_guard guard(state_->lock);
        auto& sources = state_->sources;
        const auto before = sources.size();
        std::erase_if(sources, [&](const auto& s) { return s.ref == source; });
        if (sources.size() == before) return;
        for (auto& [ref, port] : state_->ports)
            std::erase_if(port.connections, [&](const auto& c) { return c.first == source; });
    }
    state_->announce({kMIDIMsgObjectRemoved, kMIDIMsgSetupChanged});
}

void MIDISystem::send(MIDIEndpointRef source, const MIDIEventList& eventList)
{
    std::vector<std::pair<MIDIReceiveBlock, void*>> receivers;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& [ref, port] : state_->ports)
            for (const auto& [connected, reference] : port.connections)
                if (connected == source && port.receive) receivers.emplace_back(port.receive, reference);
    }
    if (receivers.empty()) return;
    auto list = std::make_shared<const MIDIEventList>(eventList);
    state_->receiving.async([receivers = std::move(receivers), list] {
        for (const auto& [receive, reference] : receivers) receive(*list, reference);
    });
}

void MIDISystem::setClientCreationStatus(Status status)
{
    std::lock_guard guard(state_->lock);
    state_->clientCreationStatus = status;
}

void MIDISystem::waitUntilIdle()
{
    state_->notifications.sync([] {});
    state_->receiving.sync([] {});
}

std::vector<MIDIInputPortDescription> MIDISystem::inputPorts() const
{
    std::lock_guard guard(state_->lock);
    std::vector<MIDIInputPortDescription> out;
    for (const auto& [ref, port] : state_->ports) {
        MIDIInputPortDescription d;
        d.port = ref;
        auto client = state_->clients.find(port.client);
        if (client != state_->clients.end()) d.clientName = client->second.name;
        d.name = port.name;
        d.protocol = port.protocol;
        for (const auto& [source, reference] : port.connections) d.connectedSources.push_back(source);
        out.push_back(std::move(d));
    }
    return out;
}

Status MIDIClientCreateWithBlock(const std::string& name, MIDIClientRef& outClient, MIDINotifyBlock notifyBlock)
{
    return MIDISystem::current()->createClient(name, std::move(notifyBlock), outClient);
}

Status MIDIInputPortCreateWithProtocol(MIDIClientRef client, const std::string& portName, MIDIProtocolID protocol,
    MIDIPortRef& outPort, MIDIReceiveBlock receiveBlock)
{
    return MIDISystem::current()->createInputPort(client, portName, protocol, std::move(receiveBlock), outPort);
}

ItemCount MIDIGetNumberOfSources() { return MIDISystem::current()->numberOfSources(); }

MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex) { return MIDISystem::current()->source(sourceIndex); }

Status MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connectionReference)
{
    return MIDISystem::current()->connectSource(port, source, connectionReference);
}

} // namespace platform::midi
