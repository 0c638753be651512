#include "TolvanCore/AppAudioState.hpp"

#include "TolvanCore/LenientReading.hpp"

#include <cmath>

namespace tolvan {

using namespace reading;

namespace {
constexpr double unityTolerance = 0.0001;

bool differsFromUnity(double value) { return std::fabs(value - 1.0) > unityTolerance; }
} // namespace

AppAudioState::AppAudioState(std::string id, std::string displayName, double volume, bool muted,
                             kelmar::ChainSettings chain, std::string redirectUID, bool favorite,
                             std::int64_t favoriteRank, std::optional<std::int64_t> displayRank, bool showInMenuBar,
                             bool metersEnabled, bool directLocked, std::optional<double> timedMuteUntil,
                             bool muteWhileBypassed, std::vector<std::string> pinnedEffectIDs,
                             std::map<std::string, double> volumePerDevice, bool steadyVolume, bool controlAttached)
    : id(std::move(id))
    , displayName(std::move(displayName))
    , volume(limited(volume, 0.0, 1.0))
    , muted(muted)
    , chain(std::move(chain))
    , redirectUID(std::move(redirectUID))
    , favorite(favorite)
    , favoriteRank(favoriteRank)
    , displayRank(displayRank)
    , showInMenuBar(showInMenuBar)
    , metersEnabled(metersEnabled)
    , directLocked(directLocked)
    , muteWhileBypassed(muteWhileBypassed)
    , timedMuteUntil(timedMuteUntil)
    , pinnedEffectIDs(std::move(pinnedEffectIDs))
    , volumePerDevice(std::move(volumePerDevice))
    , controlAttached(controlAttached)
    , steadyVolume(steadyVolume)
{
}

bool AppAudioState::isEngaged() const
{
    if (directLocked) return false;
    if (controlAttached) return true;
    if (differsFromUnity(volume)) return true;
    if (muted) return true;
    if (!chain.isNeutral()) return true;
    if (!redirectUID.empty()) return true;
    if (timedMuteUntil) return true;
    if (steadyVolume) return true;
    for (const auto& [device, level] : volumePerDevice) {
        if (differsFromUnity(level)) return true;
    }
    return false;
}

AppAudioState AppAudioState::fromJSON(const Json& value)
{
    const Json& obj = record(value, "AppAudioState");
    std::string id = identity(obj, "id");
    std::string displayName = field(obj, "displayName", id);
    return AppAudioState(std::move(id),
                         std::move(displayName),
                         field(obj, "volume", 1.0),
                         field(obj, "muted", false),
                         recordField(obj, "chain", kelmar::ChainSettings::empty(), kelmar::ChainSettings::fromJSON),
                         field<std::string>(obj, "redirectUID", ""),
                         field(obj, "favorite", false),
                         field<std::int64_t>(obj, "favoriteRank", 0),
                         optionalField<std::int64_t>(obj, "displayRank"),
                         field(obj, "showInMenuBar", false),
                         field(obj, "metersEnabled", true),
                         field(obj, "directLocked", false),
                         optionalField<double>(obj, "timedMuteUntil"),
                         field(obj, "muteWhileBypassed", false),
                         stringListField(obj, "pinnedEffectIDs"),
                         numberMapField(obj, "volumePerDevice"),
                         field(obj, "steadyVolume", false),
                         field(obj, "controlAttached", false));
}

Json AppAudioState::toJSON() const
{
    using kelmar::json::encode;
    using kelmar::json::putOptional;
    Json out = Json::object();
    out["id"] = id;
    out["displayName"] = displayName;
    out["volume"] = encode(volume);
    out["muted"] = muted;
    out["chain"] = chain.toJSON();
    out["redirectUID"] = redirectUID;
    out["favorite"] = favorite;
    out["favoriteRank"] = favoriteRank;
    putOptional(out, "displayRank", displayRank);
    out["showInMenuBar"] = showInMenuBar;
    out["metersEnabled"] = metersEnabled;
    out["directLocked"] = directLocked;
    putOptional(out, "timedMuteUntil", timedMuteUntil);
    out["muteWhileBypassed"] = muteWhileBypassed;
    out["pinnedEffectIDs"] = encodeStrings(pinnedEffectIDs);
    out["volumePerDevice"] = encodeNumberMap(volumePerDevice);
    out["steadyVolume"] = steadyVolume;
    out["controlAttached"] = controlAttached;
    return out;
}

} // namespace tolvan
