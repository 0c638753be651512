#pragma once

// A configuration with every field away from its default and every list and
// map holding something, for round trips and hostile-input mutations.

#include "TolvanCore/TolvanConfig.hpp"

#include <string>
#include <vector>

namespace tolvan::testing {

inline kelmar::ChainSettings sampleChain()
{
    kelmar::ChainSettings chain;
    const std::string eq = R"({"bandGainsDB":[1,2,3,4,5,6,5,4,3,2],"preampDB":-3,"enabled":true})";
    chain.slots.emplace_back("slot-eq", kelmar::EffectKind::eq10, "Voice", false,
                             std::vector<std::uint8_t>(eq.begin(), eq.end()));
    chain.slots.emplace_back("slot-au", kelmar::EffectKind::audioUnit, "", true, std::vector<std::uint8_t>{},
                             kelmar::AUComponentKey{0x61756678, 0x64656c79, 0x6170706c, "Delay", "Maker"},
                             std::vector<std::uint8_t>{1, 2, 3});
    chain.overdrive = kelmar::OverdriveSettings(2.5);
    return chain;
}

inline TolvanConfig sampleConfig()
{
    TolvanConfig c;
    c.schemaVersion = 3;
    c.apps = {
        AppAudioState("com.example.player", "Player", 0.5, true, sampleChain(), "dev-usb", true, 2, 7, true, false,
                      false, 1700000000.5, true, {"slot-eq"}, {{"dev-usb", 0.75}, {"dev-hdmi", 1.25}}, true, true),
        AppAudioState("com.example.call", "", 1.0, false, kelmar::ChainSettings::empty(), "", false, 0, std::nullopt,
                      false, true, true, std::nullopt, false, {}, {}, false, false),
    };
    c.devices = {DeviceSettings("dev-usb", "Desk", "hifispeaker", 80.0, true, true, false, 1, 2, 42, 1700000123.25)};
    c.locks = GlobalLocks{true, false, true, false, true};
    c.bluetooth = {BluetoothDeviceMemory{"bt-1", "Buds", 0.4, "builtin-bass", 250.0, true, 1024}};
    c.lanes = {WorkspaceLane{"LANE-1", "com.example.player", "dev-usb", false}};
    c.duckRules = {AutoDuckRule("RULE-1", "com.example.call", {"com.example.player"}, -9.0, 300.0, false)};
    c.focusLinks = {FocusLink{"FOCUS-1", "Work", "Desk rig"}};
    c.hearingCare = HearingCareSettings(true, true, 0.6);
    c.groups = {OutputGroup{"group-1", "Everywhere", "tv",
                            {OutputGroupMember("dev-usb", 0.8, false), OutputGroupMember("dev-hdmi", 0.3, true)}}};
    c.ui = UIPreferences{false, true, true, "dark", "#FF8800", MenuBarIconStyle::matchOutputDevice, 720.0};
    c.systemRows = SystemRowSettings{"dev-usb", true, InputMeteringMode::active, sampleChain(),
                                     kelmar::LevelerSettings(0.6, true)};
    c.customEQPresets = {kelmar::EQPreset{"mine", "Mine", "music.note",
                                          kelmar::EQ10Settings({1, -1, 2, -2, 3, -3, 4, -4, 5, -5}, 1.5, true),
                                          false}};
    c.headphoneProfiles = {kelmar::HeadphoneProfile{
        "HP-1", "Studio Cans", -6.5,
        {kelmar::ParametricFilter{kelmar::ParametricFilter::Kind::lowShelf, 105.0, 4.5, 0.7},
         kelmar::ParametricFilter{kelmar::ParametricFilter::Kind::peaking, 3200.0, -2.0, 1.4}}}};
    c.stageModePersisted = true;
    c.startAtLogin = true;
    c.superVolumeKeys = false;
    c.softMasterPercent = 62.5;
    c.softMasterMuted = true;
    c.smart = SmartSettings(true, 25.0, true, -6.0, true, true, -20.0, {"com.example.left"}, false, {"mic-1", "mic-2"});
    c.globalListening = kelmar::GlobalListeningSettings(
        true,
        kelmar::ListeningEQSettings({kelmar::ListeningEQBand("band-1", kelmar::ListeningFilterKind::lowShelf, 120.0,
                                                             3.0, 0.707, true)}),
        kelmar::ListeningBalancerSettings(true, -18.0, 40.0),
        {kelmar::EffectSlot("global-au", kelmar::EffectKind::audioUnit, "Room", false, {},
                            kelmar::AUComponentKey{0x61756678, 0x72766262, 0x6170706c, "Reverb", "Maker"},
                            std::vector<std::uint8_t>{9})});
    c.historicallyAudibleAppIDs = {"com.example.call", "com.example.player"};
    c.audibleAppLastHeardAt = {{"com.example.player", 1700000200.0}};
    c.hiddenAppIDs = {"com.example.hidden"};
    c.manuallyVisibleAppIDs = {"com.example.shown"};
    return c;
}

} // namespace tolvan::testing
