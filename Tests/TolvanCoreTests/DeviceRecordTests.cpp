#include "TolvanCore/BluetoothDeviceMemory.hpp"
#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/GlobalLocks.hpp"

#include "ReadingTable.hpp"

#include <cmath>
#include <limits>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

DeviceSettings device(const char* id)
{
    DeviceSettings d;
    d.id = id;
    return d;
}

TEST(DeviceSettings, ReadsLenientlyWithLimits)
{
    expectReads<DeviceSettings>({
        {"only an id", R"({"id": "d"})", device("d")},
        {"ceiling below the floor", R"({"id": "d", "maxVolumePercent": 3.0})",
         with(device("d"), [](auto& d) { d.maxVolumePercent = 5.0; })},
        {"ceiling of zero", R"({"id": "d", "maxVolumePercent": 0})",
         with(device("d"), [](auto& d) { d.maxVolumePercent = 5.0; })},
        {"ceiling above 100", R"({"id": "d", "maxVolumePercent": 250.0})", device("d")},
        {"ceiling as text", R"({"id": "d", "maxVolumePercent": "loud"})", device("d")},
        {"negative use count", R"({"id": "d", "useCount": -4})", device("d")},
        {"fractional use count", R"({"id": "d", "useCount": 2.5})", device("d")},
        {"use count beyond 64 bits", R"({"id": "d", "useCount": 1e30})", device("d")},
        {"processing off", R"({"id": "d", "processingEnabled": false})",
         with(device("d"), [](auto& d) { d.processingEnabled = false; })},
        {"ranks null or text", R"({"id": "d", "displayRank": null, "preferredRank": "1"})", device("d")},
        {"every field", R"({"id": "d", "nickname": "Desk", "iconName": "hifispeaker", "maxVolumePercent": 80,
            "forceSoftwareVolume": true, "hidden": true, "processingEnabled": false, "preferredRank": 2,
            "displayRank": -3, "useCount": 12, "lastUsedAt": 1700000000.5, "unknown": [1, 2]})",
         DeviceSettings("d", "Desk", "hifispeaker", 80.0, true, true, false, 2, -3, 12, 1700000000.5)},
        {"no id", R"({"nickname": "Desk"})", std::nullopt},
        {"null id", R"({"id": null})", std::nullopt},
        {"numeric id", R"({"id": 4})", std::nullopt},
        {"not an object", R"(["d"])", std::nullopt},
    });
}

TEST(DeviceSettings, InitialiserAppliesTheReadersLimits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(DeviceSettings("d", "", "", 250.0, false, false, true, {}, {}, -1, {}).maxVolumePercent, 100.0);
    EXPECT_EQ(DeviceSettings("d", "", "", 2.0, false, false, true, {}, {}, -1, {}).maxVolumePercent, 5.0);
    EXPECT_EQ(DeviceSettings("d", "", "", nan, false, false, true, {}, {}, -1, {}).maxVolumePercent, 100.0);
    EXPECT_EQ(DeviceSettings("d", "", "", 50.0, false, false, true, {}, {}, -1, {}).useCount, 0);
}

TEST(DeviceSettings, RecordUseCountsAndStampsWithoutWrapping)
{
    DeviceSettings d = device("d");
    d.recordUse(10.0);
    d.recordUse(20.0);
    EXPECT_EQ(d.useCount, 2);
    EXPECT_EQ(d.lastUsedAt, 20.0);

    d.useCount = std::numeric_limits<std::int64_t>::max();
    d.recordUse(30.0);
    EXPECT_EQ(d.useCount, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(d.lastUsedAt, 30.0);
}

TEST(DeviceSettings, OmitsAbsentOptionalsAndRoundTrips)
{
    const auto written = device("d").toJSON();
    EXPECT_FALSE(written.contains("preferredRank"));
    EXPECT_FALSE(written.contains("displayRank"));
    EXPECT_FALSE(written.contains("lastUsedAt"));
    EXPECT_EQ(written.size(), 8u);

    const DeviceSettings full("d", "Desk", "tv", 42.5, true, false, true, 1, std::numeric_limits<std::int64_t>::max(),
                              7, 1.25);
    EXPECT_EQ(roundTrip(full), full);
}

TEST(GlobalLocks, AnyObjectReadsAsALockSet)
{
    expectReads<GlobalLocks>({
        {"empty", "{}", GlobalLocks::none()},
        {"mute only", R"({"mute": true})", with(GlobalLocks::none(), [](auto& l) { l.mute = true; })},
        {"wrong types and nulls", R"({"volume": "yes", "balance": null, "source": 1, "sampleRate": []})",
         GlobalLocks::none()},
        {"all on", R"({"volume": true, "balance": true, "sampleRate": true, "source": true, "mute": true})",
         GlobalLocks{true, true, true, true, true}},
        {"a Boolean", "true", std::nullopt},
        {"an array", "[]", std::nullopt},
    });
    const GlobalLocks some{true, false, true, false, true};
    EXPECT_EQ(roundTrip(some), some);
    EXPECT_EQ(GlobalLocks::none().toJSON().size(), 5u);
}

TEST(BluetoothDeviceMemory, ReadsWithoutLimits)
{
    const auto base = [] {
        BluetoothDeviceMemory m;
        m.id = "bt";
        m.name = "bt";
        return m;
    }();
    expectReads<BluetoothDeviceMemory>({
        {"only an id: the name is the id", R"({"id": "bt"})", base},
        {"empty name is kept", R"({"id": "bt", "name": ""})", with(base, [](auto& m) { m.name = ""; })},
        {"ceiling is not limited", R"({"id": "bt", "maxVolumePercent": 250.0})",
         with(base, [](auto& m) { m.maxVolumePercent = 250.0; })},
        {"ceiling of zero is kept", R"({"id": "bt", "maxVolumePercent": 0})",
         with(base, [](auto& m) { m.maxVolumePercent = 0.0; })},
        {"unreadable optionals are absent", R"({"id": "bt", "savedVolume": "half", "eqPresetID": 3})", base},
        {"fractional frames", R"({"id": "bt", "stabilityBufferFrames": 2.5})", base},
        {"every field", R"({"id": "bt", "name": "Buds", "savedVolume": 0.4, "eqPresetID": "bass",
            "maxVolumePercent": 70, "outputOnlyMode": true, "stabilityBufferFrames": 512})",
         BluetoothDeviceMemory{"bt", "Buds", 0.4, "bass", 70.0, true, 512}},
        {"no id", R"({"name": "Buds"})", std::nullopt},
    });
    const auto written = base.toJSON();
    EXPECT_FALSE(written.contains("savedVolume"));
    EXPECT_FALSE(written.contains("eqPresetID"));
    const BluetoothDeviceMemory full{"bt", "Buds", 0.4, "bass", 70.0, true, 512};
    EXPECT_EQ(roundTrip(full), full);
}

} // namespace
