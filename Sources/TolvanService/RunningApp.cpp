#include "TolvanService/RunningApp.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

RunningApp RunningApp::fromJSON(const Json& value)
{
    json::requireObject(value, "RunningApp");
    RunningApp out;
    out.bundleID = json::required<std::string>(value, "bundleID");
    out.pid = json::required<std::int64_t>(value, "pid");
    out.isRunning = json::required<bool>(value, "isRunning");
    out.secondsSinceAudio = json::optional<double>(value, "secondsSinceAudio");
    return out;
}

Json RunningApp::toJSON() const
{
    Json out = Json::object();
    out["bundleID"] = bundleID;
    out["pid"] = pid;
    out["isRunning"] = isRunning;
    if (secondsSinceAudio) out["secondsSinceAudio"] = json::encode(*secondsSinceAudio);
    return out;
}

} // namespace tolvan
