#include "TolvanCore/DeviceLiveStatus.hpp"

#include "Support/JSONCoding.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

namespace {

using Transport = DeviceLiveStatus::Transport;

constexpr std::array<std::pair<Transport, std::string_view>, 7> transportNames = {{
    {Transport::builtin, "builtin"},
    {Transport::usb, "usb"},
    {Transport::bluetooth, "bluetooth"},
    {Transport::airplay, "airplay"},
    {Transport::aggregate, "aggregate"},
    {Transport::virtual_, "virtual"},
    {Transport::other, "other"},
}};

} // namespace

std::string_view DeviceLiveStatus::rawValue(Transport transport)
{
    for (const auto& [value, raw] : transportNames)
        if (value == transport) return raw;
    return "other";
}

std::optional<DeviceLiveStatus::Transport> DeviceLiveStatus::transportFromRawValue(std::string_view raw)
{
    for (const auto& [value, name] : transportNames)
        if (name == raw) return value;
    return std::nullopt;
}

DeviceLiveStatus DeviceLiveStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "DeviceLiveStatus");
    DeviceLiveStatus out;
    out.id = json::required<std::string>(value, "id");
    out.name = json::required<std::string>(value, "name");
    out.nickname = json::required<std::string>(value, "nickname");
    const auto raw = json::required<std::string>(value, "transport");
    const auto transport = transportFromRawValue(raw);
    if (!transport)
        throw json::DecodingError(fmt::format("\"transport\": cannot initialize Transport from invalid value \"{}\"", raw));
    out.transport = *transport;
    out.isInput = json::required<bool>(value, "isInput");
    out.isOutput = json::required<bool>(value, "isOutput");
    out.isDefaultOutput = json::required<bool>(value, "isDefaultOutput");
    out.isDefaultInput = json::required<bool>(value, "isDefaultInput");
    out.volume = json::required<double>(value, "volume");
    out.muted = json::required<bool>(value, "muted");
    out.sampleRate = json::required<double>(value, "sampleRate");
    out.channels = json::required<std::int64_t>(value, "channels");
    out.level = json::required<float>(value, "level");
    out.batteryPercent = json::optional<std::int64_t>(value, "batteryPercent");
    out.codec = json::optional<std::string>(value, "codec");
    out.connectionQuality = json::optional<std::string>(value, "connectionQuality");
    out.hasVolume = json::required<bool>(value, "hasVolume");
    out.hidden = json::optional<bool>(value, "hidden");
    out.displayRank = json::optional<std::int64_t>(value, "displayRank");
    out.useCount = json::optional<std::int64_t>(value, "useCount");
    out.lastUsedAt = json::optional<double>(value, "lastUsedAt");
    return out;
}

Json DeviceLiveStatus::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["nickname"] = nickname;
    out["transport"] = std::string(rawValue(transport));
    out["isInput"] = isInput;
    out["isOutput"] = isOutput;
    out["isDefaultOutput"] = isDefaultOutput;
    out["isDefaultInput"] = isDefaultInput;
    out["volume"] = json::encode(volume);
    out["muted"] = muted;
    out["sampleRate"] = json::encode(sampleRate);
    out["channels"] = channels;
    out["level"] = json::encode(level);
    json::putOptional(out, "batteryPercent", batteryPercent);
    json::putOptional(out, "codec", codec);
    json::putOptional(out, "connectionQuality", connectionQuality);
    out["hasVolume"] = hasVolume;
    json::putOptional(out, "hidden", hidden);
    json::putOptional(out, "displayRank", displayRank);
    json::putOptional(out, "useCount", useCount);
    json::putOptional(out, "lastUsedAt", lastUsedAt);
    return out;
}

} // namespace tolvan
