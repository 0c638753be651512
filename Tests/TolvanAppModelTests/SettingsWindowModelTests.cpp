#include "ScriptedService.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/SettingsWindowModel.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace tolvan;

namespace {

// A client without a service (every exchange fails) over a temporary
// configuration folder, and ports whose answers a test sets.
class SettingsWindowModelTest : public ::testing::Test {
protected:
    SettingsWindowModelTest()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("no service"); };
        environment.now = [] { return 0.0; };
        environment.interfaceStyle = [] { return std::string(); };
        environment.pollsOnTimer = false;
        client = std::make_unique<TolvanClient>(std::move(environment));
        spinUntil([&] { return !client->refreshInFlight(); });
        SettingsWindowModel::Ports ports;
        ports.setLoginItem = [this](bool on) {
            loginCalls.push_back(on);
            return loginSucceeds;
        };
        ports.loginItemEnabled = [this] { return registered; };
        ports.packaged = [this] { return packaged; };
        ports.mounted = [this] { return mounted; };
        ports.volumeKeys = [this](bool on) { volumeKeyCalls.push_back(on); };
        ports.accessibilityTrusted = [this] { return trusted; };
        ports.installedPackage = [this] { return installedPackage; };
        model = std::make_unique<SettingsWindowModel>(*client, ports);
    }

    TolvanConfig stored() { return TolvanConfigStore(home.path() / "Tolvan").load(); }
    std::string fileText()
    {
        std::ifstream in(TolvanConfigStore(home.path() / "Tolvan").configURL());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempDir home;
    std::unique_ptr<TolvanClient> client;
    std::unique_ptr<SettingsWindowModel> model;
    std::vector<bool> loginCalls, volumeKeyCalls;
    bool loginSucceeds = true, registered = false, packaged = true, mounted = false, trusted = true,
         installedPackage = false;
};

// Every kind of event the service records reads as words; a kind without
// words of its own is spelt out rather than shown as a code.
TEST(SettingsWindowModelHealth, EachEventKindReadsAsWords)
{
    const struct {
        const char* kind;
        const char* title;
    } cases[] = {
        {"tap-failure", "Couldn't take over an app's audio"},
        {"tap-recovered", "An app's audio is under control again"},
        {"tap-released", "An app's audio was handed back"},
        {"auto-revert", "An app went back to direct audio"},
        {"au-crash", "A plug-in stopped working"},
        {"shutdown", "The audio service stopped"},
        {"stage-mode", "Bypass All changed"},
        {"lane-protect", "An app was kept off a locked output"},
        {"new-kind_of-event", "New kind of event"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsWindowModel::healthTitle(c.kind), c.title) << c.kind;
}

} // namespace

TEST(SettingsWindowModelTables, NamesAndMenuEntriesFollowTheStoredPreferences)
{
    const struct {
        MenuBarIconStyle style;
        std::string theme;
        std::string iconName, themeName;
        std::string selectedIcon, selectedTheme; // "" = none selected
    } cases[] = {
        {MenuBarIconStyle::systemSpeaker, "system", "System speaker", "Match system", "icon:systemSpeaker", "theme:system"},
        {MenuBarIconStyle::tolvanIcon, "dark", "Tolvan icon", "Dark", "icon:tolvanIcon", "theme:dark"},
        {MenuBarIconStyle::matchOutputDevice, "light", "Match output device", "Light", "icon:matchOutputDevice",
         "theme:light"},
        {MenuBarIconStyle::systemSpeaker, "sepia", "System speaker", "Match system", "icon:systemSpeaker", ""},
    };
    for (const auto& c : cases) {
        TolvanConfig config;
        config.ui.iconStyle = c.style;
        config.ui.theme = c.theme;
        EXPECT_EQ(SettingsWindowModel::iconStyleName(config), c.iconName);
        EXPECT_EQ(SettingsWindowModel::themeName(config), c.themeName);
        std::string selectedIcon, selectedTheme;
        for (const auto& e : SettingsWindowModel::iconMenuEntries(config))
            if (e.selected) selectedIcon += e.id;
        for (const auto& e : SettingsWindowModel::themeMenuEntries(config))
            if (e.selected) selectedTheme += e.id;
        EXPECT_EQ(selectedIcon, c.selectedIcon) << c.theme;
        EXPECT_EQ(selectedTheme, c.selectedTheme) << c.theme;
    }
    const auto icons = SettingsWindowModel::iconMenuEntries(TolvanConfig{});
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_EQ(icons[2].title, "Match output device");
}

