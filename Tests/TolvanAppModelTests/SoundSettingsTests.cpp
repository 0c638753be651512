#include "TolvanAppModel/SoundSettings.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Command = std::vector<std::string>;

TEST(SoundSettings, TheFirstInstalledOfTheDesktopsSoundSettingsOpens)
{
    struct Case {
        std::set<std::string> installed;
        std::optional<Command> expected;
    };
    const Case cases[] = {
        {{"gnome-control-center", "systemsettings", "pavucontrol"}, Command{"gnome-control-center", "sound"}},
        {{"systemsettings", "pavucontrol"}, Command{"systemsettings", "kcm_pulseaudio"}},
        {{"pavucontrol"}, Command{"pavucontrol"}},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tolvan::SoundSettings::command([&](const std::string& p) { return c.installed.count(p) != 0; }),
                  c.expected)
            << c.installed.size();
}

TEST(SoundSettings, AProgramCountsAsInstalledWhenPathHoldsItExecutable)
{
    TempDir bin;
    const char* saved = std::getenv("PATH");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    EXPECT_EQ(tolvan::SoundSettings::command(), std::nullopt);
    EXPECT_FALSE(tolvan::SoundSettings::open()) << "says so rather than doing nothing";
    std::ofstream(bin / "pavucontrol") << "#!/bin/sh\n";
    EXPECT_EQ(tolvan::SoundSettings::command(), std::nullopt) << "not executable";
    std::filesystem::permissions(bin / "pavucontrol", std::filesystem::perms::owner_all);
    EXPECT_EQ(tolvan::SoundSettings::command(), (Command{"pavucontrol"}));
    ::setenv("PATH", previous.c_str(), 1);
}

} // namespace
