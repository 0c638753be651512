#include "TolvanAppModel/TolvanIntents.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/Scripting.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace tolvan {

namespace {

constexpr double standardTimeout = 5;
constexpr double outputSwitchTimeout = 12;

// The actions without a dialog of their own: a refusal fails the action
// with the service's words instead of ending it as if it had worked.
IntentResult plain(const TolvanReply& reply)
{
    if (!reply.ok) throw TolvanIntentError(reply.message);
    return {};
}

IntentResult dialog(std::string text, bool refused = false)
{
    IntentResult result;
    result.dialog = std::move(text);
    result.refused = refused;
    return result;
}

} // namespace

IntentResult StageModeIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::StageMode{on}, standardTimeout);
    return dialog(reply.message, !reply.ok);
}

IntentResult SetAppVolumeIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::SetAppVolume{bundleID, fraction(percent)}, standardTimeout));
}

IntentResult MuteAppIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::SetAppMuted{bundleID, muted}, standardTimeout));
}

IntentResult SetAppBoostIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::SetAppBoost{bundleID, fraction(percent)}, standardTimeout));
}

IntentResult RedirectAppIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::SetAppRedirect{bundleID, deviceUID}, standardTimeout);
    return reply.ok ? dialog("Redirected") : dialog("Refused: " + reply.message, true);
}

IntentResult DisengageAppIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::DisengageApp{bundleID}, standardTimeout));
}

IntentResult LoadConfigIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::LoadConfig{name}, TolvanScripting::sceneTimeout);
    if (!reply.ok) return dialog("Failed: " + reply.message, true);
    // The client, when this process has one, reloads its copy of the
    // configuration on its own thread; the action does not wait for it.
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
            if (QPointer<TolvanClient> client = AppShared::client) client->syncLocalConfigSoon();
        }, Qt::QueuedConnection);
    }
    return dialog(reply.message);
}

IntentResult SetOutputDeviceIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::SetOutputDevice{device}, outputSwitchTimeout);
    return reply.ok ? dialog("Output switched.") : dialog("Failed: " + reply.message, true);
}

IntentResult SetOutputVolumeIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::SetOutputVolume{fraction(percent)}, standardTimeout));
}

IntentResult GetAppVolumeIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::Status{}, standardTimeout);
    if (reply.status) {
        for (const auto& app : reply.status->apps) {
            if (app.id != bundleID) continue;
            IntentResult result;
            result.value = truncatedInteger(app.volume * 100.0);
            return result;
        }
    }
    throw TolvanIntentError("Tolvan isn't managing " + bundleID + ". That app isn't in the mixer right now.");
}

IntentResult GetStageModeIntent::perform(const IntentSender& send) const
{
    const auto reply = send(TolvanRequest::Status{}, standardTimeout);
    IntentResult result;
    result.value = reply.status ? reply.status->stageMode : false;
    return result;
}

IntentResult BypassAppEffectsIntent::perform(const IntentSender& send) const
{
    return plain(send(TolvanRequest::BypassAppEffects{bundleID, bypassed}, standardTimeout));
}

std::vector<tolvan::intents::IntentDescriptor> tolvanIntents(IntentSender send)
{
    using tolvan::intents::IntentParameter;
    using tolvan::intents::IntentValues;
    using Kind = IntentParameter::Kind;
    auto text = [](const IntentValues& v, const char* name) { return std::get<std::string>(v.at(name)); };
    auto integer = [](const IntentValues& v, const char* name) { return std::get<std::int64_t>(v.at(name)); };
    auto flag = [](const IntentValues& v, const char* name) { return std::get<bool>(v.at(name)); };
    const IntentParameter app{"bundleID", "App bundle id", Kind::string, std::nullopt};
    const std::pair<std::int64_t, std::int64_t> percentRange{0, 100};

    return {
        {"StageModeIntent", "Set Bypass All", {{"on", "On", Kind::boolean, std::nullopt}},
            [=](const IntentValues& v) { return StageModeIntent{flag(v, "on")}.perform(send); }},
        {"SetAppVolumeIntent", "Set App Volume",
            {{"bundleID", "App bundle id (e.g. com.spotify.client)", Kind::string, std::nullopt},
                {"percent", "Volume percent", Kind::integer, percentRange}},
            [=](const IntentValues& v) {
                return SetAppVolumeIntent{text(v, "bundleID"), integer(v, "percent")}.perform(send);
            }},
        {"MuteAppIntent", "Mute or Unmute App", {app, {"muted", "Muted", Kind::boolean, std::nullopt}},
            [=](const IntentValues& v) { return MuteAppIntent{text(v, "bundleID"), flag(v, "muted")}.perform(send); }},
        {"SetAppBoostIntent", "Set App Boost",
            {app, {"percent", "Boost percent", Kind::integer, std::pair<std::int64_t, std::int64_t>{100, 400}}},
            [=](const IntentValues& v) {
                return SetAppBoostIntent{text(v, "bundleID"), integer(v, "percent")}.perform(send);
            }},
        {"RedirectAppIntent", "Redirect App to Device",
            {app, {"deviceUID", "Device UID (empty for system default)", Kind::string, std::nullopt}},
            [=](const IntentValues& v) {
                return RedirectAppIntent{text(v, "bundleID"), text(v, "deviceUID")}.perform(send);
            }},
        {"DisengageAppIntent", "Return App to Direct Path", {app},
            [=](const IntentValues& v) { return DisengageAppIntent{text(v, "bundleID")}.perform(send); }},
        {"LoadConfigIntent", "Load Scene", {{"name", "Scene name", Kind::string, std::nullopt}},
            [=](const IntentValues& v) { return LoadConfigIntent{text(v, "name")}.perform(send); }},
        {"SetOutputDeviceIntent", "Set System Output Device",
            {{"device", "Device UID or exact name", Kind::string, std::nullopt}},
            [=](const IntentValues& v) { return SetOutputDeviceIntent{text(v, "device")}.perform(send); }},
        {"SetOutputVolumeIntent", "Set Output Volume", {{"percent", "Volume percent", Kind::integer, percentRange}},
            [=](const IntentValues& v) { return SetOutputVolumeIntent{integer(v, "percent")}.perform(send); }},
        {"GetAppVolumeIntent", "Get App Volume", {app},
            [=](const IntentValues& v) { return GetAppVolumeIntent{text(v, "bundleID")}.perform(send); }},
        {"GetStageModeIntent", "Get Bypass All State", {},
            [=](const IntentValues&) { return GetStageModeIntent{}.perform(send); }},
        {"BypassAppEffectsIntent", "Bypass App Effects", {app, {"bypassed", "Bypassed", Kind::boolean, std::nullopt}},
            [=](const IntentValues& v) {
                return BypassAppEffectsIntent{text(v, "bundleID"), flag(v, "bypassed")}.perform(send);
            }},
    };
}

std::vector<tolvan::intents::AppShortcut> TolvanShortcuts::appShortcuts()
{
    return {
        {"StageModeIntent", "Turn on Bypass All in Tolvan", "Bypass All", "bolt.shield"},
        {"LoadConfigIntent", "Load a config in Tolvan", "Load Config", "square.grid.2x2"},
    };
}

IntentNotice intentNotice(int status, const std::string& out, const std::string& err)
{
    const auto trimmed = [](std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    if (status == 0) return {"Tolvan", trimmed(out)};
    if (err.rfind("cannot connect: ", 0) == 0)
        return {"Tolvan isn't running", "Open Tolvan, then choose this action again."};
    return {"Tolvan", trimmed(err)};
}

} // namespace tolvan
