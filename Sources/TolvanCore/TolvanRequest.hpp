#pragma once

// The one message the application sends the service. Each case is a struct
// holding the case's values; `labels()` names each value's wire key, in
// declaration order, and drives both reading and writing.
//
// Wire form: {"<case name>": {"<label>": value, ...}}; an unlabelled record
// sits under "_0", and a case without values is {"<case name>": {}}.
// Reading is strict: a missing label, a null or a value of the wrong type
// fails the whole request, and unless exactly one key names a case the read
// fails with "Invalid number of keys found, expected one.". Keys that name
// no case, and unknown keys inside the case's object, are ignored. Records
// inside a request are read by their own readers.

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/AutoDuckRule.hpp"
#include "TolvanCore/BluetoothDeviceMemory.hpp"
#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/FocusLink.hpp"
#include "TolvanCore/GlobalLocks.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/WorkspaceLane.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/EQPreset.hpp"
#include "KelmarCore/GlobalListeningSettings.hpp"
#include "KelmarCore/LevelerSettings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace tolvan {

// One value of a request case: its wire key and where the case keeps it.
template <class Case, class Value>
struct RequestLabel {
    std::string_view key;
    Value Case::*member;
};
// Spelled out for compilers without deduction for aggregates (Clang
// before 17).
template <class Case, class Value>
RequestLabel(std::string_view, Value Case::*) -> RequestLabel<Case, Value>;

