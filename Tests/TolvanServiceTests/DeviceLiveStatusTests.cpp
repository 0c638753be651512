// The per-device live-status rows: their fields, the merging of outputs that
// share a name, Bluetooth details, and the half-second cache.

#include "DeviceWorld.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"
#include "Simulated/Bluetooth/HostDeviceDetails.hpp"
#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tolvan::test {
namespace {

using Transport = DeviceLiveStatus::Transport;
using Details = BluetoothInfo::Details;

class LiveStatus : public DeviceWorld {
protected:
    std::vector<DeviceLiveStatus> rows(std::optional<std::vector<audio::AudioObjectID>> ids = std::nullopt)
    {
        return manager->liveStatus(
            [this](const std::string& uid) {
                bluetoothAsked.push_back(uid);
                return Details{80, std::string("AAC"), std::string("good")};
            },
            ids);
    }

    static const DeviceLiveStatus* find(const std::vector<DeviceLiveStatus>& list, const std::string& uid)
    {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& row) { return row.id == uid; });
        return it == list.end() ? nullptr : &*it;
    }

    static std::vector<std::string> uids(const std::vector<DeviceLiveStatus>& list)
    {
        std::vector<std::string> out;
        for (const auto& row : list) out.push_back(row.id);
        return out;
    }

    std::vector<std::string> bluetoothAsked;
};

TEST_F(LiveStatus, FillsEveryFieldOfAnOutput)
{
    auto s = spec("usb", audio::kAudioDeviceTransportTypeUSB, 6, 0);
    s.nominalSampleRate = 44100;
    s.volume = 0.25f;
    s.muted = true;
    world->addDevice(s);
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");

    auto settings = settingsFor("usb");
    settings.nickname = "Desk";
    settings.displayRank = 3;
    settings.useCount = 7;
    settings.lastUsedAt = 1.7e9;
    manager->updateSettingsOnly({settings});

    const auto list = rows();
    const auto* row = find(list, "usb");
    ASSERT_NE(row, nullptr);
    DeviceLiveStatus expected;
    expected.id = "usb";
    expected.name = "usb name";
    expected.nickname = "Desk";
    expected.transport = Transport::usb;
    expected.isInput = false;
    expected.isOutput = true;
    expected.isDefaultOutput = true;
    expected.isDefaultInput = false;
    expected.volume = 0.25;
    expected.muted = true;
    expected.sampleRate = 44100;
    expected.channels = 6;
    expected.level = 0;
    expected.hasVolume = true;
    expected.hidden = false;
    expected.displayRank = 3;
    expected.useCount = 7;
    expected.lastUsedAt = 1.7e9;
    EXPECT_EQ(*row, expected);
}

TEST_F(LiveStatus, DeviceWithoutSettingsHasNeutralListingFields)
{
    const auto list = rows();
    const auto* row = find(list, speakers);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nickname, "");
    EXPECT_EQ(row->hidden, false);
    EXPECT_EQ(row->useCount, 0);
    EXPECT_EQ(row->displayRank, std::nullopt);
    EXPECT_EQ(row->lastUsedAt, std::nullopt);
    EXPECT_TRUE(row->isDefaultOutput);
    EXPECT_FALSE(row->isDefaultInput);
}

struct VolumeCase {
    const char* name;
    audio::VolumeControl control;
    bool hasVolume;
    double volume;
};

class LiveStatusVolume : public LiveStatus, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(LiveStatusVolume, ReportsHowTheDeviceIsControlled)
{
    auto s = spec("device");
    s.volumeControl = GetParam().control;
    s.volume = 0.5f;
    world->addDevice(s);
    const auto list = rows();
    const auto* row = find(list, "device");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->hasVolume, GetParam().hasVolume);
    EXPECT_DOUBLE_EQ(row->volume, GetParam().volume);
}

