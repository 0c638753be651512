#include "Platform/Desktop/DesktopEntry.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <fstream>

#include <sys/stat.h>

using platform::desktop::DesktopEntry;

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

// A localised value is chosen by the Desktop Entry rules: the locale's
// encoding plays no part, and "lang_COUNTRY@MODIFIER", "lang_COUNTRY",
// "lang@MODIFIER", "lang" are tried in that order before the plain key.
TEST(DesktopEntry, ALocalisedValueIsChosenByTheLocaleMatchingRules)
{
    const auto all = DesktopEntry::parse("[Desktop Entry]\nName=Plain\nName[sr_YU@Latn]=sr_YU@Latn\n"
                                         "Name[sr_YU]=sr_YU\nName[sr@Latn]=sr@Latn\nName[sr]=sr\n"
                                         "Name[de]=de\\sescaped\n");
    ASSERT_TRUE(all);
    const auto some = DesktopEntry::parse("[Desktop Entry]\nName=Plain\nName[sr@Latn]=sr@Latn\nName[sr_YU]=sr_YU\n");
    ASSERT_TRUE(some);
    const struct {
        const DesktopEntry* entry;
        const char* locale;
        const char* expected;
    } cases[] = {
        {&*all, "sr_YU.UTF-8@Latn", "sr_YU@Latn"},
        {&*all, "sr_YU@Latn", "sr_YU@Latn"},
        {&*all, "sr_YU", "sr_YU"},
        {&*all, "sr@Latn", "sr@Latn"},
        {&*all, "sr_CS@Latn", "sr@Latn"},
        {&*all, "sr_CS", "sr"},
        {&*all, "sr", "sr"},
        {&*all, "de_CH.UTF-8", "de escaped"},
        {&*all, "fr_FR", "Plain"},
        {&*all, "", "Plain"},
        {&*some, "sr_YU@Latn", "sr_YU"},
        {&*some, "sr_CS@Latn", "sr@Latn"},
        {&*some, "sr_CS", "Plain"},
        {&*some, "sr", "Plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entry->localeString("Name", c.locale), std::optional<std::string>(c.expected)) << c.locale;
    EXPECT_EQ(all->string("Name"), "Plain") << "the plain key stays the untranslated value";
    EXPECT_EQ(all->localeString("Comment", "sr"), std::nullopt);
}

// The locale is the first of LC_ALL, LC_MESSAGES and LANG that is set; "C"
// and "POSIX" translate nothing.
TEST(DesktopEntry, TheMessagesLocaleFollowsTheEnvironmentsOrder)
{
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"},
        {"sv_SE.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "sv_SE.UTF-8"},
        {"", "C", "de_DE.UTF-8", ""},
        {"", "", "C.UTF-8", ""},
        {"", "", "POSIX", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        ::setenv("LC_ALL", c.all, 1);
        ::setenv("LC_MESSAGES", c.messages, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(platform::desktop::messagesLocale(), c.expected) << c.all << "|" << c.messages << "|" << c.lang;
    }
    for (const auto& s : saved) {
        if (s.value) {
            ::setenv(s.name, s.value->c_str(), 1);
        } else {
            ::unsetenv(s.name);
        }
    }
}

TEST(DesktopEntry, EscapedValuesReadBackAsWritten)
{
    for (const std::string value : {"/opt/My App/bin/app", "a\\b", "two\nlines\tand\rreturn", "\\s stays"}) {
        const auto entry = DesktopEntry::parse("[Desktop Entry]\nTryExec=" + platform::desktop::escaped(value) + "\n");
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
