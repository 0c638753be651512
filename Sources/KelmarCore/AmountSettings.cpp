#include "KelmarCore/AmountSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

SwitchedNumber SwitchedNumber::read(const nlohmann::json& value, const char* key, const char* record)
{
    json::requireObject(value, record);
    return SwitchedNumber{json::required<double>(value, key), json::required<bool>(value, "enabled")};
}

nlohmann::json SwitchedNumber::toJSON(const char* key) const
{
    json::Json out = json::Json::object();
    out[key] = json::encode(number);
    out["enabled"] = json::encode(enabled);
    return out;
}

AmountSettings::AmountSettings(double amount_, bool enabled_) noexcept : enabled(enabled_)
{
    const double limited = std::fmin(amount_, 1.0);
    amount = limited >= 0.0 ? limited : 0.0;
}

nlohmann::json AmountSettings::toJSON() const { return SwitchedNumber{amount, enabled}.toJSON("amount"); }

AmountSettings AmountSettings::fromJSON(const nlohmann::json& value)
{
    const SwitchedNumber read = SwitchedNumber::read(value, "amount", "amount settings");
    AmountSettings out;
    out.amount = read.number;
    out.enabled = read.enabled;
    return out;
}

AmountSettings AmountSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    return json::decodeOr(document, off());
}

} // namespace kelmar
