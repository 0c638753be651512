#include "KelmarCore/AUComponentKey.hpp"

#include "Support/JSONCoding.hpp"

namespace kelmar {

nlohmann::json AUComponentKey::toJSON() const
{
    json::Json out = json::Json::object();
    out["type"] = json::encode(type);
    out["subtype"] = json::encode(subtype);
    out["manufacturer"] = json::encode(manufacturer);
    out["name"] = name;
    out["manufacturerName"] = manufacturerName;
    return out;
}

AUComponentKey AUComponentKey::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "auComponent");
    return {
        json::required<std::uint32_t>(value, "type"),
        json::required<std::uint32_t>(value, "subtype"),
        json::required<std::uint32_t>(value, "manufacturer"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "manufacturerName"),
    };
}

} // namespace kelmar

std::size_t std::hash<kelmar::AUComponentKey>::operator()(const kelmar::AUComponentKey& key) const noexcept
{
    // Combine in field order (boost::hash_combine's mixing).
    std::size_t seed = 0;
    const auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::uint32_t>{}(key.type));
    mix(std::hash<std::uint32_t>{}(key.subtype));
    mix(std::hash<std::uint32_t>{}(key.manufacturer));
    mix(std::hash<std::string>{}(key.name));
    mix(std::hash<std::string>{}(key.manufacturerName));
    return seed;
}
