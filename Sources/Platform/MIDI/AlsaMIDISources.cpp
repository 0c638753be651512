#include "Platform/MIDI/AlsaMIDISources.hpp"

#include "Platform/MIDI/MIDIEventList.hpp"
#include "Platform/MIDI/MIDISystem.hpp"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform::midi {

namespace {

using Address = std::pair<int, int>; // client, port

// A control change as one MIDI 1.0 channel voice packet (group 0).
std::uint32_t controlChangeWord(unsigned channel, unsigned controller, int value)
{
    const auto clamped = static_cast<std::uint32_t>(value < 0 ? 0 : (value > 127 ? 127 : value));
    return (0x2u << 28) | ((0xB0u | (channel & 0x0Fu)) << 16) | ((controller & 0x7Fu) << 8) | clamped;
}

} // namespace

struct AlsaMIDISources::State {
    std::shared_ptr<MIDISystem> system;
    snd_seq_t* sequencer = nullptr;
    int ownClient = -1;
    int ownPort = -1;
    int stopEvent = -1;
    std::thread thread;
    std::map<Address, MIDIEndpointRef> sources; // touched only on `thread`, then by the destructor

    ~State()
    {
        for (const auto& [address, source] : sources) system->removeSource(source);
        if (sequencer != nullptr) snd_seq_close(sequencer);
        if (stopEvent >= 0) ::close(stopEvent);
    }

    // A port a controller sends from: readable by subscription, exported,
    // of another client than ours and the system's.
    bool isControllerPort(const snd_seq_port_info_t* info) const
    {
        const int client = snd_seq_port_info_get_client(info);
        if (client == ownClient || client == SND_SEQ_CLIENT_SYSTEM) return false;
        const unsigned capabilities = snd_seq_port_info_get_capability(info);
        const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
        return (capabilities & readable) == readable && (capabilities & SND_SEQ_PORT_CAP_NO_EXPORT) == 0;
    }

    void addPort(const snd_seq_port_info_t* info)
    {
        const Address address{snd_seq_port_info_get_client(info), snd_seq_port_info_get_port(info)};
        if (!isControllerPort(info) || sources.count(address) != 0) return;
        if (snd_seq_connect_from(sequencer, ownPort, address.first, address.second) < 0) return;
        const char* name = snd_seq_port_info_get_name(info);
        sources[address] = system->addSource(name != nullptr ? name : "");
    }

    void addPort(Address address)
    {
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(sequencer, address.first, address.second, info) == 0) addPort(info);
    }

    void removeWhere(bool (*matches)(const Address&, const Address&), const Address& gone)
    {
        for (auto it = sources.begin(); it != sources.end();) {
            if (!matches(it->first, gone)) {
                ++it;
                continue;
            }
            system->removeSource(it->second);
            it = sources.erase(it);
        }
    }

    void addExistingPorts()
    {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(sequencer, client) >= 0) {
            snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(sequencer, port) >= 0) addPort(port);
        }
    }

    void handle(const snd_seq_event_t& event)
    {
        switch (event.type) {
        case SND_SEQ_EVENT_PORT_START:
            addPort(Address{event.data.addr.client, event.data.addr.port});
            return;
        case SND_SEQ_EVENT_PORT_EXIT:
            removeWhere([](const Address& a, const Address& b) { return a == b; },
                        Address{event.data.addr.client, event.data.addr.port});
            return;
        case SND_SEQ_EVENT_CLIENT_EXIT:
            removeWhere([](const Address& a, const Address& b) { return a.first == b.first; },
                        Address{event.data.addr.client, 0});
            return;
        case SND_SEQ_EVENT_CONTROLLER: {
            const auto it = sources.find(Address{event.source.client, event.source.port});
            if (it == sources.end()) return;
            MIDIEventList list;
            list.add(0, {controlChangeWord(event.data.control.channel, event.data.control.param,
                                           event.data.control.value)});
            system->send(it->second, list);
            return;
        }
        default:
            return;
        }
    }

    void run()
    {
        const int count = snd_seq_poll_descriptors_count(sequencer, POLLIN);
        std::vector<pollfd> descriptors(static_cast<std::size_t>(count) + 1);
        descriptors[0] = {stopEvent, POLLIN, 0};
        snd_seq_poll_descriptors(sequencer, descriptors.data() + 1, static_cast<unsigned>(count), POLLIN);
        for (;;) {
            if (::poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR) return;
            if (descriptors[0].revents != 0) return;
            snd_seq_event_t* event = nullptr;
            // Non-blocking: -EAGAIN once the queue is empty; -ENOSPC after
            // an overrun, when the next read goes on with what is left.
            for (int read; (read = snd_seq_event_input(sequencer, &event)) >= 0 || read == -ENOSPC;)
                if (read >= 0 && event != nullptr) handle(*event);
        }
    }
};

std::shared_ptr<AlsaMIDISources> AlsaMIDISources::follow(std::shared_ptr<MIDISystem> system)
{
    // Without the device there is nothing to open (and the library would
    // say so on the standard error of every program that asks).
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
    auto state = std::make_unique<State>();
    state->system = std::move(system);
    if (snd_seq_open(&state->sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) {
        state->sequencer = nullptr;
        return nullptr;
    }
    snd_seq_set_client_name(state->sequencer, "Tolvan");
    state->ownClient = snd_seq_client_id(state->sequencer);
    state->ownPort = snd_seq_create_simple_port(
        state->sequencer, "Tolvan MIDI input",
        SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    state->stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->ownClient < 0 || state->ownPort < 0 || state->stopEvent < 0) return nullptr;
    // Ports that come and go are announced on the system's announce port.
    if (snd_seq_connect_from(state->sequencer, state->ownPort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0)
        return nullptr;
    state->addExistingPorts();
    State* running = state.get();
    state->thread = std::thread([running] { running->run(); });
    return std::shared_ptr<AlsaMIDISources>(new AlsaMIDISources(std::move(state)));
}

AlsaMIDISources::AlsaMIDISources(std::unique_ptr<State> state) : state_(std::move(state)) {}

AlsaMIDISources::~AlsaMIDISources()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(state_->stopEvent, &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
}

} // namespace platform::midi
