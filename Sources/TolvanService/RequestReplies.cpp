#include "TolvanService/RequestReplies.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

TolvanReply RequestReplies::acknowledgement(std::string message)
{
    return TolvanReply{true, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestReplies::refused(std::string message)
{
    return TolvanReply{false, std::move(message), std::nullopt, std::nullopt};
}

TolvanReply RequestReplies::list(const nlohmann::json& value)
{
    TolvanReply reply{true, "", std::nullopt, std::nullopt};
    try {
        const std::string text = value.dump();
        reply.payload = std::vector<std::uint8_t>(text.begin(), text.end());
    } catch (const std::exception&) {
        // Not encodable (invalid UTF-8 in a name): the list goes without payload.
    }
    return reply;
}

} // namespace tolvan
