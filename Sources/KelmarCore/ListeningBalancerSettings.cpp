#include "KelmarCore/ListeningBalancerSettings.hpp"

#include "KelmarCore/SettingLimits.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

ListeningBalancerSettings::ListeningBalancerSettings(bool isEnabled, double target, double strength)
    : enabled(isEnabled)
    , targetDBFS(limited(target, -32.0, -12.0, -20.0))
    , strengthPercent(limited(strength, 0.0, 100.0, 50.0))
{
}

nlohmann::json ListeningBalancerSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["enabled"] = enabled;
    out["targetDBFS"] = json::encode(targetDBFS);
    out["strengthPercent"] = json::encode(strengthPercent);
    return out;
}

ListeningBalancerSettings ListeningBalancerSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ListeningBalancerSettings");
    return ListeningBalancerSettings(json::lenient<bool>(value, "enabled", false),
        json::lenient<double>(value, "targetDBFS", -20.0), json::lenient<double>(value, "strengthPercent", 50.0));
}

} // namespace kelmar
