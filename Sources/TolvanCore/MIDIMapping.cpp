#include "TolvanCore/MIDIMapping.hpp"

#include "TolvanCore/CaseCoding.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <array>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

namespace {

// In the order of the variant's alternatives.
constexpr std::array<std::string_view, 6> targetNames = {
    "appVolume", "appMute", "deviceVolume", "outputVolume", "configLoad", "stageMode",
};

} // namespace

MIDIMapping::MIDIMapping(std::string id, std::int64_t channel, std::int64_t cc, Target target)
    : id(std::move(id)),
      channel(std::max<std::int64_t>(0, std::min<std::int64_t>(channel, 16))),
      cc(std::max<std::int64_t>(0, std::min<std::int64_t>(cc, 127))),
      target(std::move(target))
{
}

MIDIMapping::Target MIDIMapping::targetFromJSON(const Json& value)
{
    const auto found = CaseCoding::read(value, targetNames, "target");
    const Json& body = found.body;
    switch (found.index) {
    case 0: return AppVolume{json::required<std::string>(body, "bundleID")};
    case 1: return AppMute{json::required<std::string>(body, "bundleID")};
    case 2: return DeviceVolume{json::required<std::string>(body, "uid")};
    case 3: return OutputVolume{};
    case 4: return ConfigLoad{json::required<std::string>(body, "name")};
    default: return StageMode{};
    }
}

Json MIDIMapping::targetToJSON(const Target& target)
{
    const auto name = targetNames[target.index()];
    return std::visit(
        [&](const auto& value) -> Json {
            using T = std::decay_t<decltype(value)>;
            Json body = Json::object();
            if constexpr (std::is_same_v<T, AppVolume> || std::is_same_v<T, AppMute>) body["bundleID"] = value.bundleID;
            else if constexpr (std::is_same_v<T, DeviceVolume>) body["uid"] = value.uid;
            else if constexpr (std::is_same_v<T, ConfigLoad>) body["name"] = value.name;
            return CaseCoding::write(name, std::move(body));
        },
        target);
}

MIDIMapping MIDIMapping::fromJSON(const Json& value)
{
    json::requireObject(value, "MIDIMapping");
    MIDIMapping out;
    out.id = json::required<std::string>(value, "id");
    out.channel = json::required<std::int64_t>(value, "channel");
    out.cc = json::required<std::int64_t>(value, "cc");
    out.target = json::requiredWith(value, "target", targetFromJSON);
    return out;
}

Json MIDIMapping::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["channel"] = channel;
    out["cc"] = cc;
    out["target"] = targetToJSON(target);
    return out;
}

} // namespace tolvan
