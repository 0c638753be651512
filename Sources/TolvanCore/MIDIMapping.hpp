#pragma once

// One MIDI 1.0 control-change controller, on one channel or on all of them,
// bound to one mixer target. The same JSON form travels on the control socket
// and fills the mappings file (a JSON array of these records).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace tolvan {

struct MIDIMapping {
    // What a controller drives; one case with its values.
    struct AppVolume {
        std::string bundleID;
        bool operator==(const AppVolume&) const = default;
    };
    struct AppMute {
        std::string bundleID;
        bool operator==(const AppMute&) const = default;
    };
    struct DeviceVolume {
        std::string uid;
        bool operator==(const DeviceVolume&) const = default;
    };
    struct OutputVolume {
        bool operator==(const OutputVolume&) const = default;
    };
    struct ConfigLoad {
        std::string name;
        bool operator==(const ConfigLoad&) const = default;
    };
    struct StageMode {
        bool operator==(const StageMode&) const = default;
    };
    using Target = std::variant<AppVolume, AppMute, DeviceVolume, OutputVolume, ConfigLoad, StageMode>;

    std::string id;
    // 0 matches every channel; 1 to 16 match that channel only.
    std::int64_t channel = 0;
    // Controller number, 0 to 127.
    std::int64_t cc = 0;
    Target target = OutputVolume{};

    MIDIMapping() = default;
    // Brings `channel` into 0...16 and `cc` into 0...127. Reading from JSON
    // does not clamp: a record keeps the numbers it carries.
    MIDIMapping(std::string id, std::int64_t channel, std::int64_t cc, Target target);

    bool operator==(const MIDIMapping&) const = default;

    // All four keys are required; a missing key or a wrong type fails the
    // whole record (kelmar::json::DecodingError).
    static MIDIMapping fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    static Target targetFromJSON(const nlohmann::json& value);
    static nlohmann::json targetToJSON(const Target& target);
};

} // namespace tolvan
