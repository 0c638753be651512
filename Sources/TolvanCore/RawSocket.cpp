#include "TolvanCore/RawSocket.hpp"

#include "KelmarCore/ControlTransport.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tolvan::RawSocket {

using kelmar::ControlTransport::TransportError;

namespace {

// Closes the descriptor on every way out.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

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

timeval socketTimeout(double seconds)
{
    // Not-a-number counts as no time at all and infinity as the longest time,
    // so no input overflows the conversion.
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
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0) throw TransportError::cannotConnect("socket() failed");

    if (path.size() > maximumPathLength) throw TransportError::cannotConnect("socket path too long");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());

    const timeval limit = socketTimeout(timeout);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    if (connectRetryingInterrupts(socket.fd(), address) != 0)
        throw TransportError::cannotConnect(std::string("service not running (") + std::strerror(errno) + ")");

    kelmar::ControlTransport::writeFrame(socket.fd(), payload);
    return kelmar::ControlTransport::readFrame(socket.fd());
}

} // namespace tolvan::RawSocket
