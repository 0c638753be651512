#pragma once

// A list of timed MIDI universal packets as the MIDI layer hands it to a
// receiver, kept in its wire layout so receivers decode what the platform
// would give them:
//
//   offset 0   protocol   (32-bit)
//   offset 4   packet count (32-bit)
//   offset 8   first packet:
//                time stamp  (64-bit)
//                word count  (32-bit)
//                words       (word count × 32-bit)
//   the next packet starts 12 + 4 × word count bytes after the previous one.
//
// Numbers are in the machine's byte order. A list made by `add` is always
// well formed; `fromBytes` keeps whatever bytes it is given (a sender may be
// broken), so readers check every offset against `bytes().size()`.

#include <cstdint>
#include <span>
#include <vector>

namespace platform::midi {

using MIDITimeStamp = std::uint64_t;

enum MIDIProtocolID : std::int32_t {
    kMIDIProtocol_1_0 = 1,
    kMIDIProtocol_2_0 = 2,
};

class MIDIEventList {
public:
    static constexpr std::size_t headerSize = 8;
    static constexpr std::size_t packetHeaderSize = 12;

    explicit MIDIEventList(MIDIProtocolID protocol = kMIDIProtocol_1_0);
    // Raw bytes, unchecked.
    static MIDIEventList fromBytes(std::vector<std::uint8_t> bytes);

    // Appends one packet and counts it.
    MIDIEventList& add(MIDITimeStamp timeStamp, std::span<const std::uint32_t> words);
    MIDIEventList& add(MIDITimeStamp timeStamp, std::initializer_list<std::uint32_t> words);

    // Zero when the bytes are too short to hold the field.
    std::int32_t protocol() const;
    std::uint32_t numPackets() const;
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    MIDIEventList(std::vector<std::uint8_t> bytes, int) : bytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> bytes_;
};

} // namespace platform::midi
