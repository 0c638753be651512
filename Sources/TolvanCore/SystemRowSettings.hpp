#pragma once

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "TolvanCore/InputMeteringMode.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace tolvan {

// Settings of the mixer's system output and input rows.
struct SystemRowSettings {
    std::string soundEffectsDeviceUID; // empty: alert sounds follow the default output
    bool soundEffectsFollowsOutput = false;
    InputMeteringMode inputMetering = InputMeteringMode::passive;
    kelmar::ChainSettings systemChain = kelmar::ChainSettings::empty();
    kelmar::LevelerSettings systemMagicBoost = kelmar::LevelerSettings::off();

    static SystemRowSettings defaults() { return {}; }

    // Any JSON object reads; each key falls back to the value of defaults().
    static SystemRowSettings fromJSON(const nlohmann::json& value);
    nlohmann::json toJSON() const;

    bool operator==(const SystemRowSettings&) const = default;
};

} // namespace tolvan
