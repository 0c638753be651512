#include "KelmarCore/LevelerSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

LevelerSettings::LevelerSettings(double amount_, bool enabled_) noexcept : enabled(enabled_)
{
    const double limited = std::fmin(amount_, 1.0);
    amount = limited >= 0.0 ? limited : 0.0;
}

nlohmann::json LevelerSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["amount"] = json::encode(amount);
    out["enabled"] = json::encode(enabled);
    return out;
}

LevelerSettings LevelerSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "leveller settings");
    LevelerSettings out;
    out.amount = json::required<double>(value, "amount");
    out.enabled = json::required<bool>(value, "enabled");
    return out;
}

LevelerSettings LevelerSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    try {
        return fromJSON(json::parse(document));
    } catch (...) {
        return off();
    }
}

} // namespace kelmar
