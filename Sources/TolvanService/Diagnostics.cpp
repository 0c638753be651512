#include "TolvanService/Diagnostics.hpp"

#include "Support/JSONCoding.hpp"

#include <sys/utsname.h>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

Diagnostics Diagnostics::fromJSON(const Json& value)
{
    json::requireObject(value, "Diagnostics");
    Diagnostics out;
    out.version = json::required<std::string>(value, "version");
    out.timestamp = json::required<double>(value, "timestamp");
    out.status = TolvanStatus::fromJSON(json::member(value, "status"));
    out.config = TolvanConfig::fromJSON(json::member(value, "config"));
    out.healthLog = json::decodeArray(json::member(value, "healthLog"), "healthLog",
                                      [](const Json& e) { return HealthEvent::fromJSON(e); });
    out.auCount = json::required<std::int64_t>(value, "auCount");
    out.os = json::required<std::string>(value, "os");
    return out;
}

Json Diagnostics::toJSON() const
{
    Json out = Json::object();
    out["version"] = version;
    out["timestamp"] = json::encode(timestamp);
    out["status"] = status.toJSON();
    out["config"] = config.toJSON();
    Json log = Json::array();
    for (const auto& event : healthLog) log.push_back(event.toJSON());
    out["healthLog"] = std::move(log);
    out["auCount"] = auCount;
    out["os"] = os;
    return out;
}

std::string operatingSystemVersionString()
{
    struct utsname name {};
    if (::uname(&name) != 0) return "unknown";
    return std::string(name.sysname) + " " + name.release + " (" + name.version + ")";
}

} // namespace tolvan
