#pragma once

// The reply shapes that need nothing of the service: an acknowledgement, a
// refusal and a list. The request dispatcher and each request family's
// handler take them from here; a reply with a status comes from the
// dispatcher, which builds the status.

#include "TolvanCore/TolvanReply.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

class RequestReplies {
public:
    static TolvanReply acknowledgement(std::string message);
    static TolvanReply refused(std::string message);
    // A list reply: the encoded JSON value as the payload.
    static TolvanReply list(const nlohmann::json& value);
};

} // namespace tolvan
