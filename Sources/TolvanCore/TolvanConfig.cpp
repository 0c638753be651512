#include "TolvanCore/TolvanConfig.hpp"

#include "TolvanCore/LenientReading.hpp"
#include "TolvanCore/MixerListOrder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>

namespace tolvan {

using namespace reading;

namespace {

struct SeededApp {
    const char* id;
    const char* name;
};

// A new user's favourites, by the identifiers their Linux builds run under:
// their Flatpak ids, which their installed entries and running processes
// both carry whatever distribution they are on.
constexpr std::array<SeededApp, 2> seededApps{{
    {"com.google.Chrome", "Chrome"},
    {"org.musescore.MuseScore", "MuseScore"},
}};

// A fresh record of the mixer list: unity, unmuted, empty chain, meters on.
AppAudioState freshApp(std::string id, std::string name)
{
    AppAudioState app;
    app.id = std::move(id);
    app.displayName = std::move(name);
    return app;
}

std::vector<std::string> sortedList(const std::set<std::string>& set)
{
    return {set.begin(), set.end()};
}

template <class R>
Json encodeRecords(const std::vector<R>& records)
{
    return kelmar::json::encodeArray(records, [](const R& r) { return r.toJSON(); });
}

} // namespace

TolvanConfig TolvanConfig::firstRunDefaults()
{
    TolvanConfig config;
    std::int64_t position = 0;
    for (const auto& seed : seededApps) {
        AppAudioState app = freshApp(seed.id, seed.name);
        app.favorite = true;
        app.favoriteRank = position++;
        config.apps.push_back(std::move(app));
    }
    config.startAtLogin = true;
    return config;
}

TolvanConfig TolvanConfig::fromJSON(const Json& value)
{
    const Json& obj = record(value, "TolvanConfig");
    const TolvanConfig base;
    TolvanConfig out;
    out.schemaVersion = field(obj, "schemaVersion", base.schemaVersion);
    out.apps = listField(obj, "apps", AppAudioState::fromJSON);
    out.devices = listField(obj, "devices", DeviceSettings::fromJSON);
    out.locks = recordField(obj, "locks", base.locks, GlobalLocks::fromJSON);
    out.bluetooth = listField(obj, "bluetooth", BluetoothDeviceMemory::fromJSON);
    out.lanes = listField(obj, "lanes", WorkspaceLane::fromJSON);
    out.duckRules = listField(obj, "duckRules", AutoDuckRule::fromJSON);
    out.focusLinks = listField(obj, "focusLinks", FocusLink::fromJSON);
    out.hearingCare = recordField(obj, "hearingCare", base.hearingCare, HearingCareSettings::fromJSON);
    out.groups = listField(obj, "groups", OutputGroup::fromJSON);
    out.ui = recordField(obj, "ui", base.ui, UIPreferences::fromJSON);
    out.systemRows = recordField(obj, "systemRows", base.systemRows, SystemRowSettings::fromJSON);
    out.customEQPresets = listField(obj, "customEQPresets", kelmar::EQPreset::fromJSON);
    out.headphoneProfiles = listField(obj, "headphoneProfiles", kelmar::HeadphoneProfile::fromJSON);
    out.stageModePersisted = field(obj, "stageModePersisted", base.stageModePersisted);
    out.startAtLogin = field(obj, "startAtLogin", base.startAtLogin);
    out.superVolumeKeys = field(obj, "superVolumeKeys", base.superVolumeKeys);
    out.softMasterPercent = field(obj, "softMasterPercent", base.softMasterPercent);
    out.softMasterMuted = field(obj, "softMasterMuted", base.softMasterMuted);
    out.smart = recordField(obj, "smart", base.smart, SmartSettings::fromJSON);
    out.globalListening =
        recordField(obj, "globalListening", base.globalListening, kelmar::GlobalListeningSettings::fromJSON);
    out.historicallyAudibleAppIDs = stringListField(obj, "historicallyAudibleAppIDs");
    out.audibleAppLastHeardAt = numberMapField(obj, "audibleAppLastHeardAt");
    out.hiddenAppIDs = stringListField(obj, "hiddenAppIDs");
    out.manuallyVisibleAppIDs = stringListField(obj, "manuallyVisibleAppIDs");
    return out;
}

Json TolvanConfig::toJSON() const
{
    using kelmar::json::encode;
    Json out = Json::object();
    out["schemaVersion"] = schemaVersion;
    out["apps"] = encodeRecords(apps);
    out["devices"] = encodeRecords(devices);
    out["locks"] = locks.toJSON();
    out["bluetooth"] = encodeRecords(bluetooth);
    out["lanes"] = encodeRecords(lanes);
    out["duckRules"] = encodeRecords(duckRules);
    out["focusLinks"] = encodeRecords(focusLinks);
    out["hearingCare"] = hearingCare.toJSON();
    out["groups"] = encodeRecords(groups);
    out["ui"] = ui.toJSON();
    out["systemRows"] = systemRows.toJSON();
    out["customEQPresets"] = encodeRecords(customEQPresets);
    out["headphoneProfiles"] = encodeRecords(headphoneProfiles);
    out["stageModePersisted"] = stageModePersisted;
    out["startAtLogin"] = startAtLogin;
    out["superVolumeKeys"] = superVolumeKeys;
    out["smart"] = smart.toJSON();
    out["softMasterPercent"] = encode(softMasterPercent);
    out["softMasterMuted"] = softMasterMuted;
    out["globalListening"] = globalListening.toJSON();
    out["historicallyAudibleAppIDs"] = encodeStrings(historicallyAudibleAppIDs);
    out["audibleAppLastHeardAt"] = encodeNumberMap(audibleAppLastHeardAt);
    out["hiddenAppIDs"] = encodeStrings(hiddenAppIDs);
    out["manuallyVisibleAppIDs"] = encodeStrings(manuallyVisibleAppIDs);
    return out;
}

std::vector<std::string> TolvanConfig::dropUnreadablePluginStates()
{
    std::vector<std::string> notes;
    auto drop = [&](std::vector<kelmar::EffectSlot>& slots, const std::string& owner) {
        for (auto& problem : kelmar::EffectSlot::dropUnreadablePresets(slots))
            notes.push_back(owner + ": dropped, " + problem);
    };
    for (auto& app : apps) drop(app.chain.slots, app.id);
    drop(systemRows.systemChain.slots, "system sound");
    drop(globalListening.audioUnitSlots, "Global Listening");
    return notes;
}

double TolvanConfig::softMasterFraction() const
{
    // fmax before fmin: a NaN percentage ends at 0, never passes through.
    return std::fmin(std::fmax(softMasterPercent, 0.0), 100.0) / 100.0;
}

std::optional<AppAudioState> TolvanConfig::app(std::string_view bundleID) const
{
    const auto it = std::find_if(apps.begin(), apps.end(), [&](const AppAudioState& a) { return a.id == bundleID; });
    if (it == apps.end()) return std::nullopt;
    return *it;
}

bool TolvanConfig::hidesDevice(const std::string& uid) const
{
    return std::any_of(devices.begin(), devices.end(), [&](const DeviceSettings& d) { return d.id == uid && d.hidden; });
}

void TolvanConfig::upsertApp(const AppAudioState& state)
{
    const auto it = std::find_if(apps.begin(), apps.end(), [&](const AppAudioState& a) { return a.id == state.id; });
    if (it == apps.end()) {
        apps.push_back(state);
        return;
    }
    *it = state;
}

bool TolvanConfig::rememberAudibleApps(const std::vector<std::string>& ids)
{
    const std::set<std::string> known(historicallyAudibleAppIDs.begin(), historicallyAudibleAppIDs.end());
    std::set<std::string> all = known;
    for (const auto& id : ids) {
        if (!id.empty()) all.insert(id);
    }
    if (all.size() == known.size()) return false;
    historicallyAudibleAppIDs = sortedList(all);
    return true;
}

void TolvanConfig::setAppVisible(const std::string& bundleID, bool visible)
{
    std::set<std::string> hidden(hiddenAppIDs.begin(), hiddenAppIDs.end());
    std::set<std::string> shown(manuallyVisibleAppIDs.begin(), manuallyVisibleAppIDs.end());
    if (visible) {
        hidden.erase(bundleID);
        shown.insert(bundleID);
    } else {
        hidden.insert(bundleID);
        shown.erase(bundleID);
    }
    hiddenAppIDs = sortedList(hidden);
    manuallyVisibleAppIDs = sortedList(shown);
}

bool TolvanConfig::appendUnrankedMixerApps(const std::vector<std::pair<std::string, std::string>>& listed)
{
    const std::set<std::string> hidden(hiddenAppIDs.begin(), hiddenAppIDs.end());
    std::map<std::string, std::string> names;
    for (const auto& [id, name] : listed) {
        if (id.empty() || hidden.contains(id)) continue;
        names[id] = name;
    }

    // One pass over the records: the first record of each identifier, and
    // the highest rank in use. Looking records up one by one would make a
    // status cost the product of listed applications and stored records.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(apps.size());
    std::optional<std::int64_t> highest;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        first.emplace(apps[i].id, i);
        if (apps[i].displayRank && (!highest || *apps[i].displayRank > *highest)) highest = apps[i].displayRank;
    }

