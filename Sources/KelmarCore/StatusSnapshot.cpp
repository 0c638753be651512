#include "KelmarCore/StatusSnapshot.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

namespace kelmar {
namespace {

using json::Json;

HealthState readHealth(const Json& obj)
{
    const auto text = json::required<std::string>(obj, "health");
    if (auto state = healthStateFromRawValue(text)) return *state;
    throw json::DecodingError(fmt::format("\"health\": cannot initialize HealthState from invalid value \"{}\"", text));
}

AlignmentState readAlignment(const Json& obj)
{
    const auto text = json::required<std::string>(obj, "alignment");
    if (auto state = alignmentStateFromRawValue(text)) return *state;
    throw json::DecodingError(
        fmt::format("\"alignment\": cannot initialize AlignmentState from invalid value \"{}\"", text));
}

} // namespace

Json SourceStatus::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["level"] = json::encode(level);
    out["muted"] = muted;
    out["health"] = std::string(rawValue(health));
    out["alignment"] = std::string(rawValue(alignment));
    out["measuredLatencyMS"] = json::encode(measuredLatencyMS);
    out["appliedDelayMS"] = json::encode(appliedDelayMS);
    return out;
}

SourceStatus SourceStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "SourceStatus");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<float>(value, "level"),
        json::required<bool>(value, "muted"),
        readHealth(value),
        readAlignment(value),
        json::required<double>(value, "measuredLatencyMS"),
        json::required<double>(value, "appliedDelayMS"),
    };
}

Json DeviceStatus::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["enabled"] = enabled;
    out["muted"] = muted;
    out["level"] = json::encode(level);
    out["health"] = std::string(rawValue(health));
    out["alignment"] = std::string(rawValue(alignment));
    out["sources"] = json::encodeArray(sources, [](const SourceStatus& s) { return s.toJSON(); });
    return out;
}

DeviceStatus DeviceStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "DeviceStatus");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<bool>(value, "enabled"),
        json::required<bool>(value, "muted"),
        json::required<float>(value, "level"),
        readHealth(value),
        readAlignment(value),
        json::decodeArray(json::member(value, "sources"), "sources", SourceStatus::fromJSON),
    };
}

Json StatusSnapshot::toJSON() const
{
    Json out = Json::object();
    out["panicEngaged"] = panicEngaged;
    out["performanceLock"] = performanceLock;
    out["anyMonitorActive"] = anyMonitorActive;
    out["endToEndLatencyMS"] = json::encode(endToEndLatencyMS);
    out["monitorLatencyMS"] = json::encode(monitorLatencyMS);
    out["sampleRate"] = json::encode(sampleRate);
    out["bufferFrames"] = bufferFrames;
    out["cpuPercent"] = json::encode(cpuPercent);
    out["devices"] = json::encodeArray(devices, [](const DeviceStatus& d) { return d.toJSON(); });
    return out;
}

StatusSnapshot StatusSnapshot::fromJSON(const Json& value)
{
    json::requireObject(value, "StatusSnapshot");
    return {
        json::required<bool>(value, "panicEngaged"),
        json::required<bool>(value, "performanceLock"),
        json::required<bool>(value, "anyMonitorActive"),
        json::required<double>(value, "endToEndLatencyMS"),
        json::required<double>(value, "monitorLatencyMS"),
        json::required<double>(value, "sampleRate"),
        json::required<std::int64_t>(value, "bufferFrames"),
        json::required<double>(value, "cpuPercent"),
        json::decodeArray(json::member(value, "devices"), "devices", DeviceStatus::fromJSON),
    };
}

} // namespace kelmar
