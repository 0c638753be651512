#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONLines.hpp"

namespace tolvan {

namespace json = kelmar::json;

TapWorkerEnvelope TapWorkerEnvelope::makeState(TapWorkerState state)
{
    return TapWorkerEnvelope{std::string(stateAction), std::move(state), std::nullopt};
}

TapWorkerEnvelope TapWorkerEnvelope::makeStop() {
    return TapWorkerEnvelope{std::string(stopAction), std::nullopt, std::nullopt};
}

TapWorkerEnvelope TapWorkerEnvelope::makeLetGo() {
    return TapWorkerEnvelope{std::string(letGoAction), std::nullopt, std::nullopt};
}

TapWorkerEnvelope TapWorkerEnvelope::makeRetire() {
    return TapWorkerEnvelope{std::string(retireAction), std::nullopt, std::nullopt};
}

TapWorkerEnvelope TapWorkerEnvelope::makeAssign(std::vector<std::string> arguments)
{
    return TapWorkerEnvelope{std::string(assignAction), std::nullopt, std::nullopt, std::move(arguments)};
}

TapWorkerEnvelope TapWorkerEnvelope::makeChange(nlohmann::json change)
{
    TapWorkerEnvelope envelope{std::string(changeAction), std::nullopt, std::nullopt};
    envelope.change = std::move(change);
    return envelope;
}

namespace {

bool holdsNull(const json::Json& value)
{
    if (value.is_null()) return true;
    if (value.is_object())
        for (const auto& member : value) if (holdsNull(member)) return true;
    if (value.is_array())
        for (const auto& element : value) if (holdsNull(element)) return true;
    return false;
}

// Objects on both sides are compared member by member; anything else that
// differs is given whole.
bool patchInto(json::Json& patch, const json::Json& from, const json::Json& to)
{
    for (auto it = from.begin(); it != from.end(); ++it)
        if (!to.contains(it.key())) patch[it.key()] = nullptr;
    for (auto it = to.begin(); it != to.end(); ++it) {
        const auto old = from.find(it.key());
        if (old != from.end() && *old == it.value()) continue;
        if (holdsNull(it.value())) return false;
        if (old != from.end() && old->is_object() && it.value().is_object()) {
            json::Json inner = json::Json::object();
            if (!patchInto(inner, *old, it.value())) return false;
            patch[it.key()] = std::move(inner);
        } else {
            patch[it.key()] = it.value();
        }
    }
    return true;
}

} // namespace

std::optional<nlohmann::json> TapWorkerEnvelope::changeBetween(const nlohmann::json& from, const nlohmann::json& to)
{
    if (!from.is_object() || !to.is_object()) return std::nullopt;
    json::Json patch = json::Json::object();
    if (!patchInto(patch, from, to)) return std::nullopt;
    return patch;
}

nlohmann::json TapWorkerEnvelope::toJSON() const
{
    json::Json out = json::Json::object();
    out["action"] = action;
    json::putOptionalWith(out, "state", state, [](const TapWorkerState& s) { return s.toJSON(); });
    json::putOptional(out, "sequence", sequence);
    json::putOptionalWith(out, "arguments", arguments, [](const auto& a) { return json::encodeArrayOf(a); });
    if (change) out["change"] = *change;
    return out;
}

TapWorkerEnvelope TapWorkerEnvelope::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "TapWorkerEnvelope");
    TapWorkerEnvelope envelope;
    envelope.action = json::required<std::string>(value, "action");
    envelope.state = json::optionalWith(value, "state", [](const json::Json& s) { return TapWorkerState::fromJSON(s); });
    envelope.sequence = json::optional<std::int64_t>(value, "sequence");
    envelope.arguments = json::optionalWith(
        value, "arguments", [](const json::Json& a) { return json::decodeArrayOf<std::string>(a, "arguments"); });
    if (const json::Json* change = json::find(value, "change"); change != nullptr && !change->is_null())
        envelope.change = json::requireObject(*change, "change");
    return envelope;
}

std::optional<std::string> TapWorkerEnvelope::encodedLine() const { return json::encodeLine(*this); }

std::optional<TapWorkerEnvelope> TapWorkerEnvelope::decodeLine(std::string_view line) { return json::decodeLine<TapWorkerEnvelope>(line); }

} // namespace tolvan
