#pragma once

// A saved scene: a named snapshot of the mixer with the devices and output
// volume that were in use when it was saved. Stored as one rig file.

#include "TolvanCore/RigFile.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace tolvan {

struct QuickConfig {
    std::string name; // as the user gave it; the file name derives from it
    std::string iconName;
    std::string shortcutKey;
    double savedAt = 0; // seconds since 1970
    RigFile rig;
    std::optional<std::string> outputDeviceUID;
    std::optional<std::string> outputDeviceName;
    std::optional<double> outputVolume;
    std::optional<std::string> inputDeviceUID;
    std::optional<std::string> inputDeviceName;

    // Strict: the five keys "name", "iconName", "shortcutKey", "savedAt" and
    // "rig" are required with their types; optional keys that are missing
    // or null read as none, of another type fail the scene.
    static QuickConfig fromJSON(const nlohmann::json& value);
    // Absent optional fields are left out.
    nlohmann::json toJSON() const;

    bool operator==(const QuickConfig&) const = default;
};

} // namespace tolvan
