#include "TolvanCore/TolvanStatus.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/JSONTextWriter.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

std::optional<DeviceLiveStatus> TolvanStatus::device(std::string_view uid) const
{
    for (const auto& row : devices)
        if (row.id == uid) return row;
    return std::nullopt;
}

namespace {

template <class Record>
std::vector<Record> recordArray(const Json& value, std::string_view key)
{
    return json::decodeArray(value, key, [](const Json& element) { return Record::fromJSON(element); });
}

template <class Record>
Json recordArrayJSON(const std::vector<Record>& records)
{
    return json::encodeArray(records, [](const Record& r) { return r.toJSON(); });
}

} // namespace

TolvanStatus TolvanStatus::fromJSON(const Json& value)
{
    json::requireObject(value, "TolvanStatus");
    TolvanStatus out;
    out.stageMode = json::required<bool>(value, "stageMode");
    out.anyEngaged = json::required<bool>(value, "anyEngaged");
    out.engagedCount = json::required<std::int64_t>(value, "engagedCount");
    out.apps = recordArray<AppLiveStatus>(json::member(value, "apps"), "apps");
    out.devices = recordArray<DeviceLiveStatus>(json::member(value, "devices"), "devices");
    out.defaultOutputUID = json::required<std::string>(value, "defaultOutputUID");
    out.defaultInputUID = json::required<std::string>(value, "defaultInputUID");
    out.soundEffectsUID = json::required<std::string>(value, "soundEffectsUID");
    out.outputVolume = json::required<double>(value, "outputVolume");
    out.outputMuted = json::required<bool>(value, "outputMuted");
    out.outputVolumeIsSoft = json::required<bool>(value, "outputVolumeIsSoft");
    out.manualDuckOn = json::required<bool>(value, "manualDuckOn");
    out.sampleRate = json::required<double>(value, "sampleRate");
    out.bufferFrames = json::required<std::int64_t>(value, "bufferFrames");
    out.health = recordArray<HealthEvent>(json::member(value, "health"), "health");
    out.recentOnsets = json::optionalWith(value, "recentOnsets",
                                          [](const Json& v) { return recordArray<AudioOnset>(v, "recentOnsets"); });
    out.smartLive = json::optionalWith(value, "smartLive", SmartLiveStatus::fromJSON);
    out.soloAppIDs = json::optionalWith(value, "soloAppIDs",
                                        [](const Json& v) { return json::decodeArrayOf<std::string>(v, "soloAppIDs"); });
    out.soloUnmutedAppIDs = json::optionalWith(
        value, "soloUnmutedAppIDs", [](const Json& v) { return json::decodeArrayOf<std::string>(v, "soloUnmutedAppIDs"); });
    out.configRevision = json::required<std::uint64_t>(value, "configRevision");
    out.frontmostReportsWanted = json::optional<bool>(value, "frontmostReportsWanted").value_or(false);
    out.reportedFrontmostPID = json::optional<std::int32_t>(value, "reportedFrontmostPID");
    out.audioSystemGone = json::optional<bool>(value, "audioSystemGone").value_or(false);
    out.restartDue = json::optional<bool>(value, "restartDue").value_or(false);
    return out;
}

Json TolvanStatus::toJSON() const
{
    Json out = Json::object();
    out["stageMode"] = stageMode;
    out["anyEngaged"] = anyEngaged;
    out["engagedCount"] = engagedCount;
    out["apps"] = recordArrayJSON(apps);
    out["devices"] = recordArrayJSON(devices);
    out["defaultOutputUID"] = defaultOutputUID;
    out["defaultInputUID"] = defaultInputUID;
    out["soundEffectsUID"] = soundEffectsUID;
    out["outputVolume"] = json::encode(outputVolume);
    out["outputMuted"] = outputMuted;
    out["outputVolumeIsSoft"] = outputVolumeIsSoft;
    out["manualDuckOn"] = manualDuckOn;
    out["sampleRate"] = json::encode(sampleRate);
    out["bufferFrames"] = bufferFrames;
    out["health"] = recordArrayJSON(health);
    json::putOptionalWith(out, "recentOnsets", recentOnsets, recordArrayJSON<AudioOnset>);
    json::putOptionalWith(out, "smartLive", smartLive, [](const SmartLiveStatus& s) { return s.toJSON(); });
    json::putOptionalWith(out, "soloAppIDs", soloAppIDs, json::encodeArrayOf<std::string>);
    json::putOptionalWith(out, "soloUnmutedAppIDs", soloUnmutedAppIDs, json::encodeArrayOf<std::string>);
    out["configRevision"] = configRevision;
    if (frontmostReportsWanted) out["frontmostReportsWanted"] = true;
    json::putOptional(out, "reportedFrontmostPID", reportedFrontmostPID);
    if (audioSystemGone) out["audioSystemGone"] = true;
    if (restartDue) out["restartDue"] = true;
    return out;
}

namespace {

template <class Record>
void writeRecords(json::JSONTextWriter& out, const std::vector<Record>& records)
{
    out.beginArray();
    for (const auto& record : records) out.value(record.toJSON());
    out.endArray();
}

void writeStrings(json::JSONTextWriter& out, const std::vector<std::string>& strings)
{
    out.beginArray();
    for (const auto& string : strings) out.value(string);
    out.endArray();
}

} // namespace

// The keys in the order a document keeps them (sorted).
void TolvanStatus::writeJSON(json::JSONTextWriter& out) const
{
    out.beginObject();
    out.member("anyEngaged", anyEngaged);
    out.key("apps");
    out.beginArray();
    for (const auto& row : apps) row.writeJSON(out);
    out.endArray();
    if (audioSystemGone) out.member("audioSystemGone", true);
    out.member("bufferFrames", bufferFrames);
    out.member("configRevision", configRevision);
    out.member("defaultInputUID", defaultInputUID);
    out.member("defaultOutputUID", defaultOutputUID);
    out.key("devices");
    writeRecords(out, devices);
    out.member("engagedCount", engagedCount);
    if (frontmostReportsWanted) out.member("frontmostReportsWanted", true);
    out.key("health");
    writeRecords(out, health);
    out.member("manualDuckOn", manualDuckOn);
    out.member("outputMuted", outputMuted);
    out.member("outputVolume", outputVolume);
    out.member("outputVolumeIsSoft", outputVolumeIsSoft);
    if (recentOnsets) {
        out.key("recentOnsets");
        writeRecords(out, *recentOnsets);
    }
    out.optionalMember("reportedFrontmostPID", reportedFrontmostPID);
    if (restartDue) out.member("restartDue", true);
    out.member("sampleRate", sampleRate);
    if (smartLive) out.member("smartLive", smartLive->toJSON());
    if (soloAppIDs) {
        out.key("soloAppIDs");
        writeStrings(out, *soloAppIDs);
    }
    if (soloUnmutedAppIDs) {
        out.key("soloUnmutedAppIDs");
        writeStrings(out, *soloUnmutedAppIDs);
    }
    out.member("soundEffectsUID", soundEffectsUID);
    out.member("stageMode", stageMode);
    out.endObject();
}

} // namespace tolvan
