// Requests that edit the configuration's own lists and records: custom
// equaliser presets, workspace lanes, Auto-Duck rules, focus links and the
// smart-feature settings. Lists keep records by id: setting a record
// removes every record with its id and appends it, so a replaced record
// moves to the end.

#include "TolvanService/ConfigListRequests.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "KelmarCore/EQPresets.hpp"

#include "Platform/Audio/AudioCycle.hpp"

#include <nlohmann/json.hpp>

namespace tolvan {

namespace {

template <class Record>
void insertOrReplace(std::vector<Record>& records, const Record& record)
{
    std::erase_if(records, [&](const Record& r) { return r.id == record.id; });
    records.push_back(record);
}

template <class Record>
void removeByID(std::vector<Record>& records, const std::string& id)
{
    std::erase_if(records, [&](const Record& r) { return r.id == id; });
}

} // namespace

void ConfigListRequests::edit(const std::function<void(TolvanConfig&)>& change)
{
    host_.applyChange(change);
    host_.save();
}

TolvanReply ConfigListRequests::on(const R::SaveEQPreset& r)
{
    kelmar::EQPreset preset = r.value;
    preset.builtin = false;
    edit([&](TolvanConfig& c) { insertOrReplace(c.customEQPresets, preset); });
    return acknowledgement("saved EQ preset " + r.value.name);
}

TolvanReply ConfigListRequests::on(const R::DeleteEQPreset& r)
{
    edit([&](TolvanConfig& c) { removeByID(c.customEQPresets, r.id); });
    return acknowledgement("");
}

TolvanReply ConfigListRequests::on(const R::ListEQPresets&)
{
    nlohmann::json presets = nlohmann::json::array();
    for (const auto& preset : kelmar::EQPresets::all()) presets.push_back(preset.toJSON());
    const auto held = engine_.config();
    for (const auto& preset : held->customEQPresets) presets.push_back(preset.toJSON());
    return list(presets);
}

TolvanReply ConfigListRequests::on(const R::SetLane& r)
{
    edit([&](TolvanConfig& c) { insertOrReplace(c.lanes, r.value); });
    return host_.done();
}

TolvanReply ConfigListRequests::on(const R::RemoveLane& r)
{
    edit([&](TolvanConfig& c) { removeByID(c.lanes, r.id); });
    return host_.done();
}

TolvanReply ConfigListRequests::on(const R::SetDuckRule& r)
{
    edit([&](TolvanConfig& c) { insertOrReplace(c.duckRules, r.value); });
    return host_.done();
}

TolvanReply ConfigListRequests::on(const R::RemoveDuckRule& r)
{
    edit([&](TolvanConfig& c) { removeByID(c.duckRules, r.id); });
    return host_.done();
}

TolvanReply ConfigListRequests::on(const R::SetFocusLink& r)
{
    edit([&](TolvanConfig& c) { insertOrReplace(c.focusLinks, r.value); });
    return acknowledgement("");
}

TolvanReply ConfigListRequests::on(const R::RemoveFocusLink& r)
{
    edit([&](TolvanConfig& c) { removeByID(c.focusLinks, r.id); });
    return acknowledgement("");
}

TolvanReply ConfigListRequests::on(const R::SetSmartSettings& r)
{
    const SmartSettings current = engine_.config()->smart;
    SmartSettings settings = r.value;
    // The preferred microphones are kept by the device requests.
    settings.preferredMicUIDs = current.preferredMicUIDs;
    if (settings.micFollow && !current.micFollow) {
        // Switching Mic Auto-Follow on starts from the microphone in use.
        TolvanDeviceManager& devices = devices_;
        if (const auto input = devices.defaultDevice(true))
            if (const auto uid = devices.readUID(*input))
                settings.preferMic(*uid);
    }
    host_.applyChange([&](TolvanConfig& c) { c.smart = settings; });
    if (host_.audioSystemReady()) host_.smartTick();
    host_.refreshAudioSnapshotsIfNeeded(true);
    host_.save();
    return host_.done();
}

} // namespace tolvan
