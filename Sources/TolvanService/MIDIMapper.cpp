#include "TolvanService/MIDIMapper.hpp"

#include "TolvanCore/Log.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/MIDI/MIDISystem.hpp"

#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <string>

namespace tolvan {

namespace midi = platform::midi;

struct MIDIMapper::Shared : std::enable_shared_from_this<MIDIMapper::Shared> {
    std::shared_ptr<platform::dispatch::SerialQueue> mainQueue;
    std::atomic<std::uint32_t> client{0};
    std::atomic<std::uint32_t> inputPort{0};

    std::mutex mappingsLock; // guards the two below
    std::vector<MIDIMapping> storedMappings;
    Trigger onTrigger;

    void connectEverySource()
    {
        const midi::MIDIPortRef port = inputPort.load();
        const midi::ItemCount count = midi::MIDIGetNumberOfSources();
        for (midi::ItemCount index = 0; index < count; ++index)
            midi::MIDIPortConnectSource(port, midi::MIDIGetSource(index), nullptr);
    }

    void trigger(const MIDIMapping& mapping, double value)
    {
        mainQueue->async([weak = weak_from_this(), mapping, value] {
            auto self = weak.lock();
            if (!self) return;
            Trigger callback;
            {
                std::lock_guard guard(self->mappingsLock);
                callback = self->onTrigger;
            }
            if (callback) callback(mapping, value);
        });
    }

    // The control changes of one received event list, matched and queued as
    // triggers. Runs on the MIDI layer's receive thread.
    void handle(const midi::MIDIEventList& eventList);
};

namespace {

// One MIDI 1.0 channel-voice control change: message type 2, status 0xB.
bool isControlChange(std::uint32_t word) { return (word >> 28) == 0x2 && ((word >> 20) & 0xF) == 0xB; }

std::uint32_t readWord(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

} // namespace

void MIDIMapper::Shared::handle(const midi::MIDIEventList& eventList)
{
    std::vector<MIDIMapping> mappings;
    {
        std::lock_guard guard(mappingsLock);
        if (storedMappings.empty()) return;
        mappings = storedMappings;
    }
    const std::uint32_t packets = eventList.numPackets();
    if (packets == 0) return;

    // Every offset is checked against the list's size: a broken sender's
    // list ends where its bytes end.
    const auto bytes = eventList.bytes();
    std::size_t packet = midi::MIDIEventList::headerSize;
    for (std::uint32_t p = 0; p < packets; ++p) {
        if (packet > bytes.size() || bytes.size() - packet < midi::MIDIEventList::packetHeaderSize) return;
        const std::uint64_t wordCount = readWord(bytes, packet + 8);
        const std::size_t firstWord = packet + midi::MIDIEventList::packetHeaderSize;
        const std::uint64_t available = (bytes.size() - firstWord) / 4;
        const std::uint64_t readable = std::min(wordCount, available);
        for (std::uint64_t w = 0; w < readable; ++w) {
            const std::uint32_t word = readWord(bytes, firstWord + static_cast<std::size_t>(w) * 4);
            if (!isControlChange(word)) continue;
            const std::int64_t channel = ((word >> 16) & 0xF) + 1;
            const std::int64_t controller = (word >> 8) & 0x7F;
            const double value = static_cast<double>(word & 0x7F) / 127.0;
            for (const auto& mapping : mappings)
                if (mapping.cc == controller && (mapping.channel == 0 || mapping.channel == channel))
                    trigger(mapping, value);
        }
        if (readable < wordCount) return;
        packet = firstWord + static_cast<std::size_t>(wordCount) * 4;
    }
}

MIDIMapper::MIDIMapper(std::shared_ptr<platform::dispatch::SerialQueue> mainQueue)
    : shared_(std::make_shared<Shared>())
{
    assert(mainQueue && "the mapper needs a queue to deliver its triggers on");
    shared_->mainQueue = std::move(mainQueue);
}

MIDIMapper::~MIDIMapper() = default;

void MIDIMapper::setMappings(std::vector<MIDIMapping> mappings)
{
    std::lock_guard guard(shared_->mappingsLock);
    shared_->storedMappings = std::move(mappings);
}

void MIDIMapper::setOnTrigger(Trigger trigger)
{
    std::lock_guard guard(shared_->mappingsLock);
    shared_->onTrigger = std::move(trigger);
}

void MIDIMapper::start()
{
    std::weak_ptr<Shared> weak = shared_;
    midi::MIDIClientRef client = 0;
    const midi::Status status = midi::MIDIClientCreateWithBlock("Tolvan", client,
        [weak](const midi::MIDINotification& message) {
            if (message.messageID != midi::kMIDIMsgSetupChanged) return;
            if (auto self = weak.lock()) self->connectEverySource();
        });
    if (status != midi::noErr) {
        Log::info("tolvan: MIDI client failed (" + std::to_string(status) + ")");
        return;
    }
    shared_->client = client;

    midi::MIDIPortRef port = 0;
    midi::MIDIInputPortCreateWithProtocol(client, "TolvanIn", midi::kMIDIProtocol_1_0, port,
        [weak](const midi::MIDIEventList& eventList, void*) {
            if (auto self = weak.lock()) self->handle(eventList);
        });
    shared_->inputPort = port;

    shared_->connectEverySource();
    Log::info("tolvan: MIDI mapper listening (" + std::to_string(midi::MIDIGetNumberOfSources()) + " sources)");
}

std::uint32_t MIDIMapper::client() const { return shared_->client.load(); }

std::uint32_t MIDIMapper::inputPort() const { return shared_->inputPort.load(); }

} // namespace tolvan
