#include "TolvanCore/TolvanChannel.hpp"

#include "TolvanCore/TolvanFolders.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

namespace tolvan::TolvanChannel {

std::string socketPath(const std::string& runtimeFolder) { return runtimeFolder + "/control.sock"; }

const std::string& socketPath()
{
    static const std::string path = socketPath(TolvanFolders::runtime().string());
    return path;
}

TolvanReply send(const TolvanRequest& request, double timeout)
{
    // Every request of the process goes over the one kept connection (a
    // second only while one is still out), never destroyed: a request may
    // still be out when the process exits.
    static auto* const connections = new kelmar::ControlTransport::ConnectionPool(socketPath());
    const std::string text = kelmar::json::dump(request.toJSON());
    const auto bytes =
        connections->roundTrip(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), timeout);
    return decodeReply(bytes);
}

TolvanReply decodeReply(std::span<const std::uint8_t> bytes)
{
    return TolvanReply::fromJSON(kelmar::json::parse(bytes));
}

} // namespace tolvan::TolvanChannel
