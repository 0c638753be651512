#include "TolvanAppModel/AudioDevicesModel.hpp"

#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "TestSupport/PinnedLocale.hpp"

#include <gtest/gtest.h>

using namespace tolvan;
using T = DeviceLiveStatus::Transport;

namespace {

DeviceLiveStatus listedDevice(const std::string& id, T transport = T::usb, std::optional<std::int64_t> uses = std::nullopt)
{
    DeviceLiveStatus d;
    d.id = id;
    d.name = id;
    d.transport = transport;
    d.isOutput = true;
    d.useCount = uses;
    return d;
}

std::string ids(const std::vector<DeviceLiveStatus>& list)
{
    std::string text;
    for (const auto& d : list) text += d.id + " ";
    return text;
}

std::string joined(const std::vector<std::string>& list)
{
    std::string text;
    for (const auto& s : list) text += s + " ";
    return text;
}

using AudioDevicesModelTest = PinnedLocale;

} // namespace

TEST_F(AudioDevicesModelTest, EveryDeviceLandsInExactlyOneSection)
{
    auto hiddenDefault = listedDevice("hiddenDefault");
    hiddenDefault.hidden = true;
    hiddenDefault.isDefaultOutput = true;
    auto groupAggregate = listedDevice(std::string(OutputGroup::aggregateUIDPrefix) + "1", T::aggregate);
    auto virtualDefaultInput = listedDevice("virtualIn", T::virtual_);
    virtualDefaultInput.isDefaultInput = true;
    const std::vector<DeviceLiveStatus> devices{
        listedDevice("b", T::usb, 5),  listedDevice("a", T::builtin, 1),  listedDevice("c", T::usb, 0), listedDevice("d", T::usb, 9),
        listedDevice("e", T::usb, 2),  listedDevice("f", T::usb, 3),      listedDevice("loop", T::virtual_),
        listedDevice("zoom", T::aggregate), hiddenDefault, groupAggregate, virtualDefaultInput,
    };
    const auto s = AudioDevicesModel::sections(devices);
    // Four most used, in display (name) order, not in order of use.
    EXPECT_EQ(ids(s.frequent), "b d e f ");
    EXPECT_EQ(ids(s.other), "a c " + groupAggregate.id + " virtualIn ");
    EXPECT_EQ(ids(s.appMade), "loop zoom ");
    EXPECT_EQ(ids(s.removed), "hiddenDefault ");
    EXPECT_EQ(AudioDevicesModel::appMadeHeader(s.appMade.size()), "APP & VIRTUAL DEVICES (2)");

    const auto empty = AudioDevicesModel::sections({});
    EXPECT_TRUE(empty.frequent.empty() && empty.other.empty() && empty.appMade.empty() && empty.removed.empty());
}

