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

void encodeLength(std::uint32_t length, std::uint8_t* header)
{
    header[0] = static_cast<std::uint8_t>(length >> 24);
    header[1] = static_cast<std::uint8_t>(length >> 16);
    header[2] = static_cast<std::uint8_t>(length >> 8);
    header[3] = static_cast<std::uint8_t>(length);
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
    std::uint8_t header[4];
    encodeLength(static_cast<std::uint32_t>(payload.size()), header);
    writeAll(fd, header, sizeof header);
    if (payload.empty()) return;
    writeAll(fd, payload.data(), payload.size());
}

std::vector<std::uint8_t> readFrame(int fd)
{
    // On a blocking socket the reader waits for each piece; stopping short
    // means the socket's receive time-out ran out.
    FrameReader reader;
    if (!reader.readAvailable(fd)) throw ioFailure(EAGAIN);
    return reader.takePayload();
}

bool FrameReader::readAvailable(int fd)
{
    for (;;) {
        std::uint8_t* into = nullptr;
        std::size_t wanted = 0;
        if (headerFilled_ < sizeof header_) {
            into = header_ + headerFilled_;
            wanted = sizeof header_ - headerFilled_;
        } else {
            if (filled_ == length_) return true;
            if (filled_ == payload_.size())
                payload_.resize(std::min<std::size_t>(length_, std::max(initialChunk, filled_ * 2)));
            into = payload_.data() + filled_;
            wanted = payload_.size() - filled_;
        }
        const ssize_t got = DescriptorIO::readSome(fd, into, wanted);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            throw ioFailure(errno);
        }
        if (got == 0) throw TransportError::io("connection closed");
        if (headerFilled_ == sizeof header_) {
            filled_ += static_cast<std::size_t>(got);
            continue;
        }
        headerFilled_ += static_cast<std::size_t>(got);
        if (headerFilled_ < sizeof header_) continue;
        length_ = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16)
            | (std::uint32_t{header_[2]} << 8) | std::uint32_t{header_[3]};
        if (length_ > maximumFrameLength) throw TransportError::io("frame too large");
    }
}

std::vector<std::uint8_t> FrameReader::takePayload()
{
    payload_.resize(filled_);
    std::vector<std::uint8_t> payload = std::move(payload_);
    payload_ = {};
    headerFilled_ = 0;
    length_ = 0;
    filled_ = 0;
    return payload;
}

FrameWriter::FrameWriter(std::string_view payload)
{
    bytes_.resize(4 + payload.size());
    encodeLength(static_cast<std::uint32_t>(payload.size()), reinterpret_cast<std::uint8_t*>(bytes_.data()));
    std::copy(payload.begin(), payload.end(), bytes_.begin() + 4);
}

bool FrameWriter::writeAvailable(int fd)
{
    while (sent_ < bytes_.size()) {
        const ssize_t n = ::send(fd, bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
            throw TransportError::io(std::strerror(errno));
        }
        sent_ += static_cast<std::size_t>(n);
    }
    return true;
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

namespace {

void setTimeouts(int fd, double timeout)
{
    const timeval limit = socketTimeout(timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A new connection to `path`, its time-outs set.
FileDescriptor connectTo(const std::string& path, double timeout)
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

    setTimeouts(socket.get(), timeout);
    if (connectRetryingInterrupts(socket.get(), address) != 0)
        throw TransportError::cannotConnect(std::string("service not running (") + std::strerror(errno) + ")");
    return socket;
}

// Whether the peer has closed an idle connection (or left bytes no request
// asked for): such a connection is not used again.
bool closedByPeer(int fd)
{
    std::uint8_t byte;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return !(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

// One exchange on a connection; `unanswered` tells, on failure, that the
// peer closed the connection before a byte of the reply arrived.
std::vector<std::uint8_t> exchange(int fd, std::span<const std::uint8_t> payload, bool& unanswered)
{
    unanswered = false;
    std::uint8_t header[4];
    encodeLength(static_cast<std::uint32_t>(payload.size()), header);
    for (const auto part : {std::span<const std::uint8_t>(header), payload}) {
        if (part.empty()) continue;
        if (const int code = DescriptorIO::sendAll(fd, part)) {
            unanswered = code == EPIPE || code == ECONNRESET;
            throw ioFailure(code);
        }
    }
    FrameReader reader;
    try {
        if (!reader.readAvailable(fd)) throw ioFailure(EAGAIN);
    } catch (const TransportError& error) {
        unanswered = !error.isTimeOut() && reader.empty();
        throw;
    }
    return reader.takePayload();
}

} // namespace

std::vector<std::uint8_t> roundTrip(const std::string& path, std::span<const std::uint8_t> payload, double timeout)
{
    FileDescriptor socket = connectTo(path, timeout);
    writeFrame(socket.get(), payload);
    return readFrame(socket.get());
}

FileDescriptor ConnectionPool::takeKept()
{
    std::lock_guard guard(lock_);
    return std::move(kept_);
}

void ConnectionPool::keep(FileDescriptor connection)
{
    std::lock_guard guard(lock_);
    if (!kept_.isOpen()) kept_ = std::move(connection);
}

std::vector<std::uint8_t> ConnectionPool::roundTrip(std::span<const std::uint8_t> payload, double timeout)
{
    bool unanswered = false;
    if (FileDescriptor kept = takeKept(); kept.isOpen() && !closedByPeer(kept.get())) {
        setTimeouts(kept.get(), timeout);
        try {
            auto reply = exchange(kept.get(), payload, unanswered);
            keep(std::move(kept));
            return reply;
        } catch (const TransportError&) {
            // Closed between requests: the request never reached the
            // server, and goes once more on a new connection.
            if (!unanswered) throw;
        }
    }
    FileDescriptor connection = connectTo(path_, timeout);
    auto reply = exchange(connection.get(), payload, unanswered);
    keep(std::move(connection));
    return reply;
}

} // namespace kelmar::ControlTransport
