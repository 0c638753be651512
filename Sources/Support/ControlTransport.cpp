#include "Support/ControlTransport.hpp"

#include "Support/DescriptorIO.hpp"
#include "Support/FileDescriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmar::ControlTransport {
namespace {

// The buffer grows as bytes arrive: the length comes from the peer, and a
// peer that announces 16 MB and sends nothing must not cost 16 MB.
constexpr std::size_t initialChunk = 64 * 1024;

// A failed socket call's error; the socket's time-out expiring reads as EAGAIN.
TransportError ioFailure(int code)
{
    if (code == EAGAIN || code == EWOULDBLOCK) return TransportError::timedOut(std::strerror(code));
    return TransportError::io(std::strerror(code));
}

// A peer that has gone away gives EPIPE, not SIGPIPE.
void writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    if (const int code = DescriptorIO::sendAll(fd, std::span(data, size))) throw ioFailure(code);
}

// Reads into [data, data + size); "connection closed" on end of stream.
void readInto(int fd, std::uint8_t* data, std::size_t size)
{
    const auto result = DescriptorIO::readExactly(fd, data, size);
    switch (result.status) {
    case DescriptorIO::ReadStatus::complete: return;
    case DescriptorIO::ReadStatus::endOfStream: throw TransportError::io("connection closed");
    case DescriptorIO::ReadStatus::failed: throw ioFailure(result.error);
    }
}

std::vector<std::uint8_t> readExactly(int fd, std::size_t length)
{
    std::vector<std::uint8_t> buffer;
    std::size_t filled = 0;
    while (filled < length) {
        const std::size_t target = std::min(length, std::max(initialChunk, filled * 2));
        buffer.resize(target);
        readInto(fd, buffer.data() + filled, target - filled);
        filled = target;
    }
    return buffer;
}

// Connects, trying again when a signal interrupts the wait. A Unix-domain
// connect that returns EINTR has made no connection (the socket is left
// unconnected, unlike a TCP connect that goes on in the background), so the
// only sound answer is to ask again; each attempt is bounded by the send
// time-out on its own.
int connectRetryingInterrupts(int fd, const sockaddr_un& address)
{
    bool interrupted = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
        if (errno == EINTR) {
            interrupted = true;
            continue;
        }
        // Should an interrupted attempt have completed after all, the
        // socket is connected and the exchange can go on.
        if (interrupted && errno == EISCONN) return 0;
        return -1;
    }
}

} // namespace

TransportError::TransportError(Kind kind, const std::string& text)
    : Error((kind == Kind::cannotConnect ? "cannot connect: " : "io error: ") + text), kind_(kind), text_(text)
{
}

void writeFrame(int fd, std::span<const std::uint8_t> payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint8_t header[4] = {
        static_cast<std::uint8_t>(length >> 24),
        static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length),
    };
    writeAll(fd, header, sizeof header);
    if (payload.empty()) return;
    writeAll(fd, payload.data(), payload.size());
}

std::vector<std::uint8_t> readFrame(int fd)
{
    std::uint8_t header[4];
    readInto(fd, header, sizeof header);
    const std::uint32_t length = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                                 (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (length > maximumFrameLength) throw TransportError::io("frame too large");
    if (length == 0) return {};
    return readExactly(fd, length);
}

timeval socketTimeout(double seconds)
{
    // A time-out that is not a number of seconds at all (not-a-number or
    // infinite) is taken as one second: neither no wait nor a wait for ever.
    if (!std::isfinite(seconds)) return timeval{1, 0};
    const double scaled = std::ceil(seconds * 1'000'000.0);
    std::int64_t micros = 1;
    if (scaled >= 9.2e18) micros = std::numeric_limits<std::int64_t>::max();
    else if (scaled > 1) micros = static_cast<std::int64_t>(scaled);
    timeval out{};
    out.tv_sec = static_cast<time_t>(micros / 1'000'000);
    out.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
    return out;
}

std::vector<std::uint8_t> roundTrip(const std::string& path, std::span<const std::uint8_t> payload, double timeout)
{
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw TransportError::cannotConnect("socket() failed");

    if (path.size() > maximumSocketPathLength) throw TransportError::cannotConnect("socket path too long");
    // A NUL inside the text would silently name a different, shorter path.
    if (path.find('\0') != std::string::npos)
        throw TransportError::cannotConnect("service not running (" + std::string(std::strerror(EINVAL)) + ")");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());

    const timeval limit = socketTimeout(timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    if (connectRetryingInterrupts(socket.get(), address) != 0)
        throw TransportError::cannotConnect(std::string("service not running (") + std::strerror(errno) + ")");

    writeFrame(socket.get(), payload);
    return readFrame(socket.get());
}

} // namespace kelmar::ControlTransport
