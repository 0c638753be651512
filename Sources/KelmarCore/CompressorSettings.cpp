#include "KelmarCore/CompressorSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace kelmar {

CompressorSettings::CompressorSettings(double amount_, CompressorVoicing voicing_, bool enabled_) noexcept
    : voicing(voicing_), enabled(enabled_)
{
    const double limited = std::fmin(amount_, 1.0);
    amount = limited >= 0.0 ? limited : 0.0;
}

nlohmann::json CompressorSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["amount"] = json::encode(amount);
    out["voicing"] = std::string(rawValue(voicing));
    out["enabled"] = json::encode(enabled);
    return out;
}

CompressorSettings CompressorSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "compressor settings");
    CompressorSettings out;
    out.amount = json::required<double>(value, "amount");
    const auto voicingText = json::required<std::string>(value, "voicing");
    const auto voicing = compressorVoicingFromRawValue(voicingText);
    if (!voicing) throw json::DecodingError(
            fmt::format("\"voicing\": cannot initialize CompressorVoicing from invalid value \"{}\"", voicingText));
    out.voicing = *voicing;
    out.enabled = json::required<bool>(value, "enabled");
    return out;
}

CompressorSettings CompressorSettings::decodeOrDisabled(std::span<const std::uint8_t> document) noexcept
{
    return json::decodeOr(document, off());
}

} // namespace kelmar
