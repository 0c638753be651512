#include "KelmarCore/KelmarConfig.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kelmar {
namespace {

using json::Json;

// A key with a default: missing or null gives the default, a value of the
// wrong type still fails.
template <class T>
T defaulted(const Json& obj, std::string_view key, T fallback)
{
    if (auto value = json::optional<T>(obj, key)) return std::move(*value);
    return fallback;
}

SourceKind readKind(const Json& obj, std::string_view key)
{
    const auto text = json::required<std::string>(obj, key);
    if (auto kind = sourceKindFromRawValue(text)) return *kind;
    throw json::DecodingError(fmt::format("\"{}\": cannot initialize SourceKind from invalid value \"{}\"", key, text));
}

} // namespace

std::string_view rawValue(SourceKind kind)
{
    switch (kind) {
    case SourceKind::application: return "application";
    case SourceKind::hardware: return "hardware";
    case SourceKind::passThru: return "passThru";
    case SourceKind::systemMix: return "systemMix";
    case SourceKind::hidden: return "hidden";
    }
    return "application";
}

std::optional<SourceKind> sourceKindFromRawValue(std::string_view text)
{
    for (const auto kind : allSourceKinds)
        if (rawValue(kind) == text) return kind;
    return std::nullopt;
}

// ---- EQSettings ------------------------------------------------------------

Json EQSettings::toJSON() const
{
    Json out = Json::object();
    out["highpassHz"] = json::encode(highpassHz);
    out["lowDB"] = json::encode(lowDB);
    out["midDB"] = json::encode(midDB);
    out["highDB"] = json::encode(highDB);
    return out;
}

EQSettings EQSettings::fromJSON(const Json& value)
{
    json::requireObject(value, "EQSettings");
    return {
        json::required<double>(value, "highpassHz"),
        json::required<double>(value, "lowDB"),
        json::required<double>(value, "midDB"),
        json::required<double>(value, "highDB"),
    };
}

// ---- Source ----------------------------------------------------------------

Json Source::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["kind"] = std::string(rawValue(kind));
    out["binding"] = binding;
    out["muteWhenCapturing"] = muteWhenCapturing;
    out["gainDB"] = json::encode(gainDB);
    out["manualTrimMS"] = json::encode(manualTrimMS);
    out["enabled"] = enabled;
    out["eq"] = eq.toJSON();
    out["inputChannelOffset"] = inputChannelOffset;
    out["inputMono"] = inputMono;
    return out;
}

Source Source::fromJSON(const Json& value)
{
    json::requireObject(value, "Source");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        readKind(value, "kind"),
        json::required<std::string>(value, "binding"),
        defaulted<bool>(value, "muteWhenCapturing", false),
        defaulted<double>(value, "gainDB", 0.0),
        defaulted<double>(value, "manualTrimMS", 0.0),
        defaulted<bool>(value, "enabled", true),
        json::optionalWith(value, "eq", EQSettings::fromJSON).value_or(EQSettings::flat()),
        defaulted<std::int64_t>(value, "inputChannelOffset", 0),
        defaulted<bool>(value, "inputMono", false),
    };
}

// ---- Wire ------------------------------------------------------------------

Json Wire::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["sourceID"] = sourceID;
    out["sourceChannel"] = sourceChannel;
    out["outputChannel"] = outputChannel;
    return out;
}

Wire Wire::fromJSON(const Json& value)
{
    json::requireObject(value, "Wire");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "sourceID"),
        json::required<std::int64_t>(value, "sourceChannel"),
        json::required<std::int64_t>(value, "outputChannel"),
    };
}

// ---- Monitor ---------------------------------------------------------------

bool Monitor::carries(std::int64_t channelPair) const
{
    if (channels.empty()) return true;
    const bool hasNext = channelPair < std::numeric_limits<std::int64_t>::max();
    return std::any_of(channels.begin(), channels.end(), [&](std::int64_t c) {
        return c == channelPair || (hasNext && c == channelPair + 1);
    });
}