// The switch shows the registration; a copy that cannot register shows it
// disabled with the reason, never a stored wish as if it were in force.
TEST(SettingsWindowModelTables, StartAtLoginShowsTheRegistrationAndWhyItCannotChange)
{
    const std::string why = SettingsWindowModel::startAtLoginUnavailable;
    const std::string mount = SettingsWindowModel::startAtLoginFromMount;
    const struct {
        bool registered, packaged, mounted;
        SwitchState shown;
    } cases[] = {
        {true, true, false, {true, true, std::nullopt}},
        {false, true, false, {false, true, std::nullopt}}, // approval pending, or off
        {false, false, false, {false, false, why}},
        {true, false, false, {true, false, why}},
        // Run from removable media or an AppImage: it may turn off what an
        // earlier copy registered, never register itself.
        {false, true, true, {false, false, mount}},
        {true, true, true, {true, true, std::nullopt}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsWindowModel::startAtLoginSwitch(c.registered, c.packaged, c.mounted), c.shown)
            << c.registered << c.packaged << c.mounted;
}

TEST(SettingsWindowModelTables, FeedbackMailCarriesTheVersionsEncoded)
{
    const std::string url = SettingsWindowModel::feedbackMailURL("feedback@example.org", "1.0", "Debian 12");
    EXPECT_EQ(url, "mailto:feedback@example.org?subject=Tolvan%201.0%20beta%20feedback"
                   "&body=What%20I%20was%20doing:%0A%0AWhat%20I%20expected:%0A%0AWhat%20happened:%0A%0A"
                   "(Tolvan%201.0,%20Debian%2012)");
}

TEST_F(SettingsWindowModelTest, EachControlWritesItsStoredKey)
{
    const struct {
        const char* what;
        std::function<void(SettingsWindowModel&)> act;
        std::function<bool(const TolvanConfig&)> holds;
    } cases[] = {
        {"icon", [](auto& m) { EXPECT_TRUE(m.selectIcon("icon:tolvanIcon")); },
         [](const TolvanConfig& c) { return c.ui.iconStyle == MenuBarIconStyle::tolvanIcon; }},
        {"theme outside the table", [](auto& m) { EXPECT_TRUE(m.selectTheme("theme:sepia")); },
         [](const TolvanConfig& c) { return c.ui.theme == "sepia"; }},
        {"compact", [](auto& m) { m.setCompactWindow(true); }, [](const TolvanConfig& c) { return c.ui.compactWindow; }},
        {"accent", [](auto& m) { m.setAccent("4F8EF7"); }, [](const TolvanConfig& c) { return c.ui.accentHex == "4F8EF7"; }},
        {"system accent", [](auto& m) { m.setAccent(""); }, [](const TolvanConfig& c) { return c.ui.accentHex.empty(); }},
        {"start at login", [](auto& m) { m.setStartAtLogin(true); }, [](const TolvanConfig& c) { return c.startAtLogin; }},
        {"volume keys off", [](auto& m) { m.setSuperVolumeKeys(false); },
         [](const TolvanConfig& c) { return !c.superVolumeKeys; }},
    };
    for (const auto& c : cases) {
        c.act(*model);
        EXPECT_TRUE(c.holds(client->localConfig())) << c.what;
        EXPECT_TRUE(c.holds(stored())) << c.what;
    }
    EXPECT_EQ(loginCalls, std::vector<bool>{true});
    EXPECT_EQ(volumeKeyCalls, std::vector<bool>{false});
    EXPECT_TRUE(client->lastError().empty());
}

TEST_F(SettingsWindowModelTest, UnknownMenuIdsChangeAndWriteNothing)
{
    const std::string before = fileText();
    for (const std::string id : {"icon:rainbow", "icon:", "theme-dark", "", "tolvanIcon"}) {
        EXPECT_FALSE(model->selectIcon(id)) << id;
        if (id.rfind("theme:", 0) != 0) {
            EXPECT_FALSE(model->selectTheme(id)) << id;
        }
    }
    EXPECT_EQ(client->localConfig().ui, UIPreferences::defaults());
    EXPECT_EQ(fileText(), before);
}

TEST_F(SettingsWindowModelTest, ARefusedLoginItemKeepsThePreferenceAndShowsTheBanner)
{
    loginSucceeds = false;
    packaged = false;
    client->mutableLocalConfig().startAtLogin = false;
    const std::string before = fileText();
    model->setStartAtLogin(true);
    EXPECT_FALSE(client->localConfig().startAtLogin);
    EXPECT_FALSE(model->startAtLoginSwitch().on);
    EXPECT_EQ(client->lastError(), LoginItem::changeFailedMessage);
    EXPECT_TRUE(client->lastErrorCameFromControl());
    EXPECT_EQ(fileText(), before);
}

// A copy run from a mount says why it did not register, as Repair does.
TEST_F(SettingsWindowModelTest, ALoginItemRefusedToAMountedCopySaysWhy)
{
    loginSucceeds = false;
    mounted = true;
    client->mutableLocalConfig().startAtLogin = false;
    model->setStartAtLogin(true);
    EXPECT_FALSE(client->localConfig().startAtLogin);
    EXPECT_EQ(client->lastError(), LoginItem::mountedCopyMessage);
}

TEST_F(SettingsWindowModelTest, TheAccessibilityWarningShowsOnlyForVolumeKeysWithoutTrust)
{
    trusted = false;
    model->refreshAccessibility();
    EXPECT_TRUE(model->showsAccessibilityWarning());
    model->setSuperVolumeKeys(false);
    EXPECT_FALSE(model->showsAccessibilityWarning());
    trusted = true;
    model->setSuperVolumeKeys(true);
    EXPECT_FALSE(model->showsAccessibilityWarning()); // read again after the switch changed
}

// No Accessibility permission grants an installed package its keys: it never
// says it needs one.
TEST_F(SettingsWindowModelTest, AnInstalledPackageNeverAsksForAccessibility)
{
    installedPackage = true;
    trusted = false;
    model->refreshAccessibility();
    EXPECT_FALSE(model->showsAccessibilityWarning());
    using Reach = SettingsWindowModel::ShortcutReach;
    for (const auto reach : {Reach::everywhere, Reach::desktopShortcuts, Reach::confirming, Reach::windowsOnly})
        EXPECT_EQ(SettingsWindowModel::shortcutsNote(reach).find("Accessibility"), std::string::npos);
}
