#include "TolvanCore/AppLiveStatus.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONTextWriter.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

AppLiveStatus AppLiveStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "AppLiveStatus");
    AppLiveStatus out;
    out.id = json::required<std::string>(value, "id");
    out.displayName = json::required<std::string>(value, "displayName");
    out.pid = json::optional<std::int64_t>(value, "pid");
    out.isRunning = json::required<bool>(value, "isRunning");
    out.isPlayingAudio = json::required<bool>(value, "isPlayingAudio");
    out.isCapturingAudio = json::optional<bool>(value, "isCapturingAudio");
    out.hasRecentAudioSignal = json::optional<bool>(value, "hasRecentAudioSignal");
    out.secondsSinceAudio = json::optional<double>(value, "secondsSinceAudio");
    out.engaged = json::required<bool>(value, "engaged");
    out.directLocked = json::required<bool>(value, "directLocked");
    out.level = json::required<float>(value, "level");
    out.addedLatencyMS = json::required<double>(value, "addedLatencyMS");
    out.addedLatencySamples = json::required<std::int64_t>(value, "addedLatencySamples");
    out.volume = json::required<double>(value, "volume");
    out.muted = json::required<bool>(value, "muted");
    out.boost = json::required<double>(value, "boost");
    out.redirectUID = json::required<std::string>(value, "redirectUID");
    out.tapSourceUID = json::optional<std::string>(value, "tapSourceUID");
    out.tapOutputUID = json::optional<std::string>(value, "tapOutputUID");
    out.displayRank = json::optional<std::int64_t>(value, "displayRank");
    out.userControlled = json::optional<bool>(value, "userControlled");
    out.steadyVolume = json::optional<bool>(value, "steadyVolume");
    out.isUserApp = json::required<bool>(value, "isUserApp");
    out.audioCapable = json::optional<bool>(value, "audioCapable");
    out.soloed = json::optional<bool>(value, "soloed");
    out.controlIssue = json::optional<std::string>(value, "controlIssue");
    return out;
}

Json AppLiveStatus::toJSON() const
{
    Json out = Json::object();
    out["id"] = id;
    out["displayName"] = displayName;
    json::putOptional(out, "pid", pid);
    out["isRunning"] = isRunning;
    out["isPlayingAudio"] = isPlayingAudio;
    json::putOptional(out, "isCapturingAudio", isCapturingAudio);
    json::putOptional(out, "hasRecentAudioSignal", hasRecentAudioSignal);
    json::putOptional(out, "secondsSinceAudio", secondsSinceAudio);
    out["engaged"] = engaged;
    out["directLocked"] = directLocked;
    out["level"] = json::encode(level);
    out["addedLatencyMS"] = json::encode(addedLatencyMS);
    out["addedLatencySamples"] = addedLatencySamples;
    out["volume"] = json::encode(volume);
    out["muted"] = muted;
    out["boost"] = json::encode(boost);
    out["redirectUID"] = redirectUID;
    json::putOptional(out, "tapSourceUID", tapSourceUID);
    json::putOptional(out, "tapOutputUID", tapOutputUID);
    json::putOptional(out, "displayRank", displayRank);
    json::putOptional(out, "userControlled", userControlled);
    json::putOptional(out, "steadyVolume", steadyVolume);
    out["isUserApp"] = isUserApp;
    json::putOptional(out, "audioCapable", audioCapable);
    json::putOptional(out, "soloed", soloed);
    json::putOptional(out, "controlIssue", controlIssue);
    return out;
}

// The keys in the order a document keeps them (sorted).
void AppLiveStatus::writeJSON(kelmar::json::JSONTextWriter& out) const
{
    out.beginObject();
    out.member("addedLatencyMS", addedLatencyMS);
    out.member("addedLatencySamples", addedLatencySamples);
    out.optionalMember("audioCapable", audioCapable);
    out.member("boost", boost);
    out.optionalMember("controlIssue", controlIssue);
    out.member("directLocked", directLocked);
    out.member("displayName", displayName);
    out.optionalMember("displayRank", displayRank);
    out.member("engaged", engaged);
    out.optionalMember("hasRecentAudioSignal", hasRecentAudioSignal);
    out.member("id", id);
    out.optionalMember("isCapturingAudio", isCapturingAudio);
    out.member("isPlayingAudio", isPlayingAudio);
    out.member("isRunning", isRunning);
    out.member("isUserApp", isUserApp);
    out.member("level", level);
    out.member("muted", muted);
    out.optionalMember("pid", pid);
    out.member("redirectUID", redirectUID);
    out.optionalMember("secondsSinceAudio", secondsSinceAudio);
    out.optionalMember("soloed", soloed);
    out.optionalMember("steadyVolume", steadyVolume);
    out.optionalMember("tapOutputUID", tapOutputUID);
    out.optionalMember("tapSourceUID", tapSourceUID);
    out.optionalMember("userControlled", userControlled);
    out.member("volume", volume);
    out.endObject();
}

} // namespace tolvan
