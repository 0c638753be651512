#include "KelmarCore/EffectSlot.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

namespace kelmar {

nlohmann::json EffectSlot::toJSON() const
{
    json::Json out = json::Json::object();
    out["id"] = id;
    out["kind"] = std::string(rawValue(kind));
    out["nickname"] = nickname;
    out["bypassed"] = bypassed;
    out["settingsJSON"] = json::encode(settingsJSON);
    json::putOptionalWith(out, "auComponent", auComponent, [](const AUComponentKey& k) { return k.toJSON(); });
    json::putOptional(out, "audioUnitPreset", audioUnitPreset);
    return out;
}

EffectSlot EffectSlot::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "EffectSlot");
    const auto kindText = json::required<std::string>(value, "kind");
    const auto kind = effectKindFromRawValue(kindText);
    if (!kind) throw json::DecodingError(fmt::format("\"kind\": unknown effect kind \"{}\"", kindText));
    return {
        json::required<std::string>(value, "id"),
        *kind,
        json::required<std::string>(value, "nickname"),
        json::required<bool>(value, "bypassed"),
        json::required<json::Bytes>(value, "settingsJSON"),
        json::optionalWith(value, "auComponent", AUComponentKey::fromJSON),
        json::optional<json::Bytes>(value, "audioUnitPreset"),
    };
}

} // namespace kelmar
