#include "TolvanCore/UIPreferences.hpp"

#include "ReadingTable.hpp"

using namespace tolvan;
using namespace tolvan::testing;

namespace {

TEST(UIPreferences, ReadsKeyByKeyFromTheDefaults)
{
    const UIPreferences d = UIPreferences::defaults();
    EXPECT_TRUE(d.simpleView);
    EXPECT_FALSE(d.compactWindow);
    EXPECT_FALSE(d.pinned);
    EXPECT_EQ(d.theme, "system");
    EXPECT_EQ(d.accentHex, "");
    EXPECT_EQ(d.iconStyle, MenuBarIconStyle::systemSpeaker);
    EXPECT_EQ(d.windowHeight, 560.0);

    expectReads<UIPreferences>({
        {"empty", "{}", d},
        {"known icon style", R"({"iconStyle": "tolvanIcon"})",
         with(d, [](auto& p) { p.iconStyle = MenuBarIconStyle::tolvanIcon; })},
        {"unknown icon style keeps the others", R"({"iconStyle": "TolvanIcon", "pinned": true})",
         with(d, [](auto& p) { p.pinned = true; })},
        {"icon style of another type", R"({"iconStyle": 1})", d},
        {"unknown theme is kept", R"({"theme": "neon"})", with(d, [](auto& p) { p.theme = "neon"; })},
        {"wrong types", R"({"simpleView": "no", "windowHeight": "tall", "accentHex": 255})", d},
        {"every field", R"({"simpleView": false, "compactWindow": true, "pinned": true, "theme": "dark",
            "accentHex": "#FF8800", "iconStyle": "matchOutputDevice", "windowHeight": 720.5})",
         UIPreferences{false, true, true, "dark", "#FF8800", MenuBarIconStyle::matchOutputDevice, 720.5}},
        {"not an object", R"("dark")", std::nullopt},
    });
    const UIPreferences some{false, true, false, "light", "#123456", MenuBarIconStyle::matchOutputDevice, 400.0};
    EXPECT_EQ(roundTrip(some), some);
}

TEST(MenuBarIconStyle, StoredNamesRoundTripExactly)
{
    ASSERT_EQ(allMenuBarIconStyles.size(), 3u);
    EXPECT_EQ(allMenuBarIconStyles[0], MenuBarIconStyle::systemSpeaker);
    for (const auto style : allMenuBarIconStyles) EXPECT_EQ(menuBarIconStyleFromRawValue(rawValue(style)), style);
    EXPECT_EQ(rawValue(MenuBarIconStyle::matchOutputDevice), "matchOutputDevice");
    EXPECT_EQ(menuBarIconStyleFromRawValue("SystemSpeaker"), std::nullopt);
}

} // namespace

#include "TolvanCore/SystemRowSettings.hpp"

namespace {

TEST(SystemRowSettings, ReadsKeyByKeyFromTheDefaults)
{
    const SystemRowSettings d = SystemRowSettings::defaults();
    EXPECT_EQ(d.soundEffectsDeviceUID, "");
    EXPECT_FALSE(d.soundEffectsFollowsOutput);
    EXPECT_EQ(d.inputMetering, InputMeteringMode::passive);
    EXPECT_EQ(d.systemChain, kelmar::ChainSettings::empty());
    EXPECT_EQ(d.systemMagicBoost, kelmar::LevelerSettings::off());

    kelmar::ChainSettings boosted;
    boosted.overdrive = kelmar::OverdriveSettings(2.0);
    expectReads<SystemRowSettings>({
        {"empty", "{}", d},
        {"active metering", R"({"inputMetering": "active"})",
         with(d, [](auto& s) { s.inputMetering = InputMeteringMode::active; })},
        {"unknown metering", R"({"inputMetering": "Active"})", d},
        {"chain missing a key", R"({"systemChain": {"slots": []}, "soundEffectsFollowsOutput": true})",
         with(d, [](auto& s) { s.soundEffectsFollowsOutput = true; })},
        {"leveller missing a key", R"({"systemMagicBoost": {"amount": 0.5}})", d},
        {"every field", R"({"soundEffectsDeviceUID": "spk", "soundEffectsFollowsOutput": true,
            "inputMetering": "disabled", "systemChain": {"slots": [], "overdrive": {"multiplier": 2}, "bypassed": false},
            "systemMagicBoost": {"amount": 0.5, "enabled": true}})",
         SystemRowSettings{"spk", true, InputMeteringMode::disabled, boosted, kelmar::LevelerSettings(0.5, true)}},
        {"not an object", "null", std::nullopt},
    });
    const SystemRowSettings some{"spk", true, InputMeteringMode::active, boosted, kelmar::LevelerSettings(0.3, true)};
    EXPECT_EQ(roundTrip(some), some);
}

TEST(InputMeteringMode, StoredNamesRoundTripExactly)
{
    ASSERT_EQ(allInputMeteringModes.size(), 3u);
    for (const auto mode : allInputMeteringModes) EXPECT_EQ(inputMeteringModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(inputMeteringModeFromRawValue("Passive"), std::nullopt);
}

} // namespace
