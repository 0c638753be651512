#include "TolvanCore/SmartLiveStatus.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

SmartLiveStatus SmartLiveStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "SmartLiveStatus");
    SmartLiveStatus out;
    out.followMeHeroID = json::optional<std::string>(value, "followMeHeroID");
    out.followMeHeroName = json::optional<std::string>(value, "followMeHeroName");
    out.loudnessGuardActive = json::required<bool>(value, "loudnessGuardActive");
    out.loudnessGuardOutputName = json::optional<std::string>(value, "loudnessGuardOutputName");
    out.autoDuckActive = json::required<bool>(value, "autoDuckActive");
    out.autoDuckMicNames = json::decodeArrayOf<std::string>(json::member(value, "autoDuckMicNames"), "autoDuckMicNames");
    out.autoDuckCount = json::required<std::int64_t>(value, "autoDuckCount");
    out.micFollowName = json::optional<std::string>(value, "micFollowName");
    return out;
}

Json SmartLiveStatus::toJSON() const
{
    Json out = Json::object();
    json::putOptional(out, "followMeHeroID", followMeHeroID);
    json::putOptional(out, "followMeHeroName", followMeHeroName);
    out["loudnessGuardActive"] = loudnessGuardActive;
    json::putOptional(out, "loudnessGuardOutputName", loudnessGuardOutputName);
    out["autoDuckActive"] = autoDuckActive;
    out["autoDuckMicNames"] = json::encodeArrayOf(autoDuckMicNames);
    out["autoDuckCount"] = autoDuckCount;
    json::putOptional(out, "micFollowName", micFollowName);
    return out;
}

} // namespace tolvan
