#include "TolvanCore/TapWorkerState.hpp"

#include "Support/JSONCoding.hpp"

namespace tolvan {

namespace json = kelmar::json;
using json::Json;

namespace {

std::set<std::string> readSet(const Json& obj, std::string_view key)
{
    const std::vector<std::string> list = json::decodeArrayOf<std::string>(json::member(obj, key), key);
    return {list.begin(), list.end()};
}

Json writeSet(const std::set<std::string>& values)
{
    Json out = Json::array();
    for (const std::string& value : values) out.push_back(value);
    return out;
}

} // namespace

TapWorkerState TapWorkerState::fromJSON(const Json& value)
{
    const Json& obj = json::requireObject(value, "TapWorkerState");
    TapWorkerState state;
    state.app = json::requiredWith(obj, "app", AppAudioState::fromJSON);
    state.currentDefaultOutputUID = json::required<std::string>(obj, "currentDefaultOutputUID");
    state.sampleRate = json::required<double>(obj, "sampleRate");
    state.stageMode = json::required<bool>(obj, "stageMode");
    state.followMeHero = json::optional<std::string>(obj, "followMeHero");
    state.followMeBackgroundGain = json::required<double>(obj, "followMeBackgroundGain");
    state.softMasterGain = json::required<double>(obj, "softMasterGain");
    state.manualDuckDB = json::required<double>(obj, "manualDuckDB");
    state.autoDuckApps = readSet(obj, "autoDuckApps");
    state.autoDuckDB = json::required<double>(obj, "autoDuckDB");
    state.loudnessGuardActive = json::required<bool>(obj, "loudnessGuardActive");
    state.loudnessGuardCeilingDBFS = json::required<double>(obj, "loudnessGuardCeilingDBFS");
    state.globalListening = json::requiredWith(obj, "globalListening", kelmar::GlobalListeningSettings::fromJSON);
    state.duckRules = json::decodeArray(json::member(obj, "duckRules"), "duckRules", AutoDuckRule::fromJSON);
    state.activeDuckTriggers = readSet(obj, "activeDuckTriggers");
    state.silenced = json::optional<bool>(obj, "silenced").value_or(false);
    state.metricsWatched = json::optional<bool>(obj, "metricsWatched").value_or(false);
    return state;
}

Json TapWorkerState::toJSON() const
{
    Json out = Json::object();
    out["app"] = app.toJSON();
    out["currentDefaultOutputUID"] = currentDefaultOutputUID;
    out["sampleRate"] = json::encode(sampleRate);
    out["stageMode"] = stageMode;
    json::putOptional(out, "followMeHero", followMeHero);
    out["followMeBackgroundGain"] = json::encode(followMeBackgroundGain);
    out["softMasterGain"] = json::encode(softMasterGain);
    out["manualDuckDB"] = json::encode(manualDuckDB);
    out["autoDuckApps"] = writeSet(autoDuckApps);
    out["autoDuckDB"] = json::encode(autoDuckDB);
    out["loudnessGuardActive"] = loudnessGuardActive;
    out["loudnessGuardCeilingDBFS"] = json::encode(loudnessGuardCeilingDBFS);
    out["globalListening"] = globalListening.toJSON();
    out["duckRules"] = json::encodeArray(duckRules, [](const AutoDuckRule& rule) { return rule.toJSON(); });
    out["activeDuckTriggers"] = writeSet(activeDuckTriggers);
    if (silenced) out["silenced"] = true;
    if (metricsWatched) out["metricsWatched"] = true;
    return out;
}

} // namespace tolvan