Json Monitor::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["outputUID"] = outputUID;
    out["channels"] = json::encodeArrayOf(channels);
    out["gainDB"] = json::encode(gainDB);
    out["enabled"] = enabled;
    return out;
}

Monitor Monitor::fromJSON(const Json& value)
{
    json::requireObject(value, "Monitor");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<std::string>(value, "outputUID"),
        json::decodeArrayOf<std::int64_t>(json::member(value, "channels"), "channels"),
        json::required<double>(value, "gainDB"),
        json::required<bool>(value, "enabled"),
    };
}

// ---- Device ----------------------------------------------------------------

void Device::autoWire(const Source& source, std::int64_t channels)
{
    // Channels at or above channelCount are skipped, so stop there rather
    // than walk a count that may be as large as the integer allows.
    const std::int64_t end = std::min(channels, channelCount);
    for (std::int64_t i = 0; i < end; ++i) wires.push_back(Wire{UUID::make(), source.id, i, i});
}

std::int64_t Device::channelPair(std::string_view sourceID) const
{
    std::optional<std::int64_t> lowest;
    for (const auto& wire : wires) {
        if (wire.sourceID != sourceID) continue;
        if (!lowest || wire.outputChannel < *lowest) lowest = wire.outputChannel;
    }
    const std::int64_t m = lowest.value_or(0);
    // Toward zero to an even channel: 5 gives 4, -3 gives -2.
    const std::int64_t p = m / 2 * 2;
    // channelCount - 2 cannot overflow for any count a reader accepts but the
    // most negative; treat that as a device without channels.
    const std::int64_t top =
        channelCount < std::numeric_limits<std::int64_t>::min() + 2 ? 0 : std::max<std::int64_t>(0, channelCount - 2);
    return std::max<std::int64_t>(0, std::min(top, p));
}

Json Device::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["name"] = name;
    out["channelCount"] = channelCount;
    out["sampleRate"] = json::encode(sampleRate);
    out["enabled"] = enabled;
    out["masterGainDB"] = json::encode(masterGainDB);
    out["muted"] = muted;
    out["sources"] = json::encodeArray(sources, [](const Source& s) { return s.toJSON(); });
    out["wires"] = json::encodeArray(wires, [](const Wire& w) { return w.toJSON(); });
    out["monitors"] = json::encodeArray(monitors, [](const Monitor& m) { return m.toJSON(); });
    out["outputUID"] = outputUID;
    return out;
}

Device Device::fromJSON(const Json& value)
{
    json::requireObject(value, "Device");
    return {
        json::required<std::string>(value, "id"),
        json::required<std::string>(value, "name"),
        json::required<std::int64_t>(value, "channelCount"),
        json::required<double>(value, "sampleRate"),
        json::required<bool>(value, "enabled"),
        json::required<double>(value, "masterGainDB"),
        json::required<bool>(value, "muted"),
        json::decodeArray(json::member(value, "sources"), "sources", Source::fromJSON),
        json::decodeArray(json::member(value, "wires"), "wires", Wire::fromJSON),
        json::decodeArray(json::member(value, "monitors"), "monitors", Monitor::fromJSON),
        defaulted<std::string>(value, "outputUID", ""),
    };
}

// ---- KelmarConfig ----------------------------------------------------------

Json KelmarConfig::toJSON() const
{
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["devices"] = json::encodeArray(devices, [](const Device& d) { return d.toJSON(); });
    out["silenceOnQuit"] = silenceOnQuit;
    out["buffered"] = buffered;
    out["theme"] = theme;
    return out;
}

KelmarConfig KelmarConfig::fromJSON(const Json& value)
{
    json::requireObject(value, "KelmarConfig");
    return {
        json::required<std::int64_t>(value, "schemaVersion"),
        json::decodeArray(json::member(value, "devices"), "devices", Device::fromJSON),
        json::required<bool>(value, "silenceOnQuit"),
        json::required<std::int64_t>(value, "buffered"),
        json::required<std::string>(value, "theme"),
    };
}

} // namespace kelmar
