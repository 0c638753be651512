// The menus an application's row opens: where it plays, the system's
// devices, its boost and the row's own menu.

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/AudioDevicesModel.hpp"

#include "AppRowFixture.hpp"


#include <gtest/gtest.h>

#include <limits>

using namespace tolvan;
using namespace tolvan::row_test;

namespace {

TolvanStatus devicesStatus()
{
    TolvanStatus s;
    DeviceLiveStatus speakers;
    speakers.id = "spk";
    speakers.name = "Speakers";
    speakers.isOutput = true;
    speakers.transport = DeviceLiveStatus::Transport::builtin;
    DeviceLiveStatus phones = speakers;
    phones.id = "bt:phones";
    phones.name = "Headphones";
    phones.transport = DeviceLiveStatus::Transport::bluetooth;
    DeviceLiveStatus mic = speakers;
    mic.id = "mic";
    mic.name = "Mic";
    mic.isOutput = false;
    mic.transport = DeviceLiveStatus::Transport::usb;
    s.devices = {speakers, phones, mic};
    s.defaultOutputUID = "spk";
    return s;
}

TEST(DeviceRedirectMenu, LabelsEntriesAndChoices)
{
    const TolvanStatus s = devicesStatus();
    AppLiveStatus a = rowApp();
    DeviceRedirectSnapshot def(a, s, std::nullopt);
    EXPECT_EQ(def.label, "Default");
    EXPECT_EQ(def.labelGlyph, "arrow.triangle.branch");
    EXPECT_EQ(def.defaultItemTitle, "Default output (Speakers)");
    EXPECT_EQ(def.helpText, "Where Player plays. Default follows your system output; or pin it to one device.");
    using K = StableMenuEntry::Kind;
    const std::vector<StableMenuEntry> expected{
        {"default", "Default output (Speakers)", K::action, true, true},
        {"default-divider", "", K::separator, false, false},
        {"device-heading", "Play only on", K::heading, false, false},
        {"device:bt:phones", "Headphones", K::action, false, true},
        {"device:spk", "Speakers", K::action, false, true},
    };
    EXPECT_EQ(def.entries(), expected);

    a.redirectUID = "bt:phones";
    DeviceRedirectSnapshot pinned(a, s, std::nullopt);
    EXPECT_EQ(pinned.label, "Headphones");
    EXPECT_EQ(pinned.labelGlyph, "airpods.gen3");
    EXPECT_EQ(pinned.accessibilityText(), "Player plays on Headphones");
    EXPECT_TRUE(pinned.entries()[3].selected);

    a.redirectUID = "mic"; // listed but not an output: named, nothing checked
    DeviceRedirectSnapshot notOutput(a, s, std::nullopt);
    EXPECT_EQ(notOutput.label, "Mic");
    EXPECT_EQ(notOutput.labelGlyph, "hifispeaker.fill");
    for (const auto& e : notOutput.entries()) EXPECT_FALSE(e.selected) << e.id;

    a.redirectUID = "usb:gone";
    DeviceRedirectSnapshot gone(a, s, std::string("Desk"));
    EXPECT_TRUE(gone.isDisconnected);
    EXPECT_EQ(gone.label, "Disconnected");
    EXPECT_EQ(gone.helpText, "Player is pinned to a device that is not connected right now (Desk). Device ID: usb:gone. "
                             "Reconnect it, or pick another output.");
    EXPECT_EQ(DeviceRedirectSnapshot(a, s, std::string()).helpText,
              "Player is pinned to a device that is not connected right now. Device ID: usb:gone. Reconnect it, or "
              "pick another output.");

    TolvanStatus noDefault = s;
    noDefault.defaultOutputUID = "nowhere";
    EXPECT_EQ(DeviceRedirectSnapshot(rowApp(), noDefault, std::nullopt).defaultItemTitle, "Default output");

    EXPECT_EQ(DeviceRedirectSnapshot::choice("default"), std::string());
    EXPECT_EQ(DeviceRedirectSnapshot::choice("device:bt:phones"), std::string("bt:phones"));
    EXPECT_FALSE(DeviceRedirectSnapshot::choice("device-heading"));

    TolvanConfig config;
    config.devices.push_back(DeviceSettings{});
    config.devices.back().id = "usb:gone";
    config.devices.back().nickname = "Desk";
    EXPECT_EQ(redirectNickname(a, config), std::string("Desk"));
}

// Which entries of a menu carry a checkmark, by id, and how many entries it has.
std::vector<std::string> checked(const std::vector<StableMenuEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.selected) out.push_back(e.id);
    return out;
}

