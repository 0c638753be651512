#include "Platform/Bluetooth/BlueZDevices.hpp"

#include "TestSupport/BusPeer.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/FakeBlueZ.hpp"
#include "TestSupport/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

namespace bt = platform::bluetooth;
using Interfaces = FakeBlueZ::Interfaces;
using Properties = FakeBlueZ::Properties;

constexpr const char* device1 = "org.bluez.Device1";
constexpr const char* battery1 = "org.bluez.Battery1";
const std::string headsetPath = "/org/bluez/hci0/dev_00_1A_7D_DA_71_13";
const std::string headset = "00:1a:7d:da:71:13";

Interfaces headsetObject()
{
    return {{device1, {{"Address", std::string("00:1A:7D:DA:71:13")}, {"Name", std::string("WH-1000")},
                          {"Alias", std::string("Office Headset")}, {"Connected", true},
                          {"RSSI", std::int16_t(-52)}, {"Paired", true}}},
        {battery1, {{"Percentage", std::uint8_t(80)}}},
        {"org.bluez.MediaControl1", {{"Connected", true}}}};
}

class BlueZDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        bus = PrivateBus::start(whyNot);
        if (!bus) GTEST_SKIP() << whyNot;
    }

    void follow()
    {
        devices = bt::BlueZDevices::follow(bus->address(), [this](const std::string& line) {
            std::lock_guard guard(logLock);
            log.push_back(line);
        });
        ASSERT_TRUE(devices);
    }

    bool logged(const std::string& fragment)
    {
        return eventually([&] {
            std::lock_guard guard(logLock);
            return std::any_of(log.begin(), log.end(), [&](const auto& line) { return line.find(fragment) != std::string::npos; });
        });
    }

    std::optional<bt::BlueZDevice> device(const std::string& address = headset) { return devices->device(address); }

    // Another program on the bus sends BlueZ's signal for the headset, to
    // everyone and to each client alone: a signal sent to one client reaches
    // it whatever its match rules say, so only the reader's own check of the
    // sender keeps it out.
    void expectOnlyBlueZSpeaks(FakeBlueZ& bluez)
    {
        const auto battery = device()->battery;
        std::string error;
        auto impostor = BusPeer::connect(bus->address(), error);
        ASSERT_TRUE(impostor) << error;
        const auto batteryAtOne = [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "s", battery1);
            if (r >= 0) r = FakeBlueZ::appendProperties(m, {{"Percentage", std::uint8_t(1)}});
            if (r >= 0) r = sd_bus_message_append(m, "as", 0);
            return r;
        };
        ASSERT_TRUE(impostor->signal(headsetPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", batteryAtOne));
        for (const auto& other : impostor->others())
            ASSERT_TRUE(impostor->signal(
                headsetPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", batteryAtOne, other));
        // BlueZ's own change after it: once it is read, the impostor's was seen too.
        bluez.change(headsetPath, device1, {{"Alias", std::string("After")}});
        ASSERT_TRUE(eventually([&] { return device()->name == "After"; }));
        EXPECT_EQ(device()->battery, battery);
    }

    std::unique_ptr<PrivateBus> bus;
    std::mutex logLock;
    std::vector<std::string> log;
    std::shared_ptr<bt::BlueZDevices> devices;
};

TEST_F(BlueZDevicesTest, DevicesAreReadFromBlueZsObjects)
{
    FakeBlueZ bluez(bus->address(),
        {{headsetPath, headsetObject()},
            {"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF",
                {{device1, {{"Address", std::string("AA:BB:CC:DD:EE:FF")}, {"Name", std::string("Speaker")},
                               {"Connected", false}}}}},
            {"/org/bluez/hci0", {{"org.bluez.Adapter1", {{"Address", std::string("11:22:33:44:55:66")}}}}}});
    follow();
    ASSERT_TRUE(eventually([&] { return device().has_value(); }));
    EXPECT_EQ(*device(), (bt::BlueZDevice{headset, "Office Headset", true, 80, -52}));
    EXPECT_EQ(device("00:1A:7D:DA:71:13"), device()) << "addresses match in any case";
    EXPECT_EQ(device("aa:bb:cc:dd:ee:ff"), (bt::BlueZDevice{"aa:bb:cc:dd:ee:ff", "Speaker", false, {}, {}}));
    EXPECT_FALSE(device("11:22:33:44:55:66")) << "an adapter is not a device";
    EXPECT_FALSE(device("not an address"));
    EXPECT_TRUE(logged(headset + " connected"));
}

TEST_F(BlueZDevicesTest, ChangesConnectionsAndRemovalsAreFollowed)
{
    FakeBlueZ bluez(bus->address(), {{headsetPath, headsetObject()}});
    follow();
    ASSERT_TRUE(eventually([&] { return device().has_value(); }));

    bluez.change(headsetPath, battery1, {{"Percentage", std::uint8_t(55)}});
    EXPECT_TRUE(eventually([&] { return device()->battery == 55; }));
    bluez.change(headsetPath, device1, {{"Alias", std::string("Desk")}}, {"RSSI"});
    EXPECT_TRUE(eventually([&] { return device()->name == "Desk"; }));
    EXPECT_EQ(device()->rssi, std::nullopt) << "an invalidated value is not known";

    // A disconnect: BlueZ drops the battery with the link.
    bluez.change(headsetPath, device1, {{"Connected", false}});
    bluez.remove(headsetPath, {battery1});
    EXPECT_TRUE(eventually([&] { return !device()->connected && !device()->battery; }));
    EXPECT_TRUE(logged(headset + " disconnected"));

    bluez.remove(headsetPath, {device1});
    EXPECT_TRUE(eventually([&] { return !device(); }));

    bluez.add("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF",
        {{device1, {{"Address", std::string("AA:BB:CC:DD:EE:FF")}, {"Connected", true}}},
            {battery1, {{"Percentage", std::uint8_t(100)}}}});
    EXPECT_TRUE(eventually([&] { return device("aa:bb:cc:dd:ee:ff") && device("aa:bb:cc:dd:ee:ff")->battery == 100; }));
}

TEST_F(BlueZDevicesTest, WithoutBlueZThereAreNoDevicesUntilItStartsAndNoneOnceItStops)
{
    follow();
    EXPECT_TRUE(logged("BlueZ is not running"));
    EXPECT_FALSE(device());
    {
        FakeBlueZ bluez(bus->address(), {{headsetPath, headsetObject()}});
        EXPECT_TRUE(eventually([&] { return device() && device()->battery == 80; }));
    }
    EXPECT_TRUE(eventually([&] { return !device(); }));
    EXPECT_TRUE(logged("BlueZ stopped"));
}

TEST_F(BlueZDevicesTest, WithoutABusThereIsNothingToFollow)
{
    devices = bt::BlueZDevices::follow("unix:path=/nonexistent/bus", [this](const std::string& line) { log.push_back(line); });
    EXPECT_FALSE(devices);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("no bus at unix:path=/nonexistent/bus"), std::string::npos) << log[0];
}

// The bus restarts, BlueZ with it under a new unique name.
TEST_F(BlueZDevicesTest, ABusThatGoesAwayTakesTheDevicesWithItUntilItIsBack)
{
    auto bluez = std::make_unique<FakeBlueZ>(bus->address(), std::map<std::string, Interfaces>{{headsetPath, headsetObject()}});
    follow();
    ASSERT_TRUE(eventually([&] { return device().has_value(); }));
    bluez.reset();
    bus->stop();
    EXPECT_TRUE(eventually([&] { return !device(); }));
    EXPECT_TRUE(logged("the bus closed the connection"));

    ASSERT_EQ(bus->restart(), "");
    auto object = headsetObject();
    object[battery1]["Percentage"] = std::uint8_t(55);
    bluez = std::make_unique<FakeBlueZ>(bus->address(), std::map<std::string, Interfaces>{{headsetPath, object}});
    ASSERT_TRUE(eventually([&] { return device() && device()->battery == 55; }));
    EXPECT_EQ(device()->rssi, -52);
    EXPECT_TRUE(logged("the bus is back"));
    expectOnlyBlueZSpeaks(*bluez);
}

// Each faulty value is taken as absent and said in the log; the device's
// other values are still read.
struct Fault {
    const char* interface;
    const char* key;
    FakeBlueZ::Value value;
    const char* said;
};

TEST_F(BlueZDevicesTest, ValuesThatDoNotReadAsBlueZWritesThemAreAbsentAndSaid)
{
    const Fault faults[] = {
        {device1, "RSSI", std::string("-40"), "RSSI is of type 's', not 'n'"},
        {device1, "Connected", std::uint32_t(1), "Connected is of type 'u', not 'b'"},
        {device1, "Alias", std::string(1 << 20, 'x'), "Alias is 1048576 bytes long"},
        {battery1, "Percentage", std::int32_t(50), "Percentage is of type 'i', not 'y'"},
        {battery1, "Percentage", std::uint8_t(250), "Percentage is 250, over 100"},
    };
    std::map<std::string, Interfaces> objects;
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        const std::string address = "00:00:00:00:00:0" + std::to_string(i);
        Interfaces object = {{device1, {{"Address", address}, {"Name", std::string("Device")}, {"Connected", true},
                                          {"RSSI", std::int16_t(-60)}, {"Alias", std::string("Alias")}}},
            {battery1, {{"Percentage", std::uint8_t(40)}}}};
        object[faults[i].interface][faults[i].key] = faults[i].value;
        objects["/org/bluez/hci0/dev_" + std::to_string(i)] = object;
    }
    objects["/org/bluez/hci0/dev_bad"] = {{device1, {{"Address", std::string("00:00:00:00:00")}, {"Connected", true}}}};
    objects["/org/bluez/hci0/dev_typed"] = {{device1, {{"Address", std::int32_t(7)}}}};
    FakeBlueZ bluez(bus->address(), objects);
    follow();

    for (std::size_t i = 0; i < std::size(faults); ++i) {
        SCOPED_TRACE(faults[i].said);
        const std::string address = "00:00:00:00:00:0" + std::to_string(i);
        ASSERT_TRUE(eventually([&] { return device(address).has_value(); }));
        const auto read = *device(address);
        const std::string key = faults[i].key;
        EXPECT_EQ(read.rssi, key == "RSSI" ? std::nullopt : std::optional<std::int64_t>(-60));
        EXPECT_EQ(read.connected, key != "Connected");
        EXPECT_EQ(read.name, key == "Alias" ? "Device" : "Alias");
        EXPECT_EQ(read.battery, key == "Percentage" ? std::nullopt : std::optional<std::int64_t>(40));
        EXPECT_TRUE(logged(faults[i].said));
    }
    EXPECT_TRUE(logged("dev_bad: Address is not a Bluetooth address"));
    EXPECT_TRUE(logged("dev_typed: Address is of type 'i', not 's'"));

    // The same faults in a change: the value goes, the rest of the change is taken.
    const std::string first = "/org/bluez/hci0/dev_0";
    bluez.change(first, device1, {{"RSSI", std::int16_t(-70)}});
    ASSERT_TRUE(eventually([&] { return device("00:00:00:00:00:00")->rssi == -70; }));
    bluez.change(first, device1, {{"RSSI", std::uint8_t(3)}, {"Alias", std::string("Renamed")}});
    ASSERT_TRUE(eventually([&] { return device("00:00:00:00:00:00")->name == "Renamed"; }));
    EXPECT_EQ(device("00:00:00:00:00:00")->rssi, std::nullopt);
    EXPECT_TRUE(logged("RSSI is of type 'y', not 'n'"));
}

