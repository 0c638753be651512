#include "KelmarCore/NoiseSuppressorSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

NoiseSuppressorSettings::NoiseSuppressorSettings(double amount_, bool enabled_) noexcept : enabled(enabled_)
{
    const double limited = std::fmin(amount_, 1.0);
    amount = limited >= 0.0 ? limited : 0.0;
}

nlohmann::json NoiseSuppressorSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["amount"] = json::encode(amount);
    out["enabled"] = json::encode(enabled);
    return out;
}

NoiseSuppressorSettings NoiseSuppressorSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "noise suppressor settings");
    NoiseSuppressorSettings out;
    out.amount = json::required<double>(value, "amount");
    out.enabled = json::required<bool>(value, "enabled");
    return out;
}

NoiseSuppressorSettings NoiseSuppressorSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    try {
        return fromJSON(json::parse(document));
    } catch (...) {
        return off();
    }
}

} // namespace kelmar
