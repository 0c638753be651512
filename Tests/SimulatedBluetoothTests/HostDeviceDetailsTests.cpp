// The simulated host's Bluetooth device details: its hardware report as
// read, its device registry, and the report's cache.

#include "Simulated/Bluetooth/HostDeviceDetails.hpp"

#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"
#include "TestSupport/HeldWork.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::bluetooth {
namespace {

using Details = DeviceDetails;
using Entry = HostDeviceDetails::ReportEntry;
using Report = std::map<std::string, Entry>;

// ---- the hardware report -----------------------------------------------------

// A report with one controller whose connected list holds `devices` (name →
// properties, as JSON text).
std::string reportWith(const std::string& devices, const std::string& notConnected = "")
{
    std::string controller = R"({"controller_properties": {}, "device_connected": [)" + devices + "]";
    if (!notConnected.empty()) controller += R"(, "device_not_connected": [)" + notConnected + "]";
    return R"({"SPBluetoothDataType": [)" + controller + "}]}";
}

struct ReportCase {
    const char* name;
    std::string report;
    Report expected;
};

class ReportReading : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportReading, GivesEachDeviceItsBatteryAndSignal)
{
    EXPECT_EQ(HostDeviceDetails::parseReport(GetParam().report), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(HostDeviceDetails, ReportReading,
    ::testing::Values(
        ReportCase{"EarbudsTakeTheLowerSide",
            reportWith(R"({"Buds": {"device_address": "AA:BB:CC:DD:EE:01", "device_batteryLevelLeft": "80%",
                "device_batteryLevelRight": "65%", "device_batteryLevel": "90%", "device_rssi": -61}})"),
            {{"aa:bb:cc:dd:ee:01", {65, -61}}}},
        ReportCase{"HeadsetWithOnlyAMainLevel",
            reportWith(R"({"Headset": {"device_address": "aa:bb:cc:dd:ee:02", "device_batteryLevelMain": "40%"}})"),
            {{"aa:bb:cc:dd:ee:02", {40, std::nullopt}}}},
        ReportCase{"OneSideOnlyFallsBackToTheSingleLevel",
            reportWith(R"({"Buds": {"device_address": "aa:bb:cc:dd:ee:03", "device_batteryLevelLeft": "70%",
                "device_batteryLevel": "55%"}})"),
            {{"aa:bb:cc:dd:ee:03", {55, std::nullopt}}}},
        ReportCase{"SingleLevelBeforeMainLevel",
            reportWith(R"({"Pad": {"device_address": "aa:bb:cc:dd:ee:04", "device_batteryLevel": "12",
                "device_batteryLevelMain": "99%"}})"),
            {{"aa:bb:cc:dd:ee:04", {12, std::nullopt}}}},
        ReportCase{"LevelsThatAreNotWholeNumbersGiveNoBattery",
            reportWith(R"({"A": {"device_address": "aa:00:00:00:00:01", "device_batteryLevel": "high%"},
                "B": {"device_address": "aa:00:00:00:00:02", "device_batteryLevel": 80},
                "C": {"device_address": "aa:00:00:00:00:03", "device_batteryLevel": "8 0%"},
                "D": {"device_address": "aa:00:00:00:00:04", "device_batteryLevel": "%"},
                "E": {"device_address": "aa:00:00:00:00:05", "device_batteryLevel": "99999999999999999999%"},
                "F": {"device_address": "aa:00:00:00:00:06", "device_batteryLevel": "4.5%"}})"),
            {{"aa:00:00:00:00:01", {}}, {"aa:00:00:00:00:02", {}}, {"aa:00:00:00:00:03", {}},
                {"aa:00:00:00:00:04", {}}, {"aa:00:00:00:00:05", {}}, {"aa:00:00:00:00:06", {}}}},
        ReportCase{"EveryPercentSignIsRemovedAndASignIsAllowed",
            reportWith(R"({"A": {"device_address": "aa:00:00:00:00:01", "device_batteryLevel": "%5%0%"},
                "B": {"device_address": "aa:00:00:00:00:02", "device_batteryLevel": "+7%"}})"),
            {{"aa:00:00:00:00:01", {50, std::nullopt}}, {"aa:00:00:00:00:02", {7, std::nullopt}}}},
        ReportCase{"SignalFromANumberOrANumberText",
            reportWith(R"({"A": {"device_address": "aa:00:00:00:00:01", "device_rssi": "-70"},
                "B": {"device_address": "aa:00:00:00:00:02", "device_rssi": "strong"},
                "C": {"device_address": "aa:00:00:00:00:03", "device_rssi": -80.0},
                "D": {"device_address": "aa:00:00:00:00:04", "device_rssi": true}})"),
            {{"aa:00:00:00:00:01", {std::nullopt, -70}}, {"aa:00:00:00:00:02", {}},
                {"aa:00:00:00:00:03", {std::nullopt, -80}}, {"aa:00:00:00:00:04", {}}}},
        ReportCase{"DevicesWithoutATextAddressAreSkipped",
            reportWith(R"({"A": {"device_batteryLevel": "50%"}, "B": {"device_address": 12},
                "C": "not a device", "D": {"device_address": "aa:00:00:00:00:04"}})"),
            {{"aa:00:00:00:00:04", {}}}},
        ReportCase{"TheFirstEntryWithABatteryWins",
            reportWith(R"({"Buds": {"device_address": "aa:bb:cc:dd:ee:05", "device_rssi": -50}})",
                R"({"Buds": {"device_address": "AA:BB:CC:DD:EE:05", "device_batteryLevel": "30%", "device_rssi": -90}},
                   {"Buds again": {"device_address": "aa:bb:cc:dd:ee:05", "device_batteryLevel": "99%"}})"),
            {{"aa:bb:cc:dd:ee:05", {30, -90}}}},
        ReportCase{"AnEntryWithoutBatteryKeepsTheFirstOne",
            reportWith(R"({"Mouse": {"device_address": "aa:bb:cc:dd:ee:06", "device_rssi": -50}})",
                R"({"Mouse": {"device_address": "aa:bb:cc:dd:ee:06", "device_rssi": -90}})"),
            {{"aa:bb:cc:dd:ee:06", {std::nullopt, -50}}}},
        ReportCase{"EveryControllerIsRead",
            R"({"SPBluetoothDataType": [
                {"device_connected": [{"A": {"device_address": "aa:00:00:00:00:01", "device_batteryLevel": "1%"}}]},
                {"device_not_connected": [{"B": {"device_address": "aa:00:00:00:00:02", "device_batteryLevel": "2%"}}]},
                {}]})",
            {{"aa:00:00:00:00:01", {1, std::nullopt}}, {"aa:00:00:00:00:02", {2, std::nullopt}}}},
        ReportCase{"AGroupThatIsNotAListOfObjectsIsSkipped",
            R"({"SPBluetoothDataType": [{"device_connected": [{"A": {"device_address": "aa:00:00:00:00:01"}}, 5],
                "device_not_connected": [{"B": {"device_address": "aa:00:00:00:00:02"}}]}]})",
            {{"aa:00:00:00:00:02", {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

class BrokenReport : public ::testing::TestWithParam<std::string> {};

TEST_P(BrokenReport, ReadsAsNoDevices) { EXPECT_TRUE(HostDeviceDetails::parseReport(GetParam()).empty()); }

INSTANTIATE_TEST_SUITE_P(HostDeviceDetails, BrokenReport,
    ::testing::Values("", "not json", "null", "[]", "{}", "42", R"({"SPBluetoothDataType": {}})",
        R"({"SPBluetoothDataType": [1]})", R"({"SPBluetoothDataType": [{"device_connected": []}, "x"]})",
        R"({"SPBluetoothDataType": [{"device_connected": [{"A": {"device_address": "aa:00:00:00:00:01"}}]})",
        std::string(100000, '['), "\xff\xfe{}", R"({"SPBluetoothDataType": null})"));

// ---- the device registry -----------------------------------------------------

class RegistryDetails : public ::testing::Test {
protected:
    ~RegistryDetails() override
    {
        EXPECT_EQ(IORegistry::shared().outstandingObjects(), 0u) << "every object is released";
        IORegistry::shared().reset();
    }
    void services(std::vector<IORegistry::ScriptedService> list)
    {
        IORegistry::shared().setServices("IOBluetoothDevice", std::move(list));
    }
};

TEST_F(RegistryDetails, ATextAddressMatchesInLowerCase)
{
    services({RegistryProperties{{"DeviceAddress", std::string("AA-BB")}, {"BatteryPercent", std::int64_t{5}}},
        RegistryProperties{{"DeviceAddress", std::string("AA:BB:CC:DD:EE:FF")},
            {"BatteryPercent", std::int64_t{77}}, {"ActiveCodec", std::string("AAC")}, {"RSSI", std::int64_t{-65}}}});
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:bb:cc:dd:ee:ff"), (Details{77, "AAC", -65}));
}

TEST_F(RegistryDetails, ARawSixByteAddressMatchesTheColonForm)
{
    services({RegistryProperties{{"DeviceAddress", RegistryData{0xAA, 0xBB, 0x0C, 0xDD, 0x00, 0xFF}},
        {"RSSI", std::int64_t{-40}}}});
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:bb:0c:dd:00:ff"), (Details{std::nullopt, std::nullopt, -40}));
}

TEST_F(RegistryDetails, TheCombinedBatteryStandsInForAMissingOrMistypedOne)
{
    services({RegistryProperties{{"DeviceAddress", std::string("aa:00:00:00:00:01")},
                  {"BatteryPercent", std::string("80")}, {"BatteryPercentCombined", std::int64_t{60}}},
        RegistryProperties{{"DeviceAddress", std::string("aa:00:00:00:00:02")},
            {"BatteryPercentCombined", 45.0}}});
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:00:00:00:00:01"), (Details{60, std::nullopt, std::nullopt}));
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:00:00:00:00:02"), (Details{45, std::nullopt, std::nullopt}));
}

TEST_F(RegistryDetails, AnEntryWithNothingToReportGivesWayToALaterOne)
{
    const RegistryValue address = std::string("aa:00:00:00:00:01");
    services({RegistryProperties{{"DeviceAddress", address}, {"ActiveCodec", std::int64_t{3}}, {"RSSI", true}},
        std::nullopt, // properties cannot be read
        RegistryProperties{{"DeviceAddress", address}, {"ActiveCodec", std::string("SBC")}},
        RegistryProperties{{"DeviceAddress", address}, {"ActiveCodec", std::string("AAC")}}});
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:00:00:00:00:01"), (Details{std::nullopt, "SBC", std::nullopt}));
}

TEST_F(RegistryDetails, NothingWhenNoEntryMatchesOrReports)
{
    services({RegistryProperties{{"DeviceAddress", std::string("aa:00:00:00:00:01")}},
        RegistryProperties{{"BatteryPercent", std::int64_t{50}}}, std::nullopt,
        RegistryProperties{{"DeviceAddress", std::int64_t{1}}, {"BatteryPercent", std::int64_t{50}}},
        RegistryProperties{{"DeviceAddress", RegistryData{}}, {"BatteryPercent", std::int64_t{50}}}});
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:00:00:00:00:01"), std::nullopt);
    // Addresses compare exactly.
    EXPECT_EQ(HostDeviceDetails::registryDetails("AA:00:00:00:00:01"), std::nullopt);

    IORegistry::shared().setMatchingFails(true);
    EXPECT_EQ(HostDeviceDetails::registryDetails("aa:00:00:00:00:01"), std::nullopt);
}

// ---- the cached report -------------------------------------------------------

// A manual clock, report runs that wait until the test lets them go, and a
// scripted report program.
class ProfilerDetails : public ::testing::Test {
protected:
    ProfilerDetails()
    {
        savedScript_ = SystemProfiler::setScript(
            [this](const std::string& path, const std::vector<std::string>& arguments) -> std::optional<std::string> {
                calls.push_back(path);
                for (const auto& a : arguments) calls.back() += " " + a;
                return output;
            });
    }
    ~ProfilerDetails() override
    {
        SystemProfiler::setScript(std::move(savedScript_));
    }

    void runPending() { runHeld(pending); }

    double now = 1000;
    std::optional<std::string> output = reportWith(
        R"({"Buds": {"device_address": "aa:bb:cc:dd:ee:ff", "device_batteryLevel": "64%", "device_rssi": -80}})");
    HeldWork pending;
    std::vector<std::string> calls;
    HostDeviceDetails source{{[this] { return now; }, holdingIn(pending)}};

private:
    SystemProfiler::Script savedScript_;
};

TEST_F(ProfilerDetails, TheFirstAskAnswersNothingAndStartsOneRun)
{
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff"), Details{});
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff"), Details{}); // still running
    ASSERT_EQ(pending.size(), 1u);
    runPending();

    EXPECT_EQ(calls, (std::vector<std::string>{"/usr/sbin/system_profiler SPBluetoothDataType -json -timeout 10"}));
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff"), (Details{64, std::nullopt, -80}));
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:00"), Details{});
    EXPECT_TRUE(pending.empty());
}

TEST_F(ProfilerDetails, TheReportIsRunAgainOnlyOnceItIsThirtySecondsOld)
{
    source.reportDetails("aa:bb:cc:dd:ee:ff");
    runPending();

    now += 29.9;
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff").battery, 64);
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff").battery, 64);
    EXPECT_TRUE(pending.empty());

    now += 0.1;
    output = reportWith(R"({"Buds": {"device_address": "aa:bb:cc:dd:ee:ff", "device_batteryLevel": "50%"}})");
    // The stale answer comes at once; the new run does not change it.
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff").battery, 64);
    ASSERT_EQ(pending.size(), 1u);
    runPending();
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff").battery, 50);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ProfilerDetails, AFailedRunIsCachedAndNotRetriedForThirtySeconds)
{
    output = std::nullopt; // the program cannot be launched
    source.reportDetails("aa:bb:cc:dd:ee:ff");
    runPending();
    now += 10;
    output = "garbage";
    EXPECT_EQ(source.reportDetails("aa:bb:cc:dd:ee:ff"), Details{});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(calls.size(), 1u);
}

} // namespace
} // namespace platform::bluetooth
