#include "KelmarCore/BalancePanSettings.hpp"

#include "KelmarCore/AmountSettings.hpp"
#include "Support/JSONCoding.hpp"

#include <cmath>

namespace kelmar {

BalancePanSettings::BalancePanSettings(double balance_, bool enabled_) noexcept
    : balance(std::fmax(std::fmin(balance_, 1.0), -1.0)), enabled(enabled_)
{
}

nlohmann::json BalancePanSettings::toJSON() const { return SwitchedNumber{balance, enabled}.toJSON("balance"); }

BalancePanSettings BalancePanSettings::fromJSON(const nlohmann::json& value)
{
    const SwitchedNumber read = SwitchedNumber::read(value, "balance", "balance settings");
    BalancePanSettings out;
    out.balance = read.number;
    out.enabled = read.enabled;
    return out;
}

BalancePanSettings BalancePanSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    return json::decodeOr(document, center());
}

} // namespace kelmar
