#include "TolvanCore/AudioOnset.hpp"

#include "Support/JSONCoding.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

namespace {

using Kind = AudioOnset::Kind;

constexpr std::array<std::pair<Kind, std::string_view>, 3> kindNames = {{
    {Kind::app, "app"},
    {Kind::alert, "alert"},
    {Kind::output, "output"},
}};

} // namespace

std::string_view AudioOnset::rawValue(Kind kind)
{
    for (const auto& [value, raw] : kindNames)
        if (value == kind) return raw;
    return "app";
}

std::optional<AudioOnset::Kind> AudioOnset::kindFromRawValue(std::string_view raw)
{
    for (const auto& [value, name] : kindNames)
        if (name == raw) return value;
    return std::nullopt;
}

AudioOnset AudioOnset::fromJSON(const Json& value)
{
    json::requireObject(value, "AudioOnset");
    AudioOnset out;
    out.id = json::required<std::string>(value, "id");
    out.startedAt = json::required<double>(value, "startedAt");
    if (const auto raw = json::optional<std::string>(value, "kind")) {
        out.kind = kindFromRawValue(*raw);
        if (!out.kind)
            throw json::DecodingError(fmt::format("\"kind\": cannot initialize Kind from invalid value \"{}\"", *raw));
    }
    out.frontmostAppID = json::optional<std::string>(value, "frontmostAppID");
    out.label = json::optional<std::string>(value, "label");
    return out;
}

Json AudioOnset::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["startedAt"] = json::encode(startedAt);
    if (kind) out["kind"] = std::string(rawValue(*kind));
    json::putOptional(out, "frontmostAppID", frontmostAppID);
    json::putOptional(out, "label", label);
    return out;
}

} // namespace tolvan
