#pragma once

// One framed exchange over a Unix-domain stream connection: connect, send one
// frame, read one frame, close. Nothing is pooled, retried or queued.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <sys/time.h>

namespace tolvan::RawSocket {

// Paths longer than this many bytes do not fit a socket address.
inline constexpr std::size_t maximumPathLength = 103;

// The socket time-out for `seconds`: at least one microsecond, rounded up.
// `seconds` must be finite; callers pass constants.
timeval socketTimeout(double seconds);

// Sends `payload` as one frame to the socket at `path` and returns the
// payload of the one reply frame. The time-out bounds each blocking call.
// Throws kelmar::ControlTransport::TransportError:
//   cannotConnect "socket() failed", "socket path too long",
//                 "service not running (<system text>)";
//   io            "connection closed", "frame too large", or the system text.
std::vector<std::uint8_t> roundTrip(const std::string& path, std::span<const std::uint8_t> payload, double timeout);

} // namespace tolvan::RawSocket
