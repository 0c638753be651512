#include "TolvanCore/RawSocket.hpp"

#include "KelmarCore/ControlTransport.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <poll.h>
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

// A connect interrupted by a signal goes on in the background; wait for it
// (bounded by the send time-out, as the connect itself is) and take its result.
int connectRetryingInterrupts(int fd, const sockaddr_un& address, const timeval& timeout)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return -1;
    const long long ms = static_cast<long long>(timeout.tv_sec) * 1000 + (timeout.tv_usec + 999) / 1000;
    pollfd entry{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(ms > 0x7fffffff ? 0x7fffffff : ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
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
    Socket socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (socket.fd() < 0) throw TransportError::cannotConnect("socket() failed");

    if (path.size() > maximumPathLength) throw TransportError::cannotConnect("socket path too long");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());

    const timeval limit = socketTimeout(timeout);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    if (connectRetryingInterrupts(socket.fd(), address, limit) != 0)
        throw TransportError::cannotConnect(std::string("service not running (") + std::strerror(errno) + ")");

    kelmar::ControlTransport::writeFrame(socket.fd(), payload);
    return kelmar::ControlTransport::readFrame(socket.fd());
}

} // namespace tolvan::RawSocket
