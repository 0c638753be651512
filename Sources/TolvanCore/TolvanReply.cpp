#include "TolvanCore/TolvanReply.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONTextWriter.hpp"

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

// The keys in the order a document keeps them (sorted).
std::string TolvanReply::toJSONText() const
{
    std::string text;
    json::JSONTextWriter out(text);
    out.beginObject();
    out.member("message", message);
    out.member("ok", ok);
    if (payload) out.member("payload", json::encode(*payload));
    if (status) {
        out.key("status");
        status->writeJSON(out);
    }
    out.optionalMember("warning", warning);
    out.endObject();
    return text;
}

} // namespace tolvan
