#include "TolvanService/TapWorkerEnvelope.hpp"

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

TapWorkerEnvelope TapWorkerEnvelope::makeRetire() {
    return TapWorkerEnvelope{std::string(retireAction), std::nullopt, std::nullopt};
}

TapWorkerEnvelope TapWorkerEnvelope::makeAssign(std::vector<std::string> arguments)
{
    return TapWorkerEnvelope{std::string(assignAction), std::nullopt, std::nullopt, std::move(arguments)};
}

nlohmann::json TapWorkerEnvelope::toJSON() const
{
    json::Json out = json::Json::object();
    out["action"] = action;
    json::putOptionalWith(out, "state", state, [](const TapWorkerState& s) { return s.toJSON(); });
    json::putOptional(out, "sequence", sequence);
    json::putOptionalWith(out, "arguments", arguments, [](const auto& a) { return json::encodeArrayOf(a); });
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
    return envelope;
}

std::optional<std::string> TapWorkerEnvelope::encodedLine() const { return json::encodeLine(*this); }

std::optional<TapWorkerEnvelope> TapWorkerEnvelope::decodeLine(std::string_view line) { return json::decodeLine<TapWorkerEnvelope>(line); }

} // namespace tolvan
