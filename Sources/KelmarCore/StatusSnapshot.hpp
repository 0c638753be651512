#pragma once

// The status tree of the engine's own control protocol: the engine as a
// whole, each device and each of its sources. Every field is required on
// reading and always written.

#include "KelmarCore/AlignmentState.hpp"
#include "KelmarCore/HealthState.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace kelmar {

struct SourceStatus {
    std::string id;
    std::string name;
    float level;
    bool muted;
    HealthState health;
    AlignmentState alignment;
    double measuredLatencyMS;
    double appliedDelayMS;

    nlohmann::json toJSON() const;
    static SourceStatus fromJSON(const nlohmann::json& value);

    bool operator==(const SourceStatus&) const = default;
};

struct DeviceStatus {
    std::string id;
    std::string name;
    bool enabled;
    bool muted;
    float level;
    HealthState health;
    AlignmentState alignment;
    std::vector<SourceStatus> sources;

    nlohmann::json toJSON() const;
    static DeviceStatus fromJSON(const nlohmann::json& value);

    bool operator==(const DeviceStatus&) const = default;
};

struct StatusSnapshot {
    bool panicEngaged;
    bool performanceLock;
    bool anyMonitorActive;
    double endToEndLatencyMS;
    double monitorLatencyMS;
    double sampleRate;
    std::int64_t bufferFrames;
    double cpuPercent;
    std::vector<DeviceStatus> devices;

    nlohmann::json toJSON() const;
    static StatusSnapshot fromJSON(const nlohmann::json& value);

    bool operator==(const StatusSnapshot&) const = default;
};

} // namespace kelmar
