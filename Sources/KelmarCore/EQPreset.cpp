#include "KelmarCore/EQPreset.hpp"

#include "Support/JSONCoding.hpp"

namespace kelmar {

nlohmann::json EQPreset::toJSON() const
{
    json::Json out = json::Json::object();
    out["id"] = id;
    out["name"] = name;
    out["icon"] = icon;
    out["settings"] = settings.toJSON();
    out["builtin"] = builtin;
    return out;
}

EQPreset EQPreset::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "EQPreset");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "icon"),
        json::requiredWith(value, "settings", EQ10Settings::fromJSON),
        json::required<bool>(value, "builtin"),
    };
}

} // namespace kelmar
