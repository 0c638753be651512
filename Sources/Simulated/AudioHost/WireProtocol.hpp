#pragma once

// How the audio host and its clients talk over the host's Unix socket. Every
// message is one frame (4-byte big-endian length, then the payload). A
// payload that begins with '{' is a JSON object: a request {"id", "op", ...},
// its reply {"id", "status" | "error", ...} or an event {"event", ...}. I/O
// cycles travel as binary payloads (same machine, native byte order): the
// host sends `cycleTag` frames, the client answers with `cycleReplyTag` frames.

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/IOCycle.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::audio::wire {

inline constexpr std::uint8_t cycleTag = 0x01;
inline constexpr std::uint8_t cycleReplyTag = 0x02;
// Requests above this size are answered with an error and skipped.
inline constexpr std::uint32_t maximumRequestBytes = 1u << 20;
// Binary cycle frames may be larger (many channels, large buffers).
inline constexpr std::uint32_t maximumCycleBytes = 16u << 20;

nlohmann::json encodeAddress(const AudioObjectPropertyAddress& address);
AudioObjectPropertyAddress decodeAddress(const nlohmann::json& json);

// Non-finite floats travel as the strings "nan", "inf" and "-inf", so that the
// host (not the transport) decides what to do with them.
nlohmann::json encodeValue(const PropertyValue& value);
PropertyValue decodeValue(const nlohmann::json& json);

nlohmann::json encodeApplication(const RunningApplication& application);
RunningApplication decodeApplication(const nlohmann::json& json);
const char* notificationName(WorkspaceNotification name);
WorkspaceNotification decodeNotification(const std::string& name);

nlohmann::json encodeFaults(const WorldFaults& faults);
WorldFaults decodeFaults(const nlohmann::json& json);

std::vector<std::uint8_t> encodeCycle(const IOCycle& cycle);
// Throws kelmar::json::DecodingError on a malformed frame.
std::shared_ptr<IOCycle> decodeCycle(std::span<const std::uint8_t> frame);
// The same into `cycle`, reusing its buffers: once they have grown to the
// cycle's size, a client's audio thread decodes without allocating.
void decodeCycleInto(std::span<const std::uint8_t> frame, IOCycle& cycle);

struct CycleReply {
    std::uint64_t procID = 0;
    std::uint64_t number = 0;
    std::vector<float> output;
};
// The whole reply frame, its length first, into `frame` (reusing its buffer),
// so that it goes out in one write and wakes the host's reader once.
void encodeCycleReplyFrame(const IOCycle& cycle, std::vector<std::uint8_t>& frame);
std::optional<CycleReply> decodeCycleReply(const std::vector<std::uint8_t>& frame);

// Reads one frame of at most `limit` bytes. A longer frame is read and
// thrown away; `oversized` then holds its length and the result is empty.
// Throws kelmar::ControlTransport::TransportError at end of stream or on error.
std::vector<std::uint8_t> readFrameWithin(int fd, std::uint32_t limit, std::optional<std::uint32_t>& oversized);
// The same into `payload`, reusing its buffer.
void readFrameInto(int fd, std::uint32_t limit, std::vector<std::uint8_t>& payload,
    std::optional<std::uint32_t>& oversized);

} // namespace platform::audio::wire
