#include "TolvanCore/DeviceSettings.hpp"

#include "TolvanCore/LenientReading.hpp"

#include <algorithm>
#include <limits>

namespace tolvan {

using namespace reading;

namespace {
double limitedMaxVolumePercent(double percent) { return limited(percent, 5.0, 100.0); }
} // namespace

DeviceSettings::DeviceSettings(std::string id, std::string nickname, std::string iconName, double maxVolumePercent,
                               bool forceSoftwareVolume, bool hidden, bool processingEnabled,
                               std::optional<std::int64_t> preferredRank, std::optional<std::int64_t> displayRank,
                               std::int64_t useCount, std::optional<double> lastUsedAt)
    : id(std::move(id))
    , nickname(std::move(nickname))
    , iconName(std::move(iconName))
    , maxVolumePercent(limitedMaxVolumePercent(maxVolumePercent))
    , forceSoftwareVolume(forceSoftwareVolume)
    , hidden(hidden)
    , processingEnabled(processingEnabled)
    , preferredRank(preferredRank)
    , displayRank(displayRank)
    , useCount(std::max<std::int64_t>(useCount, 0))
    , lastUsedAt(lastUsedAt)
{
}

void DeviceSettings::recordUse(double at)
{
    if (useCount < std::numeric_limits<std::int64_t>::max()) ++useCount;
    lastUsedAt = at;
}

DeviceSettings DeviceSettings::fromJSON(const Json& value)
{
    const Json& obj = record(value, "DeviceSettings");
    return DeviceSettings(identity(obj, "id"),
                          field<std::string>(obj, "nickname", ""),
                          field<std::string>(obj, "iconName", ""),
                          field(obj, "maxVolumePercent", 100.0),
                          field(obj, "forceSoftwareVolume", false),
                          field(obj, "hidden", false),
                          field(obj, "processingEnabled", true),
                          optionalField<std::int64_t>(obj, "preferredRank"),
                          optionalField<std::int64_t>(obj, "displayRank"),
                          field<std::int64_t>(obj, "useCount", 0),
                          optionalField<double>(obj, "lastUsedAt"));
}

Json DeviceSettings::toJSON() const
{
    using kelmar::json::encode;
    using kelmar::json::putOptional;
    Json out = Json::object();
    out["id"] = id;
    out["nickname"] = nickname;
    out["iconName"] = iconName;
    out["maxVolumePercent"] = encode(maxVolumePercent);
    out["forceSoftwareVolume"] = forceSoftwareVolume;
    out["hidden"] = hidden;
    out["processingEnabled"] = processingEnabled;
    putOptional(out, "preferredRank", preferredRank);
    putOptional(out, "displayRank", displayRank);
    out["useCount"] = useCount;
    putOptional(out, "lastUsedAt", lastUsedAt);
    return out;
}

} // namespace tolvan
