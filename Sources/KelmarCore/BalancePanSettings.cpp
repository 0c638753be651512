#include "KelmarCore/BalancePanSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

BalancePanSettings::BalancePanSettings(double balance_, bool enabled_) noexcept
    : balance(std::fmax(std::fmin(balance_, 1.0), -1.0)), enabled(enabled_)
{
}

nlohmann::json BalancePanSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["balance"] = json::encode(balance);
    out["enabled"] = json::encode(enabled);
    return out;
}

BalancePanSettings BalancePanSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "balance settings");
    BalancePanSettings out;
    out.balance = json::required<double>(value, "balance");
    out.enabled = json::required<bool>(value, "enabled");
    return out;
}

BalancePanSettings BalancePanSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    try {
        return fromJSON(json::parse(document));
    } catch (...) {
        return center();
    }
}

} // namespace kelmar