TEST_F(AudioDevicesModelTest, MovesSwapNeighboursOfTheSectionInTheWholeActiveOrder)
{
    const std::vector<DeviceLiveStatus> active{listedDevice("a"), listedDevice("b"), listedDevice("c"), listedDevice("d")};
    const std::vector<DeviceLiveStatus> other{listedDevice("a"), listedDevice("c"), listedDevice("d")}; // b is frequently used
    const struct {
        std::string uid;
        int offset;
        std::optional<std::vector<std::string>> order;
    } cases[] = {
        {"a", +1, std::vector<std::string>{"c", "b", "a", "d"}}, // b stays where it is
        {"d", -1, std::vector<std::string>{"a", "b", "d", "c"}},
        {"a", -1, std::nullopt},
        {"d", +1, std::nullopt},
        {"zz", +1, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioDevicesModel::movedOrder(c.uid, c.offset, other, active), c.order) << c.uid << c.offset;
    EXPECT_FALSE(AudioDevicesModel::canMoveUp("a", other));
    EXPECT_TRUE(AudioDevicesModel::canMoveDown("a", other));
    EXPECT_FALSE(AudioDevicesModel::canMoveDown("d", other));
    EXPECT_TRUE(AudioDevicesModel::canMoveUp("d", other));
}

TEST(AudioDevicesModel, RowsShowNicknameIconAndTags)
{
    auto d = listedDevice("x", T::bluetooth, 1);
    d.isInput = true;
    d.nickname = "Desk";
    EXPECT_EQ(AudioDevicesModel::displayName(d), "Desk");
    EXPECT_EQ(joined(AudioDevicesModel::tags(d)), "OUT IN 1 use ");
    d.useCount = 3;
    d.isInput = false;
    EXPECT_EQ(joined(AudioDevicesModel::tags(d)), "OUT 3 uses ");
    d.useCount = 0;
    EXPECT_EQ(joined(AudioDevicesModel::tags(d)), "OUT ");
    const std::pair<T, const char*> symbols[] = {
        {T::builtin, "laptopcomputer"},   {T::usb, "cable.connector"},        {T::bluetooth, "wave.3.right.circle"},
        {T::airplay, "airplay.audio"},    {T::aggregate, "square.stack.3d.up"}, {T::virtual_, "square.stack.3d.up"},
        {T::other, "hifispeaker"},
    };
    for (const auto& [transport, symbol] : symbols) EXPECT_EQ(AudioDevicesModel::transportSymbol(transport), symbol);
}

TEST(DeviceDetailModel, SettingsLoadAndPushKeepingEveryOtherStoredField)
{
    TolvanConfig config;
    DeviceSettings stored;
    stored.id = "S";
    stored.nickname = "Old";
    stored.maxVolumePercent = 80;
    stored.forceSoftwareVolume = true;
    stored.useCount = 7;
    stored.displayRank = 2;
    config.devices = {stored};

    EXPECT_EQ(DeviceDetailModel::loadSettings(config, "S"), (DeviceDetailModel::EditState{"Old", 80, true}));
    EXPECT_EQ(DeviceDetailModel::loadSettings(config, "new"), (DeviceDetailModel::EditState{"", 100, false}));

    const auto pushed = DeviceDetailModel::pushedSettings(config, "S", {"Desk", 55, true});
    EXPECT_EQ(pushed.nickname, "Desk");
    EXPECT_EQ(pushed.maxVolumePercent, 55);
    EXPECT_EQ(pushed.useCount, 7);
    EXPECT_EQ(pushed.displayRank, 2);

    const auto fresh = DeviceDetailModel::pushedSettings(config, "new", {"", 100, false});
    EXPECT_EQ(fresh.id, "new");
    EXPECT_TRUE(fresh.processingEnabled);
    EXPECT_EQ(fresh.useCount, 0);
    EXPECT_FALSE(fresh.displayRank);
}

TEST(DeviceDetailModel, RolesNameWhatMustMoveElsewhereBeforeRemoval)
{
    TolvanConfig config;
    OutputGroup g;
    g.id = "G";
    g.name = "Desk Group";
    OutputGroupMember m;
    m.id = "member";
    g.members = {m};
    config.groups = {g};
    const std::string agg = g.aggregateDeviceUID();
    const struct {
        std::string output, input, effects, uid, roles;
    } cases[] = {
        {"X", "", "", "X", "output "},
        {"X", "", "X", "X", "output alert sounds "},
        {"O", "X", "", "X", "input "},
        {agg, "", agg, "member", "active output group "}, // the same group for alerts is not named twice
        {"O", "", agg, "member", "active alert-sound group "},
        {"O", "I", "E", "X", ""},
    };
    for (const auto& c : cases) {
        TolvanStatus status;
        status.defaultOutputUID = c.output;
        status.defaultInputUID = c.input;
        status.soundEffectsUID = c.effects;
        EXPECT_EQ(joined(DeviceDetailModel::currentRoles(config, status, c.uid)), c.roles) << c.uid;
    }
    EXPECT_EQ(DeviceDetailModel::removalText({"output", "alert sounds"}),
              "Choose another output, alert sounds device first.");
    EXPECT_EQ(DeviceDetailModel::removalText({}).rfind("This only hides the device in Tolvan.", 0), 0u);
    EXPECT_EQ(DeviceDetailModel::group(config, agg)->name, "Desk Group");
    EXPECT_FALSE(DeviceDetailModel::group(config, "member"));
}

TEST(DeviceDetailModel, SampleRateMenuAndTexts)
{
    auto entries = DeviceDetailModel::rateEntries(44100.0);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].id, "rate:44100.0");
    EXPECT_EQ(entries[0].title, "44100 Hz");
    EXPECT_TRUE(entries[0].selected);
    for (const auto& e : DeviceDetailModel::rateEntries(32000)) EXPECT_FALSE(e.selected) << e.id;
    EXPECT_EQ(DeviceDetailModel::rateLabel(32000), "32000 Hz");
    const std::pair<std::string, std::optional<double>> ids[] = {
        {"rate:48000.0", 48000.0}, {"rate:96000", 96000.0}, {"rate:", std::nullopt},
        {"rate:fast", std::nullopt}, {"rate:48000x", std::nullopt}, {"rate:nan", std::nullopt},
        {"48000", std::nullopt},
    };
    for (const auto& [id, rate] : ids) EXPECT_EQ(DeviceDetailModel::rateFromMenuId(id), rate) << id;
    EXPECT_EQ(DeviceDetailModel::maxVolumeText(85).rfind("Max volume 85 percent. Tolvan holds", 0), 0u);

    TolvanConfig config;
    BluetoothDeviceMemory memory;
    memory.id = "BT";
    memory.outputOnlyMode = true;
    config.bluetooth = {memory};
    EXPECT_TRUE(DeviceDetailModel::outputOnlyMode(config, "BT"));
    EXPECT_FALSE(DeviceDetailModel::outputOnlyMode(config, "other"));
}