    std::vector<std::pair<std::string, std::string>> unranked;
    for (const auto& [id, name] : names) {
        const auto found = first.find(id);
        if (found == first.end() || !apps[found->second].displayRank) unranked.emplace_back(id, name);
    }
    if (unranked.empty()) return false;

    MixerListOrder::newRankOrder(unranked);

    std::int64_t next = highest.value_or(-1);
    std::vector<AppAudioState> added;
    for (const auto& [id, name] : unranked) {
        // A stored rank may already be the largest 64-bit value: stay there
        // rather than overflow.
        if (next < std::numeric_limits<std::int64_t>::max()) ++next;
        const auto found = first.find(id);
        if (found == first.end()) {
            AppAudioState fresh = freshApp(id, name);
            fresh.displayRank = next;
            added.push_back(std::move(fresh));
            continue;
        }
        AppAudioState& stored = apps[found->second];
        if (stored.displayName.empty()) stored.displayName = name;
        stored.displayRank = next;
    }
    // Appended only now: `first` points into `apps` by index and by the
    // identifiers' storage.
    for (auto& app : added) apps.push_back(std::move(app));
    return true;
}

void TolvanConfig::adoptAppOwnedSettings(const TolvanConfig& other)
{
    ui = other.ui;
    startAtLogin = other.startAtLogin;
    superVolumeKeys = other.superVolumeKeys;
}

} // namespace tolvan
