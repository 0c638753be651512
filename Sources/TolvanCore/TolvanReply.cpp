#include "TolvanCore/TolvanReply.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

TolvanReply TolvanReply::fromJSON(const Json& value)
{
    json::requireObject(value, "TolvanReply");
    TolvanReply out;
    out.ok = json::required<bool>(value, "ok");
    out.message = json::required<std::string>(value, "message");
    out.status = json::optionalWith(value, "status", TolvanStatus::fromJSON);
    out.payload = json::optional<json::Bytes>(value, "payload");
    out.warning = json::optional<std::string>(value, "warning");
    return out;
}

Json TolvanReply::toJSON() const
{
    Json out = Json::object();
    out["ok"] = ok;
    out["message"] = message;
    json::putOptionalWith(out, "status", status, [](const TolvanStatus& s) { return s.toJSON(); });
    json::putOptional(out, "payload", payload);
    json::putOptional(out, "warning", warning);
    return out;
}

} // namespace tolvan