TEST(SystemDeviceMenus, OutputAndSoundEffectsEntries)
{
    using K = StableMenuEntry::Kind;
    const std::vector<MixerDevicePick> devices{{"spk", "Speakers"}, {"usb:1:2", "Desk DAC"}};

    SystemDeviceMenuSnapshot output{"usb:1:2", "Desk DAC", devices, "Output device", {}};
    const auto entries = output.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (StableMenuEntry{"device:usb:1:2", "Desk DAC", K::action, true, true}));
    EXPECT_EQ(output.accessibilityText(), "Output device, currently Desk DAC");
    EXPECT_EQ(deviceFromEntry(entries[1].id), "usb:1:2"); // a UID with ":" comes back whole
    output.selectedUID = "gone";
    EXPECT_TRUE(checked(output.entries()).empty());
    output.devices.clear();
    EXPECT_TRUE(output.entries().empty());

    struct Case {
        bool follows;
        std::string selected;
        std::vector<std::string> checks;
    };
    const Case cases[] = {
        {true, "spk", {"follow"}},                     // the default output never carries the mark
        {false, "spk", {}},
        {true, "usb:1:2", {"follow", "device:usb:1:2"}}, // both, as the system reports them
        {false, "usb:1:2", {"device:usb:1:2"}},
        {false, "gone", {}},
    };
    for (const auto& c : cases) {
        SoundEffectsMenuSnapshot effects{c.follows, c.selected, "", "spk", devices};
        const auto e = effects.entries();
        ASSERT_EQ(e.size(), 4u);
        EXPECT_EQ(e[0].title, "Follows Output");
        EXPECT_EQ(e[1].kind, K::separator);
        EXPECT_EQ(checked(e), c.checks) << c.follows << c.selected;
    }
    SoundEffectsMenuSnapshot none{true, "", "Follows Output", "spk", {}};
    EXPECT_EQ(none.entries().size(), 2u);
    EXPECT_EQ(none.accessibilityText(), "Sound effects device, currently Follows Output");
    EXPECT_EQ(deviceFromEntry("follow"), std::nullopt);
}

// With no device to choose, each device menu says in one line, which cannot
// be chosen, what goes there and how to add one, where it opened empty.
TEST(DeviceMenus, WithNoDeviceSayWhatGoesThereAndHowToAddOne)
{
    using K = StableMenuEntry::Kind;
    const TolvanStatus none;
    const StableMenuEntry noOutputs{"devices-empty", AudioDevicesModel::noOutputsText(), K::heading, false, false};
    const StableMenuEntry noInputs{"devices-empty", AudioDevicesModel::noInputsText(), K::heading, false, false};
    EXPECT_EQ(systemOutput(none, std::nullopt, false, false).menu.entries(), std::vector{noOutputs});
    EXPECT_EQ(inputMenu(none).entries(), std::vector{noInputs});
    const auto redirect = DeviceRedirectSnapshot(rowApp(), none, std::nullopt).entries();
    ASSERT_FALSE(redirect.empty());
    EXPECT_EQ(redirect.back(), noOutputs);
    // With devices, none of them.
    TolvanStatus some = devicesStatus();
    for (auto& d : some.devices) d.isInput = d.id == "mic";
    for (const auto& e : DeviceRedirectSnapshot(rowApp(), some, std::nullopt).entries()) EXPECT_NE(e.id, "devices-empty");
    for (const auto& e : systemOutput(some, std::nullopt, false, false).menu.entries()) EXPECT_NE(e.id, "devices-empty");
    for (const auto& e : inputMenu(some).entries()) EXPECT_NE(e.id, "devices-empty");
}

TEST(BoostMenu, EntriesLabelsAndChoices)
{
    struct Case {
        double boost;
        const char* checked; // none: nullptr
        const char* label;
        bool boosted;
    };
    const Case cases[] = {
        {1.0, "boost:1.0", "1\u00d7", false},
        {1.004, "boost:1.0", "1\u00d7", true},
        {2.5, nullptr, "3\u00d7", true},
        {4.0, "boost:4.0", "4\u00d7", true},
        {std::numeric_limits<double>::quiet_NaN(), nullptr, "1\u00d7", false},
    };
    for (const auto& c : cases) {
        BoostMenuSnapshot snapshot{"com.x", c.boost};
        const auto entries = snapshot.entries();
        ASSERT_EQ(entries.size(), 4u);
        EXPECT_EQ(entries[2].id, "boost:3.0");
        EXPECT_EQ(entries[2].title, "3\u00d7");
        std::string checked;
        for (const auto& e : entries)
            if (e.selected) checked = e.id;
        EXPECT_EQ(checked, c.checked ? c.checked : "") << c.boost;
        EXPECT_EQ(snapshot.label(), c.label);
        EXPECT_EQ(snapshot.boosted(), c.boosted);
    }
    EXPECT_EQ((BoostMenuSnapshot{"x", 2.5}).accessibilityText(), "Level Boost 3 times");
    EXPECT_EQ(BoostMenuSnapshot::choice("boost:3.0"), 3.0);
    EXPECT_FALSE(BoostMenuSnapshot::choice("boost:lots"));
    EXPECT_FALSE(BoostMenuSnapshot::choice("boost:"));
    EXPECT_FALSE(BoostMenuSnapshot::choice("device:3"));
}

