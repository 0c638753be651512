#include "KelmarCore/ControlChannel.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UserFolders.hpp"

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
namespace detail {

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
    const std::string payload = json::dump(request.toJSON());
    const auto reply = roundTrip(
        path, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), timeout);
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
