#include "KelmarCore/ControlReply.hpp"

#include "Support/JSONCoding.hpp"

namespace kelmar {

nlohmann::json ControlReply::toJSON() const
{
    json::Json out = json::Json::object();
    out["ok"] = ok;
    out["message"] = message;
    json::putOptionalWith(out, "status", status, [](const StatusSnapshot& s) { return s.toJSON(); });
    return out;
}

ControlReply ControlReply::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ControlReply");
    return {
        json::required<bool>(value, "ok"),
        json::required<std::string>(value, "message"),
        json::optionalWith(value, "status", StatusSnapshot::fromJSON),
    };
}

} // namespace kelmar
