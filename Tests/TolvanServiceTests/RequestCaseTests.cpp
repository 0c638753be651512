// Every request case of the device, system, device-settings, list-edit,
// MIDI-mapping and listing groups through the dispatcher over a runtime on
// the simulated machine: its reply and what it stored.

#include "RequestFixture.hpp"

#include "TolvanService/AUCatalogue.hpp"
#include "TolvanService/AppDirectory.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/MIDIMapping.hpp"

#include "KelmarCore/EQPresets.hpp"

#include "Support/FileIO.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace tolvan::test {
namespace {

// The shape a reply must have: its flag, its text (none: not checked), and
// whether it carries a status and a payload.
struct Shape {
    bool ok = true;
    std::optional<std::string> message = std::string();
    bool status = true;
    bool payload = false;
};

struct RequestCase {
    const char* name;
    TolvanRequest request;
    Shape shape;
    // What the request must have changed; gets the live configuration.
    std::function<void(RequestTest&, const TolvanReply&)> check = {};
    // Set-up before the request; the runtime runs over `config`.
    std::function<void(RequestTest&, TolvanConfig&)> seed = {};
};

class RequestCaseTest : public RequestTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestCaseTest, AnswersItsShapeAndStoresItsChange)
{
    const RequestCase& c = GetParam();
    TolvanConfig config;
    if (c.seed) c.seed(*this, config);
    startWith(config);
    const TolvanReply reply = handle(c.request);
    EXPECT_EQ(reply.ok, c.shape.ok) << reply.message;
    if (c.shape.message) {
        EXPECT_EQ(reply.message, *c.shape.message);
    }
    EXPECT_EQ(reply.status.has_value(), c.shape.status);
    EXPECT_EQ(reply.payload.has_value(), c.shape.payload);
    if (c.check) c.check(*this, reply);
}

DeviceSettings deviceRecord(const std::string& uid)
{
    return DeviceSettings(uid, "", "", 100.0, false, false, true, std::nullopt, std::nullopt, 0, std::nullopt);
}

const DeviceSettings* findDevice(const TolvanConfig& config, const std::string& uid)
{
    for (const auto& d : config.devices)
        if (d.id == uid) return &d;
    return nullptr;
}

// The reply status's entry of the device (a default one when it is missing).
DeviceLiveStatus liveDevice(const TolvanStatus& status, const std::string& uid)
{
    for (const auto& d : status.devices)
        if (d.id == uid) return d;
    ADD_FAILURE() << uid << " is not in the status";
    return {};
}

