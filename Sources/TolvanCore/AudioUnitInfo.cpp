#include "TolvanCore/AudioUnitInfo.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

std::string AudioUnitInfo::identifier(const kelmar::AUComponentKey& key)
{
    return fmt::format("{}-{}-{}", key.type, key.subtype, key.manufacturer);
}

AudioUnitInfo AudioUnitInfo::fromJSON(const Json& value)
{
    json::requireObject(value, "AudioUnitInfo");
    AudioUnitInfo out;
    out.id = json::required<std::string>(value, "id");
    out.key = json::requiredWith(value, "key", kelmar::AUComponentKey::fromJSON);
    out.favorite = json::required<bool>(value, "favorite");
    out.lastScanAt = json::required<double>(value, "lastScanAt");
    return out;
}

Json AudioUnitInfo::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["key"] = key.toJSON();
    out["favorite"] = favorite;
    out["lastScanAt"] = json::encode(lastScanAt);
    return out;
}

} // namespace tolvan
