// The simulated host's Bluetooth devices as this process's device registry
// and hardware report show them, following the host's front end.

#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"
#include "Simulated/Bluetooth/IORegistry.hpp"
#include "Simulated/Bluetooth/SystemProfiler.hpp"

#include "TestSupport/ServedAudioHost.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace bt = platform::bluetooth;
using nlohmann::json;

// Every Bluetooth device service's properties, in order.
std::vector<bt::RegistryProperties> registry()
{
    std::vector<bt::RegistryProperties> out;
    bt::io_iterator_t iterator = 0;
    if (bt::IOServiceGetMatchingServices(bt::kIOMainPortDefault, bt::IOServiceMatching("IOBluetoothDevice"), iterator)
        != bt::KERN_SUCCESS)
        return out;
    while (const bt::io_object_t service = bt::IOIteratorNext(iterator)) {
        bt::RegistryProperties properties;
        if (bt::IORegistryEntryCreateCFProperties(service, properties) == bt::KERN_SUCCESS) out.push_back(properties);
        bt::IOObjectRelease(service);
    }
    bt::IOObjectRelease(iterator);
    return out;
}

std::optional<json> report()
{
    const auto text = bt::SystemProfiler::run("/usr/sbin/system_profiler", {"SPBluetoothDataType", "-json", "-timeout", "10"});
    if (!text) return std::nullopt;
    return json::parse(*text);
}

class HostBluetoothDevicesTest : public ServedAudioHostTest {
protected:
    HostBluetoothDevicesTest() : ServedAudioHostTest("/tmp/tolvan-bt-XXXXXX")
    {
        bt::IORegistry::shared().reset();
        savedScript_ = bt::SystemProfiler::setScript({});
    }
    ~HostBluetoothDevicesTest() override
    {
        follower.reset();
        bt::SystemProfiler::setScript(savedScript_);
        bt::IORegistry::shared().reset();
        frontEnd.reset();
        server.reset();
    }

    std::shared_ptr<bt::HostBluetoothDevices> follower;

private:
    bt::SystemProfiler::Script savedScript_;
};

TEST_F(HostBluetoothDevicesTest, RegistryAndReportFollowTheHostsDevices)
{
    server->stageDemo();
    follower = bt::HostBluetoothDevices::follow(server->socketPath());
    ASSERT_TRUE(eventually([] { return registry().size() == 1; }));
    EXPECT_EQ(registry()[0], (bt::RegistryProperties{{"DeviceAddress", std::string("00:1a:7d:da:71:13")},
                                 {"Name", std::string("Bluetooth Headset")}, {"BatteryPercent", std::int64_t{80}},
                                 {"ActiveCodec", std::string("AAC")}, {"RSSI", std::int64_t{-52}}}));
    const json headset = {{"device_address", "00:1A:7D:DA:71:13"}, {"device_minorType", "Headset"},
        {"device_batteryLevelMain", "80%"}, {"device_rssi", -52}};
    ASSERT_TRUE(report());
    EXPECT_EQ((*report())["SPBluetoothDataType"][0]["device_connected"], json::array({{{"Bluetooth Headset", headset}}}));

    // A second device only in the report and not connected; the headset
    // without battery and codec.
    frontEnd->command({{"op", "bluetooth.setDevice"}, {"address", "11-22-33-44-55-66"}, {"name", "Speaker"},
        {"connected", false}, {"inRegistry", false}, {"battery", 5}});
    frontEnd->command({{"op", "bluetooth.setDevice"}, {"address", "00:1a:7d:da:71:13"}, {"battery", nullptr},
        {"codec", nullptr}});
    ASSERT_TRUE(eventually([] { return !registry().empty() && registry()[0].count("BatteryPercent") == 0; }));
    EXPECT_EQ(registry().size(), 1u);
    EXPECT_EQ(registry()[0].count("ActiveCodec"), 0u);
    const auto controller = (*report())["SPBluetoothDataType"][0];
    EXPECT_EQ(controller["device_connected"][0]["Bluetooth Headset"].count("device_batteryLevelMain"), 0u);
    EXPECT_EQ(controller["device_not_connected"],
        json::array({{{"Speaker", {{"device_address", "11:22:33:44:55:66"}, {"device_minorType", "Headset"},
                                      {"device_batteryLevelMain", "5%"}}}}}));

    frontEnd->command({{"op", "bluetooth.removeDevice"}, {"address", "00:1A:7D:DA:71:13"}});
    ASSERT_TRUE(eventually([] { return registry().empty(); }));
    EXPECT_TRUE((*report())["SPBluetoothDataType"][0]["device_connected"].empty());
}

TEST_F(HostBluetoothDevicesTest, AHostThatGoesAwayTakesItsDevicesWithItUntilItIsBack)
{
    server->stageDemo();
    follower = bt::HostBluetoothDevices::follow(server->socketPath());
    ASSERT_TRUE(eventually([] { return registry().size() == 1; }));
    frontEnd.reset();
    server.reset();
    EXPECT_TRUE(eventually([] { return registry().empty(); }));
    ASSERT_TRUE(report());
    EXPECT_TRUE((*report())["SPBluetoothDataType"][0]["device_connected"].empty());

    restartHost();
    server->stageDemo();
    ASSERT_TRUE(eventually([] { return registry().size() == 1; }));
    EXPECT_EQ(registry()[0].at("BatteryPercent"), bt::RegistryValue(std::int64_t{80}));
    ASSERT_TRUE(report());
    EXPECT_EQ((*report())["SPBluetoothDataType"][0]["device_connected"].size(), 1u);
}

TEST_F(HostBluetoothDevicesTest, OnlyTheBluetoothReportIsAnswered)
{
    follower = bt::HostBluetoothDevices::follow(server->socketPath());
    EXPECT_TRUE(bt::SystemProfiler::run("/usr/sbin/system_profiler", {"SPBluetoothDataType", "-json"}));
    EXPECT_FALSE(bt::SystemProfiler::run("/usr/sbin/system_profiler", {"SPUSBDataType", "-json"}));
    EXPECT_FALSE(bt::SystemProfiler::run("/usr/sbin/system_profiler", {"SPBluetoothDataType"}));
    EXPECT_FALSE(bt::SystemProfiler::run("/bin/sh", {"SPBluetoothDataType", "-json"}));
    EXPECT_ANY_THROW(bt::HostBluetoothDevices::follow("/nonexistent/h.sock"));
}

} // namespace