TEST(BoostMenu, AChosenBoostIsAChainEditThatKeepsTheEffects)
{
    AppAudioState stored;
    kelmar::EffectSlot slot;
    slot.id = "eq";
    stored.chain.slots = {slot};
    stored.chain.bypassed = true;
    const auto chain = boostedChain(stored, 3.0);
    EXPECT_EQ(chain.overdrive.multiplier, 3.0);
    EXPECT_EQ(chain.slots, stored.chain.slots);
    EXPECT_TRUE(chain.bypassed);
    EXPECT_EQ(boostedChain(stored, 9).overdrive.multiplier, 4.0); // clamped by the setting itself
}

std::vector<std::string> titles(const std::vector<RowMenuItem>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}

TEST(RowMenu, ItemsStatesAndRequests)
{
    RowMenuInputs in{rowApp(), false, true, false, true};
    TolvanStatus s;
    TolvanConfig config;
    auto items = RowMenu::items(in, s, config);
    EXPECT_EQ(items.size(), 13u); // no Solo list: no Solo item
    EXPECT_EQ(titles(items),
              (std::vector<std::string>{"Mute", "Steady Volume: tame loud ads", "Timed Mute", "Add a plugin\u2026",
                                        "Smart: Leave This App Alone", "", "Add to favorites", "Order",
                                        "True Bypass (keep settings)", "Reset controls and return to direct",
                                        "Reset app", "", "Remove from Tolvan"}));
    EXPECT_TRUE(items.back().destructive);
    const auto& order = items[7].children;
    EXPECT_TRUE(order[0].enabled);
    EXPECT_FALSE(order[1].enabled);
    EXPECT_TRUE(order[2].enabled);

    s.soloAppIDs = std::vector<std::string>{};
    s.stageMode = true;
    in.app.directLocked = true;
    in.app.muted = true;
    in.pinned = true;
    items = RowMenu::items(in, s, config);
    EXPECT_EQ(items.size(), 14u);
    EXPECT_EQ(items[0].title, "Unmute");
    EXPECT_EQ(items[1].title, "Add to Solo");
    EXPECT_FALSE(items[1].enabled);
    EXPECT_FALSE(items[3].enabled);
    for (const auto& child : items[3].children) EXPECT_FALSE(child.enabled);
    EXPECT_EQ(items[7].title, "Remove from favorites");
    EXPECT_EQ(items[9].title, "Resume Tolvan (keep settings)");

    using R = TolvanRequest;
    const std::string id = in.app.id;
    EXPECT_EQ(RowMenu::request("mute", in, config, false), (R{R::SetAppMuted{id, false}}));
    EXPECT_EQ(RowMenu::request("solo", in, config, false), (R{R::SetAppSolo{id, true}})); // absent counts as not soloed
    EXPECT_EQ(RowMenu::request("steady", in, config, true), (R{R::SetAppSteadyVolume{id, true}}));
    EXPECT_EQ(RowMenu::request("timed:60", in, config, false), (R{R::SetTimedMute{id, 60.0}}));
    EXPECT_EQ(RowMenu::request("timed:cancel", in, config, false), (R{R::CancelTimedMute{id}}));
    EXPECT_EQ(RowMenu::request("disengage", in, config, false), (R{R::DisengageApp{id}}));
    EXPECT_EQ(RowMenu::request("reset", in, config, false), (R{R::ResetApp{id}}));
    EXPECT_EQ(RowMenu::request("favorite", in, config, false), (R{R::SetFavorite{id, false, 0}}));
    EXPECT_FALSE(RowMenu::request("bypass", in, config, false));
}

TEST(RowMenu, LeaveAloneKeepsOneEntryAtTheEndOrNone)
{
    SmartSettings smart;
    smart.leaveAloneBundleIDs = {"a", "x", "b", "x"};
    EXPECT_EQ(RowMenu::leaveAlone(smart, "x", true).leaveAloneBundleIDs, (std::vector<std::string>{"a", "b", "x"}));
    EXPECT_EQ(RowMenu::leaveAlone(smart, "x", false).leaveAloneBundleIDs, (std::vector<std::string>{"a", "b"}));
    TolvanConfig config;
    config.smart.leaveAloneBundleIDs = {"com.example.player"};
    EXPECT_TRUE(RowMenu::items(RowMenuInputs{rowApp()}, TolvanStatus{}, config)[4].checked);
}

} // namespace