template <class Records>
std::vector<std::string> ids(const Records& records)
{
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

using R = TolvanRequest;
const Shape refusedShape{false, std::nullopt, false, false};
const Shape listShape{true, "", false, true};
const Shape ackShape{true, "", false, false};

INSTANTIATE_TEST_SUITE_P(
    Devices, RequestCaseTest,
    ::testing::Values(
        RequestCase{"inputToAnUnknownDevice", R::SetInputDevice{"nowhere"}, {false, "no device with uid nowhere", false}},
        RequestCase{"inputToTheHeadset", R::SetInputDevice{RequestTest::headset}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_EQ(t.defaultUID(true), RequestTest::headset);
                        EXPECT_EQ(reply.status->defaultInputUID, RequestTest::headset); // the reply shows the change
                        EXPECT_TRUE(liveDevice(*reply.status, RequestTest::headset).isDefaultInput);
                        EXPECT_EQ(findDevice(t.savedConfig(), RequestTest::headset)->useCount, 1);
                    }},
        RequestCase{"inputToAHiddenDevice", R::SetInputDevice{RequestTest::headset},
                    {false, "device refused or hidden"},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.defaultUID(true), RequestTest::microphone); },
                    [](RequestTest&, TolvanConfig& c) {
                        c.devices = {deviceRecord(RequestTest::headset)};
                        c.devices[0].hidden = true;
                    }},
        RequestCase{"inputWithMicFollowPutsItFirst", R::SetInputDevice{RequestTest::headset}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().smart.preferredMicUIDs,
                                  (std::vector<std::string>{RequestTest::headset, "a"}));
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.smart.micFollow = true;
                        c.smart.preferredMicUIDs = {"a", RequestTest::headset};
                    }},
        // A switch the audio system confirms: the output becomes the only
        // preferred one, its use is counted once (the picture read after the
        // switch sees the same use again) and the reply shows it.
        RequestCase{"outputToUSB", R::SetOutputDevice{RequestTest::usb}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_EQ(t.defaultUID(false), RequestTest::usb);
                        EXPECT_EQ(reply.status->defaultOutputUID, RequestTest::usb);
                        const TolvanConfig saved = t.savedConfig();
                        const DeviceSettings* usb = findDevice(saved, RequestTest::usb);
                        ASSERT_NE(usb, nullptr);
                        EXPECT_EQ(usb->useCount, 1);
                        EXPECT_EQ(usb->preferredRank, std::optional<std::int64_t>(0));
                        const DeviceSettings* speakers = findDevice(saved, RequestTest::speakers);
                        ASSERT_NE(speakers, nullptr);
                        EXPECT_EQ(speakers->preferredRank, std::nullopt);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.devices = {deviceRecord(RequestTest::speakers)};
                        c.devices[0].preferredRank = 0;
                    }},
        RequestCase{"outputToAnUnknownDevice", R::SetOutputDevice{"nowhere"},
                    {false, "no output device matching nowhere", false},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.defaultUID(false), RequestTest::speakers); }},
        // A refusal names the audio system and where the output stayed.
        RequestCase{"outputRefusedByTheAudioSystem", R::SetOutputDevice{RequestTest::usb},
                    {false, "The audio system did not switch to USB DAC; output remains on Built-in Speakers"},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.defaultUID(false), RequestTest::speakers); },
                    [](RequestTest& t, TolvanConfig&) {
                        audio::WorldFaults faults;
                        faults.refusedWrites = {{audio::kAudioHardwarePropertyDefaultOutputDevice, ""}};
                        t.world->setFaults(faults);
                    }},
        RequestCase{"alertSoundsToUSB", R::SetSoundEffectsDevice{RequestTest::usb}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().systemRows.soundEffectsDeviceUID, RequestTest::usb);
                        EXPECT_FALSE(t.savedConfig().systemRows.soundEffectsFollowsOutput);
                    }},
        RequestCase{"alertSoundsToUSBCountOneUseOfIt", R::SetSoundEffectsDevice{RequestTest::usb}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        const DeviceSettings* usb = findDevice(t.savedConfig(), RequestTest::usb);
                        ASSERT_NE(usb, nullptr);
                        EXPECT_EQ(usb->useCount, 1);
                    }},
        RequestCase{"alertSoundsFollowTheOutput", R::SetSoundEffectsDevice{""}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_TRUE(t.savedConfig().systemRows.soundEffectsFollowsOutput);
                    }},
        RequestCase{"alertSoundsToAHiddenDeviceAreStillStored", R::SetSoundEffectsDevice{RequestTest::usb},
                    {false, "the audio system refused the sound effects device"},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().systemRows.soundEffectsDeviceUID, RequestTest::usb);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.devices = {deviceRecord(RequestTest::usb)};
                        c.devices[0].hidden = true;
                    }},
        RequestCase{"alertSoundsToAnUnknownDevice", R::SetSoundEffectsDevice{"nowhere"}, refusedShape},
        RequestCase{"hardwareOutputVolume", R::SetOutputVolume{0.25}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_NEAR(*t.volumeOf(RequestTest::speakers), 0.25, 1e-6);
                        EXPECT_NEAR(reply.status->outputVolume, 0.25, 1e-6);
                        EXPECT_FALSE(t.runtime->devices().lockedVolume());
                    }},
        RequestCase{"hardwareOutputVolumeUnderTheLockIsHeld", R::SetOutputVolume{0.4}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.runtime->devices().lockedVolume(), std::optional<double>(0.4));
                    },
                    [](RequestTest&, TolvanConfig& c) { c.locks.volume = true; }},
        RequestCase{"softOutputVolumeIsCappedByTheDevice", R::SetOutputVolume{0.75}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_EQ(t.savedConfig().softMasterPercent, 60.0);
                        EXPECT_TRUE(reply.status->outputVolumeIsSoft);
                        EXPECT_NEAR(reply.status->outputVolume, 0.6, 1e-9);
                    },
                    [](RequestTest& t, TolvanConfig& c) {
                        t.world->setDefaultDevice(audio::World::DefaultRole::output, RequestTest::soft);
                        c.devices = {deviceRecord(RequestTest::soft)};
                        c.devices[0].maxVolumePercent = 60;
                    }},
        RequestCase{"softOutputVolumeAboveFull", R::SetOutputVolume{1.5}, {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.savedConfig().softMasterPercent, 100.0); },
                    [](RequestTest& t, TolvanConfig&) {
                        t.world->setDefaultDevice(audio::World::DefaultRole::output, RequestTest::soft);
                    }},
        RequestCase{"softOutputVolumeBelowSilence", R::SetOutputVolume{-0.5}, {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.savedConfig().softMasterPercent, 0.0); },
                    [](RequestTest& t, TolvanConfig&) {
                        t.world->setDefaultDevice(audio::World::DefaultRole::output, RequestTest::soft);
                    }},
        RequestCase{"softOutputMute", R::SetOutputMuted{true}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_TRUE(t.savedConfig().softMasterMuted);
                        EXPECT_TRUE(reply.status->outputMuted);
                    },
                    [](RequestTest& t, TolvanConfig&) {
                        t.world->setDefaultDevice(audio::World::DefaultRole::output, RequestTest::soft);
                    }},
        RequestCase{"hardwareOutputMute", R::SetOutputMuted{true}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_FALSE(t.savedConfig().softMasterMuted);
                        EXPECT_TRUE(reply.status->outputMuted);
                    }},
        RequestCase{"deviceVolume", R::SetDeviceVolume{RequestTest::usb, 0.3}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_NEAR(*t.volumeOf(RequestTest::usb), 0.3, 1e-6);
                        EXPECT_NEAR(liveDevice(*reply.status, RequestTest::usb).volume, 0.3, 1e-6);
                    }},
        RequestCase{"deviceVolumeRefusedByTheDevice", R::SetDeviceVolume{RequestTest::usb, 0.3}, {false, ""},
                    {},
                    [](RequestTest& t, TolvanConfig&) {
                        audio::WorldFaults faults;
                        faults.refusedWrites = {{0, RequestTest::usb}};
                        t.world->setFaults(faults);
                    }},
        RequestCase{"deviceVolumeOfAnUnknownDevice", R::SetDeviceVolume{"nowhere", 0.3},
                    {false, "no device with uid nowhere", false}},
        RequestCase{"deviceMute", R::SetDeviceMuted{RequestTest::usb, true}, {},
                    [](RequestTest&, const TolvanReply& reply) {
                        EXPECT_TRUE(liveDevice(*reply.status, RequestTest::usb).muted);
                    }},
        RequestCase{"deviceMuteOfAnUnknownDevice", R::SetDeviceMuted{"nowhere", true}, refusedShape},
        RequestCase{"sampleRateUnderTheLockIsRememberedEvenWhenRefused", R::SetDeviceSampleRate{RequestTest::usb, 96000},
                    {false, ""}, {}, [](RequestTest&, TolvanConfig& c) { c.locks.sampleRate = true; }},
        RequestCase{"sampleRate", R::SetDeviceSampleRate{RequestTest::usb, 44100}, {}},
        RequestCase{"sampleRateOfAnUnknownDevice", R::SetDeviceSampleRate{"nowhere", 44100}, refusedShape},
        RequestCase{"listDevices", R::ListDevices{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) {
                        std::set<std::string> listed;
                        for (const auto& d : RequestTest::payload(reply)) listed.insert(d["id"].get<std::string>());
                        for (const char* uid : {RequestTest::speakers, RequestTest::microphone, RequestTest::usb,
                                                RequestTest::soft, RequestTest::headset})
                            EXPECT_TRUE(listed.contains(uid)) << uid;
                    }},
        RequestCase{"listBluetooth", R::ListBluetooth{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) {
                        const auto list = RequestTest::payload(reply);
                        ASSERT_EQ(list.size(), 1u);
                        EXPECT_EQ(list[0]["id"], RequestTest::headset);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SystemEffectsLocksAndModes, RequestCaseTest,
    ::testing::Values(
        RequestCase{"ping", R::Ping{}, {true, "tolvan 3.1", false}},
        RequestCase{"status", R::Status{}, {}},
        RequestCase{"shutdown", R::Shutdown{}, {true, "audio returned to the OS", false}},
        // The simulated machine knows its own frontmost application; a status
        // there asks for no reports.
        RequestCase{"statusAsksForNoFocusReports", R::Status{}, {},
                    [](RequestTest&, const TolvanReply& reply) {
                        EXPECT_FALSE(reply.status->frontmostReportsWanted);
                        EXPECT_EQ(reply.status->reportedFrontmostPID, std::nullopt);
                    }},
        RequestCase{"focusReportNotWanted", R::ReportFrontmost{::getpid()},
                    {false, "the service does not take the frontmost application from reports now", false}},
        RequestCase{"focusReportOfProcessZero", R::ReportFrontmost{0},
                    {false, "the frontmost application's process id 0 is not a process id", false}},
        RequestCase{"focusReportOfANegativeProcess", R::ReportFrontmost{-7},
                    {false, "the frontmost application's process id -7 is not a process id", false}},
        RequestCase{"focusReportOfAHugeProcess", R::ReportFrontmost{std::int64_t(1) << 40},
                    {false, "the frontmost application's process id 1099511627776 is not a process id", false}},
        RequestCase{"systemChain", R::SetSystemChain{[] {
                        auto chain = kelmar::ChainSettings::empty();
                        chain.bypassed = true;
                        return chain;
                    }()},
                    {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.savedConfig().systemRows.systemChain.bypassed); }},
        RequestCase{"magicBoost", R::SetSystemMagicBoost{kelmar::LevelerSettings{0.5, true}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_TRUE(t.savedConfig().systemRows.systemMagicBoost.enabled);
                    }},
        RequestCase{"globalListening", R::SetGlobalListening{[] {
                        kelmar::GlobalListeningSettings s;
                        s.enabled = true;
                        return s;
                    }()},
                    {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.savedConfig().globalListening.enabled); }},
        RequestCase{"locks", R::SetLocks{GlobalLocks{true, false, true, false, true}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().locks, (GlobalLocks{true, false, true, false, true}));
                        EXPECT_TRUE(t.runtime->devices().locks().volume);
                    }},
        RequestCase{"stageModeOn", R::StageMode{true},
                    {true, "Bypass All on: every tap released; muted apps are audible until you turn it off"},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_TRUE(reply.status->stageMode);
                        EXPECT_TRUE(t.savedConfig().stageModePersisted);
                    }},
        RequestCase{"stageModeOff", R::StageMode{false}, {true, "Bypass All off: every setting restored, mutes included"},
                    [](RequestTest&, const TolvanReply& reply) { EXPECT_FALSE(reply.status->stageMode); }},
        RequestCase{"manualDuckOn", R::SetManualDuck{true}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_TRUE(reply.status->manualDuckOn);
                        EXPECT_TRUE(t.log.contains("tolvan: manual duck ON"));
                    }},
        RequestCase{"manualDuckOff", R::SetManualDuck{false}, {},
                    [](RequestTest& t, const TolvanReply& reply) {
                        EXPECT_FALSE(reply.status->manualDuckOn);
                        EXPECT_TRUE(t.log.contains("tolvan: manual duck off"));
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    DeviceSettingsRequests, RequestCaseTest,
    ::testing::Values(
        RequestCase{"settingsReplaceTheRecordInPlace", R::SetDeviceSettings{[] {
                        auto d = deviceRecord(RequestTest::usb);
                        d.nickname = "Desk";
                        return d;
                    }()},
                    {},
                    [](RequestTest& t, const TolvanReply&) {
                        const auto stored = ids(t.savedConfig().devices);
                        ASSERT_GE(stored.size(), 2u);
                        EXPECT_EQ(stored[0], RequestTest::usb);
                        EXPECT_EQ(stored[1], "other");
                        EXPECT_EQ(t.savedConfig().devices[0].nickname, "Desk");
                    },
                    [](RequestTest&, TolvanConfig& c) { c.devices = {deviceRecord(RequestTest::usb), deviceRecord("other")}; }},
        RequestCase{"hidingTheSystemOutputIsRefused", R::SetDeviceSettings{[] {
                        auto d = deviceRecord(RequestTest::speakers);
                        d.hidden = true;
                        return d;
                    }()},
                    {false, "Choose another system output, alert sounds device first, then remove this device from Tolvan."},
                    [](RequestTest& t, const TolvanReply&) {
                        const TolvanConfig live = t.live(); // the record found lives in it
                        const auto* stored = findDevice(live, RequestTest::speakers);
                        EXPECT_TRUE(!stored || !stored->hidden);
                    }},
        RequestCase{"visibleSettingsOfTheSystemOutput", R::SetDeviceSettings{deviceRecord(RequestTest::speakers)}, {}},
        RequestCase{"hidingTheSystemInputIsRefused", R::SetDeviceHidden{RequestTest::microphone, true},
                    {false, "Choose another system input device first, then remove this device from Tolvan."}},
        RequestCase{"hidingAnUnknownDevice", R::SetDeviceHidden{"nowhere", true}, {false, "no device with uid nowhere"}},
        RequestCase{"hidingAGroupMemberRemovesTheGroupAndRedirects", R::SetDeviceHidden{RequestTest::usb, true},
                    {true, "Removed from Tolvan. The device itself stays as it is in the audio system."},
                    [](RequestTest& t, const TolvanReply&) {
                        const TolvanConfig saved = t.savedConfig();
                        EXPECT_TRUE(saved.groups.empty());
                        EXPECT_TRUE(saved.lanes.empty());
                        EXPECT_EQ(saved.app("com.example.player")->redirectUID, "");
                        EXPECT_EQ(saved.systemRows.soundEffectsDeviceUID, "");
                        EXPECT_TRUE(findDevice(saved, RequestTest::usb)->hidden);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        OutputGroup group;
                        group.id = "g";
                        group.name = "Pair";
                        group.members = {{RequestTest::usb, 1.0, false}, {RequestTest::headset, 1.0, false}};
                        c.groups = {group};
                        c.lanes = {{"lane", "com.example.player", RequestTest::usb, true}};
                        AppAudioState app = RuntimeTest::engagedApp("com.example.player");
                        app.redirectUID = RequestTest::usb;
                        c.apps = {app};
                        c.systemRows.soundEffectsDeviceUID = RequestTest::usb;
                    }},
        RequestCase{"restoringADisconnectedDevice", R::SetDeviceHidden{"gone", false}, {true, "Device restored to Tolvan."},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_FALSE(findDevice(t.savedConfig(), "gone")->hidden); },
                    [](RequestTest&, TolvanConfig& c) {
                        c.devices = {deviceRecord("gone")};
                        c.devices[0].hidden = true;
                    }},
        RequestCase{"preferredOrderWithADuplicate", R::SetPreferredOrder{{"a", "b", "a"}},
                    {false, "Preferred-device order contains duplicates."},
                    [](RequestTest& t, const TolvanReply&) {
                        for (const auto& d : t.live().devices) EXPECT_FALSE(d.preferredRank) << d.id;
                    }},
        RequestCase{"preferredOrder", R::SetPreferredOrder{{RequestTest::usb, RequestTest::speakers}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        const TolvanConfig saved = t.savedConfig();
                        EXPECT_EQ(findDevice(saved, RequestTest::usb)->preferredRank, 0);
                        EXPECT_EQ(findDevice(saved, RequestTest::speakers)->preferredRank, 1);
                        EXPECT_FALSE(findDevice(saved, "old")->preferredRank);
                        EXPECT_FALSE(t.runtime->devices().sessionOutputUID);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.devices = {deviceRecord("old")};
                        c.devices[0].preferredRank = 0;
                    }},
        RequestCase{"displayOrderKeepsTheLaterPlace", R::SetDeviceDisplayOrder{{"a", "b", "a"}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(findDevice(t.savedConfig(), "a")->displayRank, 2);
                        EXPECT_EQ(findDevice(t.savedConfig(), "b")->displayRank, 1);
                    }},
        RequestCase{"preferredMicsKeepEight", R::SetPreferredMics{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().smart.preferredMicUIDs,
                                  (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
                    }},
        RequestCase{"bluetoothMemoryMovesToTheEnd", R::SetBluetoothMemory{[] {
                        BluetoothDeviceMemory m;
                        m.id = "x";
                        m.name = "X2";
                        return m;
                    }()},
                    ackShape,
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(ids(t.savedConfig().bluetooth), (std::vector<std::string>{"y", "x"}));
                        EXPECT_EQ(t.savedConfig().bluetooth[1].name, "X2");
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        BluetoothDeviceMemory x, y;
                        x.id = "x";
                        y.id = "y";
                        c.bluetooth = {x, y};
                    }},
        RequestCase{"outputOnlyModeCreatesARecordNamedByItsUID", R::SetOutputOnlyMode{RequestTest::headset, true}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        const auto& memories = t.savedConfig().bluetooth;
                        ASSERT_EQ(memories.size(), 1u);
                        EXPECT_EQ(memories[0].name, RequestTest::headset);
                        EXPECT_TRUE(memories[0].outputOnlyMode);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    PresetsLanesRulesLinksAndSmart, RequestCaseTest,
    ::testing::Values(
        RequestCase{"presetIsStoredAsCustom", R::SaveEQPreset{[] {
                        kelmar::EQPreset p;
                        p.id = "a";
                        p.name = "Warm";
                        p.builtin = true;
                        return p;
                    }()},
                    {true, "saved EQ preset Warm", false},
                    [](RequestTest& t, const TolvanReply&) {
                        const auto& presets = t.savedConfig().customEQPresets;
                        EXPECT_EQ(ids(presets), (std::vector<std::string>{"b", "a"}));
                        EXPECT_FALSE(presets[1].builtin);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        kelmar::EQPreset a, b;
                        a.id = "a";
                        b.id = "b";
                        c.customEQPresets = {a, b};
                    }},
        RequestCase{"presetDeleted", R::DeleteEQPreset{"a"}, ackShape,
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.savedConfig().customEQPresets.empty()); },
                    [](RequestTest&, TolvanConfig& c) {
                        kelmar::EQPreset a;
                        a.id = "a";
                        c.customEQPresets = {a};
                    }},
        RequestCase{"presetsListedBuiltInFirst", R::ListEQPresets{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) {
                        const auto list = RequestTest::payload(reply);
                        EXPECT_EQ(list.size(), kelmar::EQPresets::all().size() + 1);
                        EXPECT_EQ(list.back()["id"], "mine");
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        kelmar::EQPreset mine;
                        mine.id = "mine";
                        c.customEQPresets = {mine};
                    }},
        RequestCase{"laneReplacesEveryDuplicate", R::SetLane{WorkspaceLane{"l", "com.example.a", "usb", false}}, {},
                    [](RequestTest& t, const TolvanReply&) {
                        const auto& lanes = t.savedConfig().lanes;
                        EXPECT_EQ(ids(lanes), (std::vector<std::string>{"m", "l"}));
                        EXPECT_FALSE(lanes[1].locked);
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.lanes = {{"l", "a", "x", true}, {"m", "b", "y", true}, {"l", "c", "z", true}};
                    }},
        RequestCase{"laneRemoved", R::RemoveLane{"l"}, {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.savedConfig().lanes.empty()); },
                    [](RequestTest&, TolvanConfig& c) { c.lanes = {{"l", "a", "x", true}}; }},
        RequestCase{"duckRule", R::SetDuckRule{AutoDuckRule{"r", "com.example.call", {"com.example.music"}, -12, 500, true}},
                    {},
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(ids(t.savedConfig().duckRules), (std::vector<std::string>{"r"})); }},
        RequestCase{"missingDuckRuleRemoved", R::RemoveDuckRule{"none"}, {}},
        RequestCase{"focusLink", R::SetFocusLink{FocusLink{"f", "Work", "Desk"}}, ackShape,
                    [](RequestTest& t, const TolvanReply&) { EXPECT_EQ(t.savedConfig().focusLinks.size(), 1u); }},
        RequestCase{"focusLinkRemoved", R::RemoveFocusLink{"f"}, ackShape,
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.savedConfig().focusLinks.empty()); },
                    [](RequestTest&, TolvanConfig& c) { c.focusLinks = {FocusLink{"f", "Work", "Desk"}}; }},
        RequestCase{"smartSettingsKeepTheStoredMics", R::SetSmartSettings{[] {
                        SmartSettings s = SmartSettings::defaults();
                        s.autoDuck = true;
                        s.preferredMicUIDs = {"ignored"};
                        return s;
                    }()},
                    {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_TRUE(t.savedConfig().smart.autoDuck);
                        EXPECT_EQ(t.savedConfig().smart.preferredMicUIDs, (std::vector<std::string>{"kept"}));
                    },
                    [](RequestTest&, TolvanConfig& c) { c.smart.preferredMicUIDs = {"kept"}; }},
        RequestCase{"switchingMicFollowOnPutsTheCurrentMicFirst", R::SetSmartSettings{[] {
                        SmartSettings s = SmartSettings::defaults();
                        s.micFollow = true;
                        return s;
                    }()},
                    {},
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_EQ(t.savedConfig().smart.preferredMicUIDs,
                                  (std::vector<std::string>{RequestTest::microphone, "1", "2", "3", "4", "5", "6", "7"}));
                    },
                    [](RequestTest&, TolvanConfig& c) {
                        c.smart.micFollow = false;
                        c.smart.preferredMicUIDs = {"1", "2", "3", "4", "5", "6", "7", "8"};
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    MIDIMappingsAndLists, RequestCaseTest,
    ::testing::Values(
        RequestCase{"mappingMovesToTheEnd", R::SetMIDIMapping{MIDIMapping("a", 1, 9, MIDIMapping::StageMode{})}, ackShape,
                    [](RequestTest& t, const TolvanReply&) {
                        const auto stored = t.store->loadMIDIMappings();
                        EXPECT_EQ(ids(stored), (std::vector<std::string>{"b", "a"}));
                        EXPECT_EQ(stored[1].cc, 9);
                        EXPECT_EQ(t.runtime->midiMappings(), stored);
                    },
                    [](RequestTest& t, TolvanConfig&) {
                        t.store->saveMIDIMappings({MIDIMapping("a", 1, 7, MIDIMapping::StageMode{}),
                                                   MIDIMapping("b", 1, 8, MIDIMapping::OutputVolume{})});
                    }},
        RequestCase{"missingMappingRemovedStillWrites", R::RemoveMIDIMapping{"none"}, ackShape,
                    [](RequestTest& t, const TolvanReply&) {
                        EXPECT_TRUE(std::filesystem::exists(t.store->midiMappingsURL()));
                    }},
        RequestCase{"emptyMappingList", R::ListMIDIMappings{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) { EXPECT_EQ(RequestTest::payload(reply), nlohmann::json::array()); }},
        RequestCase{"installedApps", R::ListInstalledApps{}, listShape},
        RequestCase{"runningAudioAppsWithoutARead", R::ListRunningAudioApps{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) { EXPECT_TRUE(RequestTest::payload(reply).is_array()); }},
        RequestCase{"scanAudioUnits", R::ScanAudioUnits{}, listShape,
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.runtime->auCatalogue().lastScan()); }},
        RequestCase{"listAudioUnitsScansOnce", R::ListAudioUnits{}, listShape,
                    [](RequestTest& t, const TolvanReply&) { EXPECT_TRUE(t.runtime->auCatalogue().lastScan()); }},
        RequestCase{"emptySceneList", R::ListConfigs{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) { EXPECT_EQ(RequestTest::payload(reply), nlohmann::json::array()); }},
        RequestCase{"diagnostics", R::Diagnostics{}, listShape,
                    [](RequestTest&, const TolvanReply& reply) {
                        const auto report = RequestTest::payload(reply);
                        for (const char* key : {"version", "timestamp", "status", "config", "healthLog", "auCount", "os"})
                            EXPECT_TRUE(report.contains(key)) << key;
                        EXPECT_EQ(report["version"], "3.1");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

class InstalledAppsRequestTest : public RequestTest {};

// The installed applications are the desktop entries of the session's data
// folders, each with its name and whether it plays sound; an application
// heard before counts as playing sound whatever its entry says.
TEST_F(InstalledAppsRequestTest, ListsTheDesktopEntriesOfTheDataFolders)
{
    const auto entries = dir / "data" / "applications";
    std::filesystem::create_directories(entries);
    kelmar::FileIO::writeAtomically(entries / "org.example.Radio.desktop",
        "[Desktop Entry]\nType=Application\nName=Radio\nExec=radio %U\nCategories=Audio;\n");
    kelmar::FileIO::writeAtomically(entries / "notes.desktop",
        "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n");
    kelmar::FileIO::writeAtomically(entries / "helper.desktop",
        "[Desktop Entry]\nType=Application\nName=Helper\nExec=helper\nNoDisplay=true\n");
    const ScopedEnvironment session({"XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_DATA_DIRS=" + (dir / "none").string()});
    auto environment = AppDirectory::Environment::standard();
    environment.folders = {};
    std::erase_if(environment.entryFolders,
        [&](const std::filesystem::path& folder) { return folder.string().rfind(dir.path().string(), 0) != 0; });
    const auto saved = AppDirectory::exchangeEnvironment(std::move(environment));
    TolvanConfig config;
    config.historicallyAudibleAppIDs = {"notes"};
    startWith(config);

    const auto listed = payload(handle(R::ListInstalledApps{}));
    AppDirectory::exchangeEnvironment(saved);
    EXPECT_EQ(listed, nlohmann::json::parse(R"([
        {"id": "notes", "name": "Notes", "path": ")" + (entries / "notes.desktop").string() + R"(", "audioCapable": true},
        {"id": "org.example.Radio", "name": "Radio", "path": ")" + (entries / "org.example.Radio.desktop").string()
        + R"(", "audioCapable": true}])"));
}

class MIDIMappingSaveTest : public RequestTest {};

TEST_F(MIDIMappingSaveTest, AMappingThatCannotBeSavedIsRefusedAndNotInForce)
{
    store->saveMIDIMappings({MIDIMapping("a", 1, 7, MIDIMapping::StageMode{})});
    startWith();
    TolvanReply reply;
    {
        const ScopedFileSizeLimit full(16); // every write fails, as on a full disk
        reply = handle(R::SetMIDIMapping{MIDIMapping("b", 1, 9, MIDIMapping::StageMode{})});
    }
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.message.starts_with("could not save MIDI mapping: ")) << reply.message;
    EXPECT_EQ(ids(runtime->midiMappings()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(store->loadMIDIMappings()), (std::vector<std::string>{"a"}));
}

} // namespace
} // namespace tolvan::test
