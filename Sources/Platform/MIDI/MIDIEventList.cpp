#include "Platform/MIDI/MIDIEventList.hpp"

#include <cstring>

namespace platform::midi {
namespace {

template <class T>
void append(std::vector<std::uint8_t>& bytes, T value)
{
    const auto at = bytes.size();
    bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

template <class T>
T readAt(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

} // namespace

MIDIEventList::MIDIEventList(MIDIProtocolID protocol)
{
    append<std::int32_t>(bytes_, protocol);
    append<std::uint32_t>(bytes_, 0);
}

MIDIEventList MIDIEventList::fromBytes(std::vector<std::uint8_t> bytes) { return MIDIEventList(std::move(bytes), 0); }

MIDIEventList& MIDIEventList::add(MIDITimeStamp timeStamp, std::span<const std::uint32_t> words)
{
    if (bytes_.size() < headerSize) bytes_.resize(headerSize, 0);
    append<std::uint64_t>(bytes_, timeStamp);
    append<std::uint32_t>(bytes_, static_cast<std::uint32_t>(words.size()));
    for (const std::uint32_t word : words) append<std::uint32_t>(bytes_, word);
    const std::uint32_t count = numPackets() + 1;
    std::memcpy(bytes_.data() + 4, &count, sizeof count);
    return *this;
}

MIDIEventList& MIDIEventList::add(MIDITimeStamp timeStamp, std::initializer_list<std::uint32_t> words)
{
    return add(timeStamp, std::span<const std::uint32_t>(words.begin(), words.size()));
}

std::int32_t MIDIEventList::protocol() const { return readAt<std::int32_t>(bytes_, 0); }

std::uint32_t MIDIEventList::numPackets() const { return readAt<std::uint32_t>(bytes_, 4); }

} // namespace platform::midi
