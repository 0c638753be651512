#include "TolvanService/PluginCheck.hpp"

#include "Platform/Plugins/AUHostedEffect.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONLines.hpp"

#include <vector>

namespace tolvan {

namespace json = kelmar::json;

nlohmann::json PluginCheckRequest::toJSON() const
{
    json::Json out = json::Json::object();
    out["slotID"] = slotID;
    out["key"] = key.toJSON();
    json::putOptional(out, "preset", preset);
    out["sampleRate"] = sampleRate;
    return out;
}

PluginCheckRequest PluginCheckRequest::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "PluginCheckRequest");
    PluginCheckRequest request;
    request.slotID = json::required<std::string>(value, "slotID");
    request.key = kelmar::AUComponentKey::fromJSON(json::member(value, "key"));
    request.preset = json::optional<json::Bytes>(value, "preset");
    request.sampleRate = json::required<double>(value, "sampleRate");
    return request;
}

std::optional<std::string> PluginCheckRequest::encodedLine() const { return json::encodeLine(*this); }

std::optional<PluginCheckRequest> PluginCheckRequest::decodeLine(std::string_view line)
{
    return json::decodeLine<PluginCheckRequest>(line);
}

PluginCheckResult PluginCheckResult::passed(std::string slotID, std::int64_t latencySamples)
{
    return PluginCheckResult{std::move(slotID), latencySamples, std::nullopt, std::nullopt};
}

PluginCheckResult PluginCheckResult::failed(std::string slotID, std::string_view stage, std::string reason)
{
    return PluginCheckResult{std::move(slotID), std::nullopt, std::string(stage), std::move(reason)};
}

nlohmann::json PluginCheckResult::toJSON() const
{
    json::Json out = json::Json::object();
    out["slotID"] = slotID;
    json::putOptional(out, "latencySamples", latencySamples);
    json::putOptional(out, "stage", stage);
    json::putOptional(out, "reason", reason);
    return out;
}

PluginCheckResult PluginCheckResult::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "PluginCheckResult");
    PluginCheckResult result;
    result.slotID = json::required<std::string>(value, "slotID");
    result.latencySamples = json::optional<std::int64_t>(value, "latencySamples");
    result.stage = json::optional<std::string>(value, "stage");
    result.reason = json::optional<std::string>(value, "reason");
    if (!result.latencySamples && !result.stage) throw json::DecodingError("a result needs a latency or a stage");
    return result;
}

std::optional<std::string> PluginCheckResult::encodedLine() const { return json::encodeLine(*this); }

std::optional<PluginCheckResult> PluginCheckResult::decodeLine(std::string_view line)
{
    return json::decodeLine<PluginCheckResult>(line);
}

namespace PluginCheck {

PluginCheckResult perform(const PluginCheckRequest& request)
{
    const auto& key = request.key;
    auto instance = kelmar::AUHostedEffect::instantiate(key.type, key.subtype, key.manufacturer, false, loadTimeout);
    if (!instance.unit)
        return PluginCheckResult::failed(request.slotID, PluginCheckResult::loadStage,
            instance.error.value_or("unknown error"));

    kelmar::AUHostedEffect host;
    std::optional<std::string> renderFailure;
    host.onFailure = [&renderFailure](const std::string& reason) { renderFailure = reason; };
    if (!host.attach(instance.unit, request.sampleRate, 4096, request.preset))
        return PluginCheckResult::failed(request.slotID, PluginCheckResult::prepareStage,
            kelmar::AUHostedEffect::text(host.state()));

    std::vector<float> left(static_cast<std::size_t>(renderFrames), 0.0f), right = left;
    host.process(left, right);
    host.reportPendingFailure();
    const std::int64_t latency = host.latencySamples();
    host.detach();
    if (renderFailure) return PluginCheckResult::failed(request.slotID, PluginCheckResult::renderStage, *renderFailure);
    return PluginCheckResult::passed(request.slotID, latency);
}

} // namespace PluginCheck

} // namespace tolvan
