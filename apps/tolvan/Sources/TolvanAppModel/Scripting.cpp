#include "TolvanAppModel/Scripting.hpp"

#include "TolvanAppModel/NumericConversion.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <exception>

namespace tolvan {

namespace {

std::optional<TolvanStatus> fetchStatus(const ScriptSender& send)
{
    try {
        return send(TolvanRequest::Status{}, TolvanScripting::standardTimeout).status;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A refusal keeps the service's words; one without words still says that
// the service answered and said no.
std::string refusalText(const TolvanReply& reply)
{
    return reply.message.empty() ? std::string("Tolvan's audio service refused that request.") : reply.message;
}

} // namespace

std::int64_t TolvanScriptAppSource::scriptVolume() const { return truncatedInteger(snapshot_.volume * 100.0); }
std::int64_t TolvanScriptAppSource::scriptBoost() const { return truncatedInteger(snapshot_.boost * 100.0); }
std::int64_t TolvanScriptDevice::scriptVolume() const { return truncatedInteger(snapshot_.volume * 100.0); }

TolvanScripting::TolvanScripting(ScriptSender send, std::function<void()> afterSceneLoad)
    : send_(std::move(send)), afterSceneLoad_(std::move(afterSceneLoad))
{
}

bool TolvanScripting::scriptStageMode() const
{
    const auto status = fetchStatus(send_);
    return status && status->stageMode;
}

std::vector<TolvanScriptAppSource> TolvanScripting::scriptAppSources() const
{
    std::vector<TolvanScriptAppSource> out;
    if (const auto status = fetchStatus(send_))
        for (const auto& app : status->apps) out.push_back(TolvanScriptAppSource::fromStatus(app));
    return out;
}

std::vector<TolvanScriptDevice> TolvanScripting::scriptDevices() const
{
    std::vector<TolvanScriptDevice> out;
    if (const auto status = fetchStatus(send_))
        for (const auto& device : status->devices)
            if (device.isOutput) out.push_back(TolvanScriptDevice::fromStatus(device));
    return out;
}

ScriptOutcome TolvanScripting::write(const TolvanRequest& request, double timeout) const
{
    try {
        const auto reply = send_(request, timeout);
        if (!reply.ok) return ScriptOutcome::failure(refusalText(reply));
        return ScriptOutcome::success();
    } catch (const std::exception& error) {
        return ScriptOutcome::failure(std::string("Couldn't complete that request: ") + error.what());
    }
}

ScriptOutcome TolvanScripting::setScriptStageMode(bool on) const
{
    return write(TolvanRequest::StageMode{on}, standardTimeout);
}

ScriptOutcome TolvanScripting::setAppVolume(const std::string& bundleID, std::int64_t percent) const
{
    return write(TolvanRequest::SetAppVolume{bundleID, fraction(percent)}, standardTimeout);
}

ScriptOutcome TolvanScripting::setAppMuted(const std::string& bundleID, bool muted) const
{
    return write(TolvanRequest::SetAppMuted{bundleID, muted}, standardTimeout);
}

ScriptOutcome TolvanScripting::setAppBoost(const std::string& bundleID, std::int64_t percent) const
{
    return write(TolvanRequest::SetAppBoost{bundleID, fraction(percent)}, standardTimeout);
}

ScriptOutcome TolvanScripting::setDeviceVolume(const std::string& uid, std::int64_t percent) const
{
    return write(TolvanRequest::SetDeviceVolume{uid, fraction(percent)}, standardTimeout);
}

ScriptOutcome TolvanScripting::redirect(const ScriptValue& receiver, const std::optional<ScriptValue>& to) const
{
    const auto* source = std::get_if<ScriptAppSourceReference>(&receiver);
    const auto* device = to ? std::get_if<ScriptDeviceReference>(&*to) : nullptr;
    if (!source || !device) return ScriptOutcome::success(false);
    return write(TolvanRequest::SetAppRedirect{source->bundleID, device->uid}, standardTimeout);
}

ScriptOutcome TolvanScripting::loadConfig(const std::optional<ScriptValue>& directParameter) const
{
    const auto* name = directParameter ? std::get_if<std::string>(&*directParameter) : nullptr;
    if (!name) return ScriptOutcome::success(false);
    auto outcome = write(TolvanRequest::LoadConfig{*name}, sceneTimeout);
    if (!outcome.error && afterSceneLoad_) afterSceneLoad_();
    return outcome;
}

ScriptOutcome TolvanScripting::direct(const ScriptValue& receiver) const
{
    const auto* source = std::get_if<ScriptAppSourceReference>(&receiver);
    if (!source) return ScriptOutcome::success(false);
    return write(TolvanRequest::DisengageApp{source->bundleID}, standardTimeout);
}

} // namespace tolvan
