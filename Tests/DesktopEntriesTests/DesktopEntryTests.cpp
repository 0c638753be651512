#include "Platform/DesktopEntries/DesktopEntry.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using platform::desktopentries::DesktopEntry;

namespace {

TEST(DesktopEntry, ReadsTheEntryGroupsValuesWithTheirEscapes)
{
    const auto entry = DesktopEntry::parse("# comment\n[Desktop Action play]\nName=Play\n"
                                           "[Desktop Entry]\nName = Radio\\sPlayer\nName[de]=Radio\n"
                                           "Categories=Audio;Player\\;Pro;;\nNoDisplay=true\nHidden=True\n"
                                           "Comment=one\\ntwo \\\\ three\nName=Second\n"
                                           "[Other Group]\nIcon=other\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->string("Name"), "Radio Player");
    EXPECT_EQ(entry->string("Comment"), "one\ntwo \\ three");
    EXPECT_EQ(entry->list("Categories"), (std::vector<std::string>{"Audio", "Player;Pro"}));
    EXPECT_TRUE(entry->boolean("NoDisplay"));
    EXPECT_FALSE(entry->boolean("Hidden")) << "only \"true\" is true";
    EXPECT_EQ(entry->string("Icon"), std::nullopt) << "another group's key";
    EXPECT_EQ(DesktopEntry::parse("[Desktop Action play]\nName=Play\n"), std::nullopt);
    EXPECT_EQ(DesktopEntry::parse(""), std::nullopt);
}

TEST(DesktopEntry, TheProgramIsTheFirstWordOfExecPastEnvAndQuotes)
{
    const struct {
        const char* exec;
        std::optional<std::string> program;
    } cases[] = {
        {"Exec=radio --play %U", "radio"},
        {"Exec=/usr/bin/radio", "radio"},
        {"Exec=env LANG=C GDK_BACKEND=x11 /opt/radio/bin/radio %F", "radio"},
        {"Exec=\"/opt/My Radio/radio\" --x", "radio"},
        {"Exec=\"/opt/say \\\"hi\\\"/talk\"", "talk"},
        {"Exec=/usr/bin/flatpak run --branch=stable org.flat.Pak @@u %U @@", "flatpak"},
        {"Exec=env", std::nullopt},
        {"Exec=", std::nullopt},
        {"Exec=/usr/bin/", std::nullopt},
        {"Name=no exec", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto entry = DesktopEntry::parse(std::string("[Desktop Entry]\n") + c.exec + "\n");
        ASSERT_TRUE(entry) << c.exec;
        EXPECT_EQ(entry->program(), c.program) << c.exec;
    }
    const auto percent = DesktopEntry::parse("[Desktop Entry]\nExec=\"/opt/100%%/My\\\\ App\" --rate 5%% %U\n");
    ASSERT_TRUE(percent);
    EXPECT_EQ(percent->execArguments(), (std::vector<std::string>{"/opt/100%/My App", "--rate", "5%", "%U"}));
}

TEST(DesktopEntry, EscapedValuesReadBackAsWritten)
{
    for (const std::string value : {"/opt/My App/bin/app", "a\\b", "two\nlines\tand\rreturn", "\\s stays"}) {
        const auto entry = DesktopEntry::parse("[Desktop Entry]\nTryExec=" + platform::desktopentries::escaped(value) + "\n");
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->string("TryExec"), value);
    }
}

// A file in an entry's place that is a named pipe or an endless device is
// not read; nor is one beyond a mebibyte.
TEST(DesktopEntry, OnlyRegularFilesOfSensibleSizeAreRead)
{
    TempDir folder;
    ASSERT_EQ(::mkfifo((folder / "pipe.desktop").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.desktop");
    std::ofstream(folder / "huge.desktop") << "[Desktop Entry]\nName=" << std::string(1 << 20, 'x') << "\n";
    std::ofstream(folder / "plain.desktop") << "[Desktop Entry]\nName=Plain\n";
    EXPECT_EQ(DesktopEntry::read(folder / "pipe.desktop"), std::nullopt);
    EXPECT_EQ(DesktopEntry::read(folder / "zero.desktop"), std::nullopt);
    EXPECT_EQ(DesktopEntry::read(folder / "huge.desktop"), std::nullopt);
    EXPECT_EQ(DesktopEntry::read(folder / "missing.desktop"), std::nullopt);
    ASSERT_TRUE(DesktopEntry::read(folder / "plain.desktop"));
    EXPECT_EQ(DesktopEntry::read(folder / "plain.desktop")->string("Name"), "Plain");
}

} // namespace
