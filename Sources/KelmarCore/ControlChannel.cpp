#include "KelmarCore/ControlChannel.hpp"

#include "KelmarCore/JSONCoding.hpp"
#include "KelmarCore/UserFolders.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelmar::ControlChannel {

const std::string& socketPath()
{
    static const std::string path = UserFolders::home().string() + "/Library/Application Support/Kelmar/control.sock";
    return path;
}

std::string serverSocketPath() { return ::geteuid() == 0 ? std::string(sharedSocketPath) : socketPath(); }

std::vector<std::string> clientSocketPaths() { return {socketPath(), sharedSocketPath}; }

} // namespace kelmar::ControlChannel

namespace kelmar::ControlTransport {
namespace {

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

namespace detail {

timeval timeoutInterval(double seconds)
{
    double value = seconds;
    if (!std::isfinite(value)) value = 1.0;
    else if (value < 0) value = 0;
    double micros = std::ceil(value * 1'000'000.0);
    if (micros < 1) micros = 1;
    // Beyond any sensible time-out; kept inside the integer range.
    constexpr double largest = 9.0e18;
    if (micros > largest) micros = largest;
    const auto total = static_cast<std::int64_t>(micros);
    timeval interval{};
    interval.tv_sec = static_cast<time_t>(total / 1'000'000);
    interval.tv_usec = static_cast<suseconds_t>(total % 1'000'000);
    return interval;
}

ControlReply sendToFirstReachable(const ControlRequest& request, const std::vector<std::string>& paths,
                                  double timeout)
{
    TransportError last = TransportError::cannotConnect("no service socket");
    for (const auto& path : paths) {
        try {
            return send(request, path, timeout);
        } catch (const TransportError& error) {
            // Only a connection that was never made may be tried elsewhere;
            // anything later may already have reached a server.
            if (error.kind() != TransportError::Kind::cannotConnect) throw;
            last = error;
        }
    }
    throw last;
}

} // namespace detail

ControlReply send(const ControlRequest& request, const std::string& path, double timeout)
{
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) throw TransportError::cannotConnect("socket() failed");
    if (path.size() > maximumSocketPathLength) throw TransportError::cannotConnect("socket path too long");
    // A NUL inside the text would silently name a different, shorter path.
    if (path.find('\0') != std::string::npos)
        throw TransportError::cannotConnect("service not running (" + std::string(std::strerror(EINVAL)) + ")");

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());

    const timeval interval = detail::timeoutInterval(timeout);
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval);
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &interval, sizeof interval);

    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw TransportError::cannotConnect("service not running (" + std::string(std::strerror(errno)) + ")");

    const std::string payload = json::dump(request.toJSON());
    writeFrame(socket.get(), payload);
    const auto reply = readFrame(socket.get());
    return ControlReply::fromJSON(json::parse(reply));
}

ControlReply send(const ControlRequest& request, double timeout)
{
    return detail::sendToFirstReachable(request, ControlChannel::clientSocketPaths(), timeout);
}

ControlReply sendDaemon(const ControlRequest& request, double timeout)
{
    return send(request, std::string(ControlChannel::sharedSocketPath), timeout);
}

} // namespace kelmar::ControlTransport
