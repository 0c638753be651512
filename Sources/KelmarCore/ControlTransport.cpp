#include "KelmarCore/ControlTransport.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace kelmar::ControlTransport {
namespace {

// The buffer grows as bytes arrive: the length comes from the peer, and a
// peer that announces 16 MB and sends nothing must not cost 16 MB.
constexpr std::size_t initialChunk = 64 * 1024;

[[noreturn]] void failWithErrno() { throw TransportError::io(std::strerror(errno)); }

void writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not SIGPIPE.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failWithErrno();
        sent += static_cast<std::size_t>(n);
    }
}

// Reads into [data, data + size); "connection closed" on end of stream.
void readInto(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failWithErrno();
        if (n == 0) throw TransportError::io("connection closed");
        got += static_cast<std::size_t>(n);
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

} // namespace kelmar::ControlTransport
