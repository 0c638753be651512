#include "ClientFixture.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

// ---- Configuration file

TEST_F(ClientTest, AppOwnedSavesKeepTheServicesValuesAndNeverOverwriteAnUnreadableFile)
{
    auto client = makeClient();
    TolvanConfig file = store().load();
    AppAudioState record;
    record.id = "com.a";
    record.volume = 0.25;
    file.apps.push_back(record);
    store().save(file);

    client->mutableLocalConfig().ui.theme = "light";
    client->mutableLocalConfig().startAtLogin = true;
    client->saveAppOwnedSettings();
    EXPECT_TRUE(Tokens::light);
    TolvanConfig saved = store().load();
    EXPECT_EQ(saved.ui.theme, "light");
    EXPECT_TRUE(saved.startAtLogin);
    ASSERT_TRUE(saved.app("com.a").has_value());
    EXPECT_EQ(saved.app("com.a")->volume, 0.25) << "what the service wrote survives";

    // A configuration that cannot be read is left alone; the preference
    // stays in memory and the next save writes it.
    const auto statePath = store().configURL();
    std::filesystem::remove(statePath);
    std::filesystem::create_directory(statePath);
    std::vector<std::string> lines;
    auto previous = platform::syslog::setSink([&](const std::string& line) { lines.push_back(line); });
    client->mutableLocalConfig().ui.theme = "dark";
    client->saveAppOwnedSettings();
    platform::syslog::setSink(previous);
    EXPECT_TRUE(std::filesystem::is_directory(statePath));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Tolvan: ", 0), 0u);
    EXPECT_EQ(client->localConfig().ui.theme, "dark");

    std::filesystem::remove(statePath);
    store().save(saved);
    client->saveAppOwnedSettings();
    EXPECT_EQ(store().load().ui.theme, "dark");
    EXPECT_EQ(store().load().app("com.a")->volume, 0.25);
}

TEST_F(ClientTest, ARecoveryNoticeIsShownOnceAsAnAlert)
{
    const auto base = home.path() / "Tolvan";
    std::filesystem::create_directories(base);
    { std::ofstream(base / "state.json") << "{ not json"; }
    auto client = makeClient();
    ASSERT_TRUE(spinUntil([&] { return !alerts->shown.empty(); }));
    EXPECT_EQ(alerts->shown[0].message, "Tolvan repaired its settings");
    EXPECT_FALSE(alerts->shown[0].informativeText.empty());
}

TEST_F(ClientTest, ThemeFollowsTheSettingThenTheSystem)
{
    struct Case {
        std::string theme, system;
        bool light;
    };
    const Case cases[] = {
        {"light", "Dark", true}, {"dark", "", false}, {"system", "Dark", false},
        {"system", "", true},    {"other", "dark mode", false}, {"system", "Light", true},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        client->mutableLocalConfig().ui.theme = c.theme;
        systemStyle = c.system;
        client->applyTheme();
        EXPECT_EQ(Tokens::light, c.light) << c.theme << "/" << c.system;
    }
}

} // namespace
