#include "TolvanCore/HealthEvent.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

HealthEvent HealthEvent::fromJSON(const Json& value)
{
    json::requireObject(value, "HealthEvent");
    HealthEvent out;
    out.id = json::required<std::string>(value, "id");
    out.at = json::required<double>(value, "at");
    out.kind = json::required<std::string>(value, "kind");
    out.detail = json::required<std::string>(value, "detail");
    return out;
}

Json HealthEvent::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["at"] = json::encode(at);
    out["kind"] = kind;
    out["detail"] = detail;
    return out;
}

} // namespace tolvan
