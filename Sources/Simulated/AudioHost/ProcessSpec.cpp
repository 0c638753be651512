#include "Simulated/AudioHost/ProcessSpec.hpp"

#include "Support/JSONCoding.hpp"

namespace platform::audio {

namespace json = kelmar::json;

ProcessSpec ProcessSpec::fromJSON(const nlohmann::json& in)
{
    json::requireObject(in, "process");
    ProcessSpec p;
    p.pid = json::optional<std::int32_t>(in, "pid").value_or(0);
    p.bundleID = json::optional<std::string>(in, "bundleID");
    p.responsiblePID = json::optional<std::int32_t>(in, "responsiblePID");
    p.parentPID = json::optional<std::int32_t>(in, "parentPID");
    if (const auto* d = json::find(in, "devices"); d != nullptr && !d->is_null())
        p.deviceUIDs = json::decodeArrayOf<std::string>(*d, "devices");
    if (const auto* s = json::find(in, "signal"); s != nullptr && !s->is_null()) p.signal = ProcessSignal::fromJSON(*s);
    p.runningOutput = json::optional<bool>(in, "runningOutput").value_or(p.runningOutput);
    p.runningInput = json::optional<bool>(in, "runningInput").value_or(p.runningInput);
    return p;
}

} // namespace platform::audio