struct TolvanRequest {
    // ---- Service requests
    // Answers, to show that the service runs.
    struct Ping {
        static constexpr std::string_view caseName = "ping";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const Ping&) const = default;
    };
    // Reports the current state.
    struct Status {
        static constexpr std::string_view caseName = "status";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const Status&) const = default;
    };
    // Releases every tap; the service keeps running.
    struct Shutdown {
        static constexpr std::string_view caseName = "shutdown";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const Shutdown&) const = default;
    };
    // Builds the diagnostics document.
    struct Diagnostics {
        static constexpr std::string_view caseName = "diagnostics";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const Diagnostics&) const = default;
    };
    // Adopts an imported configuration and auto-direct list.
    struct ImportConfiguration {
        TolvanConfig config;
        AutoDirectList autoDirect;
        static constexpr std::string_view caseName = "importConfiguration";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"config", &ImportConfiguration::config},
                              RequestLabel{"autoDirect", &ImportConfiguration::autoDirect}};
        }
        bool operator==(const ImportConfiguration&) const = default;
    };
    // The process of the window that has the focus, as the application sees
    // it, for a service that cannot see the focus itself (its status says
    // when it wants these reports).
    struct ReportFrontmost {
        std::int64_t pid = 0;
        static constexpr std::string_view caseName = "reportFrontmost";
        static constexpr auto labels() { return std::tuple{RequestLabel{"pid", &ReportFrontmost::pid}}; }
        bool operator==(const ReportFrontmost&) const = default;
    };

    // ---- Per-application requests; `bundleID` names the application
    struct EngageApp {
        std::string bundleID;
        static constexpr std::string_view caseName = "engageApp";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &EngageApp::bundleID}}; }
        bool operator==(const EngageApp&) const = default;
    };
    struct DisengageApp {
        std::string bundleID;
        static constexpr std::string_view caseName = "disengageApp";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &DisengageApp::bundleID}}; }
        bool operator==(const DisengageApp&) const = default;
    };
    struct UnlockDirect {
        std::string bundleID;
        static constexpr std::string_view caseName = "unlockDirect";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &UnlockDirect::bundleID}}; }
        bool operator==(const UnlockDirect&) const = default;
    };
    struct RelockDirect {
        std::string bundleID;
        static constexpr std::string_view caseName = "relockDirect";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &RelockDirect::bundleID}}; }
        bool operator==(const RelockDirect&) const = default;
    };
    struct SetAppVolume {
        std::string bundleID;
        double volume = 0;
        static constexpr std::string_view caseName = "setAppVolume";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppVolume::bundleID},
                              RequestLabel{"volume", &SetAppVolume::volume}};
        }
        bool operator==(const SetAppVolume&) const = default;
    };
    struct SetAppMuted {
        std::string bundleID;
        bool muted = false;
        static constexpr std::string_view caseName = "setAppMuted";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppMuted::bundleID},
                              RequestLabel{"muted", &SetAppMuted::muted}};
        }
        bool operator==(const SetAppMuted&) const = default;
    };
    struct SetSoloApps {
        std::vector<std::string> bundleIDs;
        static constexpr std::string_view caseName = "setSoloApps";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleIDs", &SetSoloApps::bundleIDs}}; }
        bool operator==(const SetSoloApps&) const = default;
    };
    struct SetAppSolo {
        std::string bundleID;
        bool soloed = false;
        static constexpr std::string_view caseName = "setAppSolo";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppSolo::bundleID},
                              RequestLabel{"soloed", &SetAppSolo::soloed}};
        }
        bool operator==(const SetAppSolo&) const = default;
    };
    struct SetAppSteadyVolume {
        std::string bundleID;
        bool on = false;
        static constexpr std::string_view caseName = "setAppSteadyVolume";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppSteadyVolume::bundleID},
                              RequestLabel{"on", &SetAppSteadyVolume::on}};
        }
        bool operator==(const SetAppSteadyVolume&) const = default;
    };
    struct SetAppBoost {
        std::string bundleID;
        double multiplier = 0;
        static constexpr std::string_view caseName = "setAppBoost";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppBoost::bundleID},
                              RequestLabel{"multiplier", &SetAppBoost::multiplier}};
        }
        bool operator==(const SetAppBoost&) const = default;
    };
    struct SetAppRedirect {
        std::string bundleID;
        std::string deviceUID;
        static constexpr std::string_view caseName = "setAppRedirect";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppRedirect::bundleID},
                              RequestLabel{"deviceUID", &SetAppRedirect::deviceUID}};
        }
        bool operator==(const SetAppRedirect&) const = default;
    };
    struct SetAppChain {
        std::string bundleID;
        kelmar::ChainSettings chain;
        static constexpr std::string_view caseName = "setAppChain";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppChain::bundleID},
                              RequestLabel{"chain", &SetAppChain::chain}};
        }
        bool operator==(const SetAppChain&) const = default;
    };
    struct SetTimedMute {
        std::string bundleID;
        double seconds = 0;
        static constexpr std::string_view caseName = "setTimedMute";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetTimedMute::bundleID},
                              RequestLabel{"seconds", &SetTimedMute::seconds}};
        }
        bool operator==(const SetTimedMute&) const = default;
    };
    struct CancelTimedMute {
        std::string bundleID;
        static constexpr std::string_view caseName = "cancelTimedMute";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &CancelTimedMute::bundleID}}; }
        bool operator==(const CancelTimedMute&) const = default;
    };
    struct BypassAppEffects {
        std::string bundleID;
        bool bypassed = false;
        static constexpr std::string_view caseName = "bypassAppEffects";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &BypassAppEffects::bundleID},
                              RequestLabel{"bypassed", &BypassAppEffects::bypassed}};
        }
        bool operator==(const BypassAppEffects&) const = default;
    };
    struct ResetApp {
        std::string bundleID;
        static constexpr std::string_view caseName = "resetApp";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleID", &ResetApp::bundleID}}; }
        bool operator==(const ResetApp&) const = default;
    };
    struct SetAppVisible {
        std::string bundleID;
        bool visible = false;
        static constexpr std::string_view caseName = "setAppVisible";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetAppVisible::bundleID},
                              RequestLabel{"visible", &SetAppVisible::visible}};
        }
        bool operator==(const SetAppVisible&) const = default;
    };
    struct SetFavorite {
        std::string bundleID;
        bool favorite = false;
        std::int64_t rank = 0;
        static constexpr std::string_view caseName = "setFavorite";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetFavorite::bundleID},
                              RequestLabel{"favorite", &SetFavorite::favorite},
                              RequestLabel{"rank", &SetFavorite::rank}};
        }
        bool operator==(const SetFavorite&) const = default;
    };
    struct SetAppDisplayOrder {
        std::vector<std::string> bundleIDs;
        static constexpr std::string_view caseName = "setAppDisplayOrder";
        static constexpr auto labels() { return std::tuple{RequestLabel{"bundleIDs", &SetAppDisplayOrder::bundleIDs}}; }
        bool operator==(const SetAppDisplayOrder&) const = default;
    };
    struct SetPinnedEffects {
        std::string bundleID;
        std::vector<std::string> slotIDs;
        static constexpr std::string_view caseName = "setPinnedEffects";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"bundleID", &SetPinnedEffects::bundleID},
                              RequestLabel{"slotIDs", &SetPinnedEffects::slotIDs}};
        }
        bool operator==(const SetPinnedEffects&) const = default;
    };

    // ---- Device, output and system requests; `uid` is a device UID
    struct SetOutputDevice {
        std::string uid;
        static constexpr std::string_view caseName = "setOutputDevice";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uid", &SetOutputDevice::uid}}; }
        bool operator==(const SetOutputDevice&) const = default;
    };
    struct SetOutputDeviceOrdered {
        std::string uid;
        std::string clientID;
        std::uint64_t generation = 0;
        static constexpr std::string_view caseName = "setOutputDeviceOrdered";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"uid", &SetOutputDeviceOrdered::uid},
                              RequestLabel{"clientID", &SetOutputDeviceOrdered::clientID},
                              RequestLabel{"generation", &SetOutputDeviceOrdered::generation}};
        }
        bool operator==(const SetOutputDeviceOrdered&) const = default;
    };
    struct SetInputDevice {
        std::string uid;
        static constexpr std::string_view caseName = "setInputDevice";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uid", &SetInputDevice::uid}}; }
        bool operator==(const SetInputDevice&) const = default;
    };
    struct SetSoundEffectsDevice {
        std::string uid;
        static constexpr std::string_view caseName = "setSoundEffectsDevice";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uid", &SetSoundEffectsDevice::uid}}; }
        bool operator==(const SetSoundEffectsDevice&) const = default;
    };
    struct SetOutputVolume {
        double volume = 0;
        static constexpr std::string_view caseName = "setOutputVolume";
        static constexpr auto labels() { return std::tuple{RequestLabel{"volume", &SetOutputVolume::volume}}; }
        bool operator==(const SetOutputVolume&) const = default;
    };
    struct SetOutputMuted {
        bool muted = false;
        static constexpr std::string_view caseName = "setOutputMuted";
        static constexpr auto labels() { return std::tuple{RequestLabel{"muted", &SetOutputMuted::muted}}; }
        bool operator==(const SetOutputMuted&) const = default;
    };
    struct SetDeviceVolume {
        std::string uid;
        double volume = 0;
        static constexpr std::string_view caseName = "setDeviceVolume";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"uid", &SetDeviceVolume::uid},
                              RequestLabel{"volume", &SetDeviceVolume::volume}};
        }
        bool operator==(const SetDeviceVolume&) const = default;
    };
    struct SetDeviceMuted {
        std::string uid;
        bool muted = false;
        static constexpr std::string_view caseName = "setDeviceMuted";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"uid", &SetDeviceMuted::uid},
                              RequestLabel{"muted", &SetDeviceMuted::muted}};
        }
        bool operator==(const SetDeviceMuted&) const = default;
    };
    struct SetDeviceSampleRate {
        std::string uid;
        double rate = 0;
        static constexpr std::string_view caseName = "setDeviceSampleRate";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"uid", &SetDeviceSampleRate::uid},
                              RequestLabel{"rate", &SetDeviceSampleRate::rate}};
        }
        bool operator==(const SetDeviceSampleRate&) const = default;
    };
    struct SetSystemChain {
        kelmar::ChainSettings chain;
        static constexpr std::string_view caseName = "setSystemChain";
        static constexpr auto labels() { return std::tuple{RequestLabel{"chain", &SetSystemChain::chain}}; }
        bool operator==(const SetSystemChain&) const = default;
    };
    struct SetSystemMagicBoost {
        kelmar::LevelerSettings settings;
        static constexpr std::string_view caseName = "setSystemMagicBoost";
        static constexpr auto labels() { return std::tuple{RequestLabel{"settings", &SetSystemMagicBoost::settings}}; }
        bool operator==(const SetSystemMagicBoost&) const = default;
    };
    struct SetGlobalListening {
        kelmar::GlobalListeningSettings value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setGlobalListening";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetGlobalListening::value}}; }
        bool operator==(const SetGlobalListening&) const = default;
    };
    struct ListDevices {
        static constexpr std::string_view caseName = "listDevices";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListDevices&) const = default;
    };
    struct SetDeviceSettings {
        DeviceSettings value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setDeviceSettings";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetDeviceSettings::value}}; }
        bool operator==(const SetDeviceSettings&) const = default;
    };
    struct SetDeviceHidden {
        std::string uid;
        bool hidden = false;
        static constexpr std::string_view caseName = "setDeviceHidden";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"uid", &SetDeviceHidden::uid},
                              RequestLabel{"hidden", &SetDeviceHidden::hidden}};
        }
        bool operator==(const SetDeviceHidden&) const = default;
    };
    struct SetLocks {
        GlobalLocks value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setLocks";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetLocks::value}}; }
        bool operator==(const SetLocks&) const = default;
    };
    struct SetPreferredOrder {
        std::vector<std::string> uids;
        static constexpr std::string_view caseName = "setPreferredOrder";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uids", &SetPreferredOrder::uids}}; }
        bool operator==(const SetPreferredOrder&) const = default;
    };
    struct SetDeviceDisplayOrder {
        std::vector<std::string> uids;
        static constexpr std::string_view caseName = "setDeviceDisplayOrder";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uids", &SetDeviceDisplayOrder::uids}}; }
        bool operator==(const SetDeviceDisplayOrder&) const = default;
    };
    struct StageMode {
        bool on = false;
        static constexpr std::string_view caseName = "stageMode";
        static constexpr auto labels() { return std::tuple{RequestLabel{"on", &StageMode::on}}; }
        bool operator==(const StageMode&) const = default;
    };
    struct SetManualDuck {
        bool on = false;
        static constexpr std::string_view caseName = "setManualDuck";
        static constexpr auto labels() { return std::tuple{RequestLabel{"on", &SetManualDuck::on}}; }
        bool operator==(const SetManualDuck&) const = default;
    };
    struct SaveGroup {
        OutputGroup value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "saveGroup";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SaveGroup::value}}; }
        bool operator==(const SaveGroup&) const = default;
    };
    struct DeleteGroup {
        std::string id;
        static constexpr std::string_view caseName = "deleteGroup";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &DeleteGroup::id}}; }
        bool operator==(const DeleteGroup&) const = default;
    };

    // ---- Scene and preset requests; a scene is a saved rig named by `name`
    struct SaveConfig {
        std::string name;
        static constexpr std::string_view caseName = "saveConfig";
        static constexpr auto labels() { return std::tuple{RequestLabel{"name", &SaveConfig::name}}; }
        bool operator==(const SaveConfig&) const = default;
    };
    struct LoadConfig {
        std::string name;
        static constexpr std::string_view caseName = "loadConfig";
        static constexpr auto labels() { return std::tuple{RequestLabel{"name", &LoadConfig::name}}; }
        bool operator==(const LoadConfig&) const = default;
    };
    struct ListConfigs {
        static constexpr std::string_view caseName = "listConfigs";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListConfigs&) const = default;
    };
    struct DeleteConfig {
        std::string name;
        static constexpr std::string_view caseName = "deleteConfig";
        static constexpr auto labels() { return std::tuple{RequestLabel{"name", &DeleteConfig::name}}; }
        bool operator==(const DeleteConfig&) const = default;
    };
    struct RenameConfig {
        std::string oldName;
        std::string newName;
        static constexpr std::string_view caseName = "renameConfig";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"oldName", &RenameConfig::oldName},
                              RequestLabel{"newName", &RenameConfig::newName}};
        }
        bool operator==(const RenameConfig&) const = default;
    };
    struct SetConfigIcon {
        std::string name;
        std::string iconName;
        static constexpr std::string_view caseName = "setConfigIcon";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"name", &SetConfigIcon::name},
                              RequestLabel{"iconName", &SetConfigIcon::iconName}};
        }
        bool operator==(const SetConfigIcon&) const = default;
    };
    struct SaveEQPreset {
        kelmar::EQPreset value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "saveEQPreset";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SaveEQPreset::value}}; }
        bool operator==(const SaveEQPreset&) const = default;
    };
    struct DeleteEQPreset {
        std::string id;
        static constexpr std::string_view caseName = "deleteEQPreset";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &DeleteEQPreset::id}}; }
        bool operator==(const DeleteEQPreset&) const = default;
    };
    struct ListEQPresets {
        static constexpr std::string_view caseName = "listEQPresets";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListEQPresets&) const = default;
    };

    // ---- Automation, smart-feature, catalogue and MIDI requests
    struct SetLane {
        WorkspaceLane value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setLane";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetLane::value}}; }
        bool operator==(const SetLane&) const = default;
    };
    struct RemoveLane {
        std::string id;
        static constexpr std::string_view caseName = "removeLane";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &RemoveLane::id}}; }
        bool operator==(const RemoveLane&) const = default;
    };
    struct SetDuckRule {
        AutoDuckRule value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setDuckRule";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetDuckRule::value}}; }
        bool operator==(const SetDuckRule&) const = default;
    };
    struct RemoveDuckRule {
        std::string id;
        static constexpr std::string_view caseName = "removeDuckRule";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &RemoveDuckRule::id}}; }
        bool operator==(const RemoveDuckRule&) const = default;
    };
    struct SetFocusLink {
        FocusLink value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setFocusLink";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetFocusLink::value}}; }
        bool operator==(const SetFocusLink&) const = default;
    };
    struct RemoveFocusLink {
        std::string id;
        static constexpr std::string_view caseName = "removeFocusLink";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &RemoveFocusLink::id}}; }
        bool operator==(const RemoveFocusLink&) const = default;
    };
    struct SetSmartSettings {
        SmartSettings value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setSmartSettings";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetSmartSettings::value}}; }
        bool operator==(const SetSmartSettings&) const = default;
    };
    struct SetPreferredMics {
        std::vector<std::string> uids;
        static constexpr std::string_view caseName = "setPreferredMics";
        static constexpr auto labels() { return std::tuple{RequestLabel{"uids", &SetPreferredMics::uids}}; }
        bool operator==(const SetPreferredMics&) const = default;
    };
    struct ListInstalledApps {
        static constexpr std::string_view caseName = "listInstalledApps";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListInstalledApps&) const = default;
    };
    struct ListRunningAudioApps {
        static constexpr std::string_view caseName = "listRunningAudioApps";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListRunningAudioApps&) const = default;
    };
    struct ScanAudioUnits {
        static constexpr std::string_view caseName = "scanAudioUnits";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ScanAudioUnits&) const = default;
    };
    struct ListAudioUnits {
        static constexpr std::string_view caseName = "listAudioUnits";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListAudioUnits&) const = default;
    };
    struct ListBluetooth {
        static constexpr std::string_view caseName = "listBluetooth";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListBluetooth&) const = default;
    };
    struct SetBluetoothMemory {
        BluetoothDeviceMemory value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setBluetoothMemory";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetBluetoothMemory::value}}; }
        bool operator==(const SetBluetoothMemory&) const = default;
    };
    struct SetOutputOnlyMode {
        std::string deviceUID;
        bool on = false;
        static constexpr std::string_view caseName = "setOutputOnlyMode";
        static constexpr auto labels()
        {
            return std::tuple{RequestLabel{"deviceUID", &SetOutputOnlyMode::deviceUID},
                              RequestLabel{"on", &SetOutputOnlyMode::on}};
        }
        bool operator==(const SetOutputOnlyMode&) const = default;
    };
    struct SetMIDIMapping {
        MIDIMapping value;  // unlabelled: "_0" on the wire
        static constexpr std::string_view caseName = "setMIDIMapping";
        static constexpr auto labels() { return std::tuple{RequestLabel{"_0", &SetMIDIMapping::value}}; }
        bool operator==(const SetMIDIMapping&) const = default;
    };
    struct RemoveMIDIMapping {
        std::string id;
        static constexpr std::string_view caseName = "removeMIDIMapping";
        static constexpr auto labels() { return std::tuple{RequestLabel{"id", &RemoveMIDIMapping::id}}; }
        bool operator==(const RemoveMIDIMapping&) const = default;
    };
    struct ListMIDIMappings {
        static constexpr std::string_view caseName = "listMIDIMappings";
        static constexpr auto labels() { return std::tuple{}; }
        bool operator==(const ListMIDIMappings&) const = default;
    };

    using Case = std::variant<
        Ping,
        Status,
        Shutdown,
        Diagnostics,
        ImportConfiguration,
        ReportFrontmost,
        EngageApp,
        DisengageApp,
        UnlockDirect,
        RelockDirect,
        SetAppVolume,
        SetAppMuted,
        SetSoloApps,
        SetAppSolo,
        SetAppSteadyVolume,
        SetAppBoost,
        SetAppRedirect,
        SetAppChain,
        SetTimedMute,
        CancelTimedMute,
        BypassAppEffects,
        ResetApp,
        SetAppVisible,
        SetFavorite,
        SetAppDisplayOrder,
        SetPinnedEffects,
        SetOutputDevice,
        SetOutputDeviceOrdered,
        SetInputDevice,
        SetSoundEffectsDevice,
        SetOutputVolume,
        SetOutputMuted,
        SetDeviceVolume,
        SetDeviceMuted,
        SetDeviceSampleRate,
        SetSystemChain,
        SetSystemMagicBoost,
        SetGlobalListening,
        ListDevices,
        SetDeviceSettings,
        SetDeviceHidden,
        SetLocks,
        SetPreferredOrder,
        SetDeviceDisplayOrder,
        StageMode,
        SetManualDuck,
        SaveGroup,
        DeleteGroup,
        SaveConfig,
        LoadConfig,
        ListConfigs,
        DeleteConfig,
        RenameConfig,
        SetConfigIcon,
        SaveEQPreset,
        DeleteEQPreset,
        ListEQPresets,
        SetLane,
        RemoveLane,
        SetDuckRule,
        RemoveDuckRule,
        SetFocusLink,
        RemoveFocusLink,
        SetSmartSettings,
        SetPreferredMics,
        ListInstalledApps,
        ListRunningAudioApps,
        ScanAudioUnits,
        ListAudioUnits,
        ListBluetooth,
        SetBluetoothMemory,
        SetOutputOnlyMode,
        SetMIDIMapping,
        RemoveMIDIMapping,
        ListMIDIMappings
    >;

    Case value;

    template <class C>
        requires(std::is_constructible_v<Case, C &&> && std::is_class_v<std::decay_t<C>> &&
                 requires { std::decay_t<C>::caseName; })
    TolvanRequest(C&& c) : value(std::forward<C>(c))
    {
    }

    // The case's name as it appears on the wire.
    std::string_view caseName() const;

    template <class C>
    bool is() const
    {
        return std::holds_alternative<C>(value);
    }
    template <class C>
    const C* get() const
    {
        return std::get_if<C>(&value);
    }

    bool operator==(const TolvanRequest&) const = default;

    // Throws kelmar::json::DecodingError; nothing of a partly read request
    // remains.
    static TolvanRequest fromJSON(const nlohmann::json& value);
    // Every label is written, in declaration order. Serialising the result
    // with kelmar::json::dump fails (EncodingError) when a number anywhere
    // in it is not finite.
    nlohmann::json toJSON() const;
};

} // namespace tolvan