TEST_F(BlueZDevicesTest, MessagesOfTheWrongShapeAreIgnoredAndSaid)
{
    FakeBlueZ bluez(bus->address());
    bluez.answerWith([](sd_bus_message* m) { return sd_bus_message_append(m, "s", "no objects here"); });
    follow();
    EXPECT_TRUE(logged("answered with signature 's', not 'a{oa{sa{sv}}}'"));
    EXPECT_FALSE(device());

    // Once the list reads, signals of the wrong shape change nothing.
    bluez.answerWith({});
    bluez.add(headsetPath, headsetObject()); // not read: the list was not
    FakeBlueZ::Writer wrong = [](sd_bus_message* m) { return sd_bus_message_append(m, "su", "org.bluez.Battery1", 5u); };
    devices.reset();
    follow();
    ASSERT_TRUE(eventually([&] { return device().has_value(); }));
    bluez.send(headsetPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", wrong);
    bluez.send(headsetPath, "org.freedesktop.DBus.ObjectManager", "InterfacesAdded", wrong);
    bluez.send(headsetPath, "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved", wrong);
    EXPECT_TRUE(logged("PropertiesChanged: has signature 'su', not 'sa{sv}as'"));
    EXPECT_TRUE(logged("InterfacesAdded: has signature 'su', not 'oa{sa{sv}}'"));
    EXPECT_TRUE(logged("InterfacesRemoved: has signature 'su', not 'oas'"));
    EXPECT_EQ(device()->battery, 80);
}

TEST_F(BlueZDevicesTest, OnlyBlueZSpeaksForBlueZ)
{
    FakeBlueZ bluez(bus->address(), {{headsetPath, headsetObject()}});
    follow();
    ASSERT_TRUE(eventually([&] { return device().has_value(); }));
    expectOnlyBlueZSpeaks(bluez);
}

TEST(BlueZAddress, OnlySixHexadecimalPairsAreAddresses)
{
    EXPECT_EQ(bt::BlueZDevices::normalAddress("00:1A:7d:DA:71:13"), "00:1a:7d:da:71:13");
    for (const char* bad : {"", "00:1A:7D:DA:71", "00:1A:7D:DA:71:13:", "00-1A-7D-DA-71-13", "00:1G:7D:DA:71:13",
             "001A:7D:DA:71:13:"})
        EXPECT_EQ(bt::BlueZDevices::normalAddress(bad), std::nullopt) << bad;
}

} // namespace
