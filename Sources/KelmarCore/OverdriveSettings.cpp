#include "KelmarCore/OverdriveSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

OverdriveSettings::OverdriveSettings(double value) noexcept
    : multiplier(std::fmax(std::fmin(value, 4.0), 1.0))
{
}

nlohmann::json OverdriveSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["multiplier"] = json::encode(multiplier);
    return out;
}

OverdriveSettings OverdriveSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "overdrive");
    OverdriveSettings out;
    out.multiplier = json::required<double>(value, "multiplier");
    return out;
}

} // namespace kelmar