INSTANTIATE_TEST_SUITE_P(LiveStatus, LiveStatusVolume,
    ::testing::Values(VolumeCase{"mainAndChannels", audio::VolumeControl::mainAndChannels, true, 0.5},
        VolumeCase{"mainOnly", audio::VolumeControl::main, true, 0.5},
        VolumeCase{"channelsOnly", audio::VolumeControl::channels, true, 0.5},
        VolumeCase{"virtualMain", audio::VolumeControl::virtualMain, true, 0.5},
        VolumeCase{"none", audio::VolumeControl::none, false, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveStatus, UnreadablePropertiesTakeNeutralValues)
{
    const auto usb = addDevice("usb");
    hardware->failReads(usb, audio::kAudioDevicePropertyNominalSampleRate);
    hardware->failReads(usb, audio::kAudioDevicePropertyMute);
    hardware->failReads(usb, audio::kAudioDevicePropertyTransportType);
    const auto list = rows();
    const auto* row = find(list, "usb");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->sampleRate, 0);
    EXPECT_FALSE(row->muted);
    EXPECT_EQ(row->transport, Transport::other);
}

TEST_F(LiveStatus, DevicesWithoutUIDOrNameAndTapAggregatesAreLeftOut)
{
    const auto noUID = addDevice("no-uid");
    const auto noName = addDevice("no-name");
    hardware->failReads(noUID, audio::kAudioDevicePropertyDeviceUID);
    hardware->failReads(noName, audio::kAudioObjectPropertyName);
    const nlohmann::json description = {{"uid", "com.quorvanetlabs.tolvan.agg.77"}, {"name", "tap"},
        {"private", true}, {"subdevices", nlohmann::json::array({{{"uid", speakers}, {"drift", false}}})}};
    audio::AudioObjectID aggregate = 0;
    ASSERT_EQ(audio::AudioHardwareCreateAggregateDevice(description, aggregate), audio::kAudioHardwareNoError);

    EXPECT_EQ(uids(rows()), (std::vector<std::string>{microphone, speakers}));
}

TEST_F(LiveStatus, InputOnlyRowsComeFirstAndASharedDeviceOnce)
{
    addDevice("headset", audio::kAudioDeviceTransportTypeUSB, 2, 1);
    const auto list = rows();
    EXPECT_EQ(uids(list), (std::vector<std::string>{microphone, speakers, "headset"}));
    const auto* row = find(list, "headset");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->isInput);
    EXPECT_TRUE(row->isOutput);
    EXPECT_EQ(row->channels, 2);
}

TEST_F(LiveStatus, ChannelsAreTheLargerDirection)
{
    addDevice("interface", audio::kAudioDeviceTransportTypeUSB, 2, 8);
    const auto list = rows();
    EXPECT_EQ(find(list, "interface")->channels, 8);
}

