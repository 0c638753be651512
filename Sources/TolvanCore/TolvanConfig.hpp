#pragma once

#include "KelmarCore/EQPreset.hpp"
#include "KelmarCore/GlobalListeningSettings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AutoDuckRule.hpp"
#include "TolvanCore/BluetoothDeviceMemory.hpp"
#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/FocusLink.hpp"
#include "TolvanCore/GlobalLocks.hpp"
#include "TolvanCore/HearingCareSettings.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/SystemRowSettings.hpp"
#include "TolvanCore/UIPreferences.hpp"
#include "TolvanCore/WorkspaceLane.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvan {

// The whole persisted state of the mixer: the document of "state.json",
// also carried inside saved rigs and by configuration imports.
//
// Built member by member (aggregate initialisation takes every field in
// declaration order); a default-constructed value is what an empty JSON
// object reads as.
struct TolvanConfig {
    static constexpr std::int64_t currentSchema = 2;
    // The most applications one import takes: far more than anyone mixes,
    // few enough that every status stays well inside a control frame.
    static constexpr std::size_t maximumImportedApps = 1000;

    std::int64_t schemaVersion = currentSchema;
    std::vector<AppAudioState> apps;
    std::vector<DeviceSettings> devices;
    GlobalLocks locks = GlobalLocks::none();
    std::vector<BluetoothDeviceMemory> bluetooth;
    std::vector<WorkspaceLane> lanes;
    std::vector<AutoDuckRule> duckRules;
    std::vector<FocusLink> focusLinks;
    HearingCareSettings hearingCare = HearingCareSettings::off();
    std::vector<OutputGroup> groups;
    UIPreferences ui = UIPreferences::defaults();
    SystemRowSettings systemRows = SystemRowSettings::defaults();
    std::vector<kelmar::EQPreset> customEQPresets;
    std::vector<kelmar::HeadphoneProfile> headphoneProfiles;
    bool stageModePersisted = false; // Bypass All as last set
    bool startAtLogin = false;
    bool superVolumeKeys = true; // volume keys also drive fixed-volume outputs
    double softMasterPercent = 100.0;
    bool softMasterMuted = false;
    SmartSettings smart = SmartSettings::defaults();
    kelmar::GlobalListeningSettings globalListening = kelmar::GlobalListeningSettings::off();
    std::vector<std::string> historicallyAudibleAppIDs;
    std::map<std::string, double> audibleAppLastHeardAt; // seconds since 1970
    std::vector<std::string> hiddenAppIDs;
    std::vector<std::string> manuallyVisibleAppIDs;

    // The configuration of a first start: five seeded favourites and start
    // at login on; otherwise what an empty document reads as.
    static TolvanConfig firstRunDefaults();

    // Fails (DecodingError) only when the value is not a JSON object; every
    // key is read on its own and takes its default when missing, null or
    // unreadable. A list or map with one unreadable element reads as empty.
    static TolvanConfig fromJSON(const nlohmann::json& value);
    // All 25 keys, always. Throws EncodingError for a NaN or infinite number.
    nlohmann::json toJSON() const;

    // The soft master level as a fraction of full scale, 0...1. The stored
    // percentage is read as the file has it, so anything outside 0...100
    // is held to that range here, where it is used.
    double softMasterFraction() const;

    // Removes every plug-in slot (of the applications, the system row and
    // Global Listening) whose saved state cannot be read, so no damaged
    // state reaches a plug-in; says which went and why, one line each.
    std::vector<std::string> dropUnreadablePluginStates();

    // The first record with this bundle identifier (exact match).
    std::optional<AppAudioState> app(std::string_view bundleID) const;
    // Whether the user hid the device with this UID.
    bool hidesDevice(const std::string& uid) const;
    // Replaces the first record with the same id in place, or appends.
    void upsertApp(const AppAudioState& state);

    // Adds newly heard, non-empty identifiers; the list is then rewritten
    // sorted and without duplicates. True when anything was new.
    bool rememberAudibleApps(const std::vector<std::string>& ids);

    // Puts an application on the mixer list by hand, or hides it. Both
    // lists are rewritten sorted and without duplicates.
    void setAppVisible(const std::string& bundleID, bool visible);

    // Gives every listed (identifier, name) pair that is not hidden and has
    // no display rank yet a rank after the highest one in use, in name
    // order, creating records as needed. True when anything changed.
    bool appendUnrankedMixerApps(const std::vector<std::pair<std::string, std::string>>& apps);

    // Copies the application-owned preferences (ui, startAtLogin,
    // superVolumeKeys) from `other`, and nothing else.
    void adoptAppOwnedSettings(const TolvanConfig& other);

    bool operator==(const TolvanConfig&) const = default;
};

} // namespace tolvan