TEST_F(LiveStatus, InputOnlyDevicesWithOneNameAreAllListed)
{
    auto a = spec("mic-a", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    auto b = spec("mic-b", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    a.name = b.name = "USB Microphone";
    world->addDevice(a);
    world->addDevice(b);
    const auto list = rows();
    EXPECT_NE(find(list, "mic-a"), nullptr);
    EXPECT_NE(find(list, "mic-b"), nullptr);
}

// Two outputs named alike: which one is reported.
struct MergeCase {
    const char* name;
    bool firstDefault, secondDefault;
    bool firstHidden, secondHidden;
    audio::VolumeControl firstControl, secondControl;
    std::uint32_t firstChannels, secondChannels;
    const char* kept;
};

class LiveStatusMerge : public LiveStatus, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(LiveStatusMerge, KeepsOneOutputPerName)
{
    const auto& c = GetParam();
    auto first = spec("first", audio::kAudioDeviceTransportTypeUSB, c.firstChannels);
    auto second = spec("second", audio::kAudioDeviceTransportTypeUSB, c.secondChannels);
    first.name = second.name = "Display Audio";
    first.volumeControl = c.firstControl;
    second.volumeControl = c.secondControl;
    world->addDevice(first);
    world->addDevice(second);
    if (c.firstDefault) world->setDefaultDevice(audio::World::DefaultRole::output, "first");
    if (c.secondDefault) world->setDefaultDevice(audio::World::DefaultRole::output, "second");
    std::vector<DeviceSettings> settings;
    for (auto [uid, isHidden] : {std::pair{"first", c.firstHidden}, std::pair{"second", c.secondHidden}}) {
        auto s = settingsFor(uid);
        s.hidden = isHidden;
        settings.push_back(s);
    }
    manager->updateSettingsOnly(settings);

    const auto list = rows();
    const bool hasFirst = find(list, "first") != nullptr;
    const bool hasSecond = find(list, "second") != nullptr;
    EXPECT_NE(hasFirst, hasSecond);
    EXPECT_EQ(hasFirst ? "first" : "second", std::string(c.kept));
}

constexpr auto withVolume = audio::VolumeControl::mainAndChannels;
constexpr auto noVolume = audio::VolumeControl::none;

INSTANTIATE_TEST_SUITE_P(LiveStatus, LiveStatusMerge,
    ::testing::Values(MergeCase{"laterDefaultWins", false, true, false, true, withVolume, noVolume, 8, 2, "second"},
        MergeCase{"keptDefaultStays", true, false, true, false, noVolume, withVolume, 2, 8, "first"},
        MergeCase{"visibleBeatsHidden", false, false, false, true, noVolume, withVolume, 2, 8, "first"},
        MergeCase{"visibleLaterBeatsHidden", false, false, true, false, withVolume, noVolume, 8, 2, "second"},
        MergeCase{"volumeBeatsNone", false, false, false, false, withVolume, noVolume, 2, 8, "first"},
        MergeCase{"laterWithVolumeWins", false, false, false, false, noVolume, withVolume, 8, 2, "second"},
        MergeCase{"moreChannelsWin", false, false, false, false, withVolume, withVolume, 8, 2, "first"},
        MergeCase{"laterWithMoreChannelsWins", false, false, false, false, withVolume, withVolume, 2, 8, "second"},
        MergeCase{"tieGoesToTheLater", false, false, false, false, withVolume, withVolume, 2, 2, "second"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveStatus, BluetoothDetailsAreAskedForBluetoothDevicesOnly)
{
    addDevice("headset", audio::kAudioDeviceTransportTypeBluetooth);
    addDevice("buds", audio::kAudioDeviceTransportTypeBluetoothLE);
    addDevice("tv", audio::kAudioDeviceTransportTypeAirPlay);
    addDevice("usb", audio::kAudioDeviceTransportTypeUSB);
    const auto list = rows();
    EXPECT_EQ(bluetoothAsked, (std::vector<std::string>{"headset", "buds"}));

    const auto* headset = find(list, "headset");
    ASSERT_NE(headset, nullptr);
    EXPECT_EQ(headset->batteryPercent, 80);
    EXPECT_EQ(headset->codec, "AAC");
    EXPECT_EQ(headset->connectionQuality, "good");
    const auto* tv = find(list, "tv");
    ASSERT_NE(tv, nullptr);
    EXPECT_EQ(tv->batteryPercent, std::nullopt);
    EXPECT_EQ(tv->codec, std::nullopt);
    EXPECT_EQ(tv->connectionQuality, std::nullopt);
}

TEST_F(LiveStatus, OnlyTheGivenDevicesAreDescribed)
{
    const auto usb = addDevice("usb");
    EXPECT_EQ(uids(rows(std::vector<audio::AudioObjectID>{usb})), (std::vector<std::string>{"usb"}));
}

// ---- cache ---------------------------------------------------------------------------------------------

TEST_F(LiveStatus, ListIsReusedForHalfASecond)
{
    addDevice("headset", audio::kAudioDeviceTransportTypeBluetooth);
    const auto first = rows();
    ASSERT_EQ(bluetoothAsked.size(), 1u);

    clock = clock + 0.2;
    world->setDeviceVolume("headset", 0.1f); // no listener installed: the cache cannot know
    const auto readsBefore = hardware->reads();
    EXPECT_EQ(rows(), first);
    EXPECT_EQ(hardware->reads(), readsBefore);
    EXPECT_EQ(bluetoothAsked.size(), 1u);
    // The cache answers whatever devices are asked for.
    EXPECT_EQ(rows(std::vector<audio::AudioObjectID>{id(speakers)}), first);

    clock = clock + 0.3;
    const auto rebuilt = rows();
    EXPECT_NEAR(find(rebuilt, "headset")->volume, 0.1, 1e-6);
    EXPECT_EQ(bluetoothAsked.size(), 2u);
}

TEST_F(LiveStatus, WritesMakeTheListStale)
{
    const auto usb = addDevice("usb");
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"volume", [&] { manager->setVolume(usb, 0.3); }},
        {"mute", [&] { manager->setMuted(usb, true); }},
        {"rate", [&] { manager->setSampleRate(usb, 44100); }},
        {"default output", [&] { manager->setDefaultDevice(usb, false); }},
        {"settings", [&] { manager->updateSettingsOnly({}); }},
        {"invalidate", [&] { manager->invalidateDeviceCache(); }},
    };
    for (const auto& [name, write] : writes) {
        rows();
        write();
        const auto afterWrite = hardware->reads();
        rows();
        EXPECT_GT(hardware->reads(), afterWrite) << name;
    }
    const auto list = rows();
    EXPECT_NEAR(find(list, "usb")->volume, 0.3, 1e-6);
    EXPECT_TRUE(find(list, "usb")->muted);
    EXPECT_EQ(find(list, "usb")->sampleRate, 44100);
    EXPECT_TRUE(find(list, "usb")->isDefaultOutput);
}

TEST_F(LiveStatus, AChangeMarkedWhileTheListIsReadIsNotHiddenByIt)
{
    const auto usb = addDevice("usb");
    addDevice("headset", audio::kAudioDeviceTransportTypeBluetooth);
    bool changed = false;
    // The Bluetooth lookup runs in the middle of the build: another queue
    // changes a device the build has already read.
    manager->liveStatus([&](const std::string&) {
        if (!changed) {
            changed = true;
            manager->setVolume(usb, 0.2);
        }
        return Details{};
    });
    ASSERT_TRUE(changed);
    const auto list = rows();
    EXPECT_NEAR(find(list, "usb")->volume, 0.2, 1e-6);
}

TEST_F(LiveStatus, AnEmptyListIsNeverReused)
{
    EXPECT_TRUE(rows(std::vector<audio::AudioObjectID>{}).empty());
    EXPECT_EQ(rows().size(), 2u);
}

// ---- the service's Bluetooth lookup ----------------------------------------------------------------------

namespace bt = platform::bluetooth;

class BluetoothLookup : public ::testing::Test {
protected:
    BluetoothLookup()
    {
        savedScript_ = bt::SystemProfiler::setScript([](const std::string&, const std::vector<std::string>&) {
            return std::optional<std::string>(R"({"SPBluetoothDataType": [{"device_connected": [)"
                                              R"({"Buds": {"device_address": "11:22:33:44:55:66", "device_batteryLevel": "64%"}}]}]})");
        });
        bt::IORegistry::shared().setServices("IOBluetoothDevice",
            {bt::RegistryProperties{{"DeviceAddress", std::string("aa:bb:cc:dd:ee:ff")},
                {"BatteryPercent", std::int64_t{77}}, {"ActiveCodec", std::string("AAC")}}});
        // The simulated host's details, as the service's main chooses them
        // for the simulated backend.
        BluetoothInfo::useDetailsSource(std::make_shared<bt::HostDeviceDetails>(
            bt::HostDeviceDetails::Environment{[] { return 1000.0; },
                [this](std::function<void()> work) { pending.push_back(std::move(work)); }}));
    }
    ~BluetoothLookup() override
    {
        BluetoothInfo::useDetailsSource(nullptr);
        bt::IORegistry::shared().reset();
        bt::SystemProfiler::setScript(std::move(savedScript_));
    }

    // A manager on an audio system that does not describe Bluetooth devices.
    TolvanDeviceManager& lookup() { return *manager_; }

    std::vector<std::function<void()>> pending;

private:
    std::shared_ptr<TolvanDeviceManager> manager_ = std::make_shared<TolvanDeviceManager>(
        std::make_shared<audio::UnavailableHardware>(), std::make_shared<platform::dispatch::SerialQueue>("test.state"));
    bt::SystemProfiler::Script savedScript_;
};

TEST_F(BluetoothLookup, ReadsTheAddressFromTheUID)
{
    const Details registry{77, std::string("AAC"), std::nullopt};
    EXPECT_EQ(lookup().bluetoothDetails("AA-BB-CC-DD-EE-FF:output"), registry);
    EXPECT_EQ(lookup().bluetoothDetails("::aa-bb-cc-dd-ee-ff:input"), registry);
    EXPECT_EQ(lookup().bluetoothDetails("::"), Details{});
    EXPECT_EQ(lookup().bluetoothDetails(""), Details{});
    EXPECT_TRUE(pending.empty()); // the registry answered, or there was no address to ask about
}

TEST_F(BluetoothLookup, FallsBackToTheHardwareReport)
{
    EXPECT_EQ(lookup().bluetoothDetails("11-22-33-44-55-66:output"), Details{});
    ASSERT_EQ(pending.size(), 1u);
    pending.front()();
    EXPECT_EQ(lookup().bluetoothDetails("11-22-33-44-55-66:output").battery, 64);
}

} // namespace
} // namespace tolvan::test
