#include "Platform/Desktop/InstalledApplications.hpp"

#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include <sys/stat.h>

namespace ws = platform::desktop;
namespace fs = std::filesystem;

namespace {

// A user's data folder and a system one, each with its "applications".
class InstalledApplications : public ::testing::Test {
protected:
    InstalledApplications()
    {
        fs::create_directories(user);
        fs::create_directories(system);
        context.currentDesktops = {"XFCE"};
        context.programExists = [](const std::string& program) { return program != "missing-program"; };
    }

    static void write(const fs::path& folder, const std::string& file, const std::string& keys)
    {
        std::ofstream(folder / file) << "[Desktop Entry]\nType=Application\n" << keys;
    }

    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (const auto& a : ws::installedApplications({user, system}, context)) out.push_back(a.id);
        return out;
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> out;
        for (const auto& a : ws::installedApplications({user, system}, context)) out.push_back(a.entryID);
        return out;
    }

    TempDir root;
    fs::path user = root / "home-applications";
    fs::path system = root / "system-applications";
    ws::MenuContext context;
};

TEST_F(InstalledApplications, ListsTheEntriesTheDesktopShows)
{
    const struct {
        const char* file;
        const char* keys;
        bool shown;
    } cases[] = {
        {"plain.desktop", "Name=Plain\nExec=plain\n", true},
        {"nodisplay.desktop", "Name=Helper\nExec=helper\nNoDisplay=true\n", false},
        {"hidden.desktop", "Name=Removed\nExec=removed\nHidden=true\n", false},
        {"only-here.desktop", "Name=Here\nExec=here\nOnlyShowIn=GNOME;XFCE;\n", true},
        {"only-elsewhere.desktop", "Name=Elsewhere\nExec=elsewhere\nOnlyShowIn=KDE;\n", false},
        {"not-here.desktop", "Name=Not Here\nExec=nothere\nNotShowIn=XFCE;\n", false},
        {"not-elsewhere.desktop", "Name=Not Elsewhere\nExec=notelsewhere\nNotShowIn=KDE;\n", true},
        {"installed.desktop", "Name=Installed\nExec=installed\nTryExec=installed\n", true},
        {"uninstalled.desktop", "Name=Uninstalled\nExec=gone\nTryExec=missing-program\n", false},
        {"nameless.desktop", "Exec=nameless\n", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write(system, c.file, c.keys);
        if (c.shown) expected.push_back(fs::path(c.file).stem().string());
    }
    std::ofstream(system / "link.desktop") << "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n";
    std::ofstream(system / "notes.txt") << "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n";

    auto shown = entries();
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    context.currentDesktops = {};
    const auto withoutDesktop = entries();
    EXPECT_EQ(std::count(withoutDesktop.begin(), withoutDesktop.end(), "only-here"), 0)
        << "OnlyShowIn shows an entry in no unnamed desktop";
    EXPECT_EQ(std::count(withoutDesktop.begin(), withoutDesktop.end(), "not-here"), 1);
}

// The application is named as its running process would be: by its
// Flatpak id, by a reverse-DNS entry that runs its program, else by the
// program.
TEST_F(InstalledApplications, EachIsNamedAsItsRunningProcessIs)
{
    write(system, "org.example.Radio.desktop", "Name=Radio\nExec=env LANG=C /usr/bin/radio %U\nIcon=radio\n");
    write(system, "player-esr.desktop", "Name=Player\nExec=/usr/lib/player/player-esr %u\nIcon=/opt/player.png\n");
    write(system, "org.flat.Pak.desktop",
        "Name=Pak\nExec=/usr/bin/flatpak run --branch=stable org.flat.Pak\nX-Flatpak=org.flat.Pak\nIcon=org.flat.Pak\n");
    write(system, "radio-tray.desktop", "Name=Radio Tray\nExec=radio --tray\n");
    write(system, "noexec.desktop", "Name=Bus Activated\nDBusActivatable=true\n");

    const auto apps = ws::installedApplications({user, system}, context);
    std::map<std::string, ws::InstalledApplication> byID;
    for (const auto& a : apps) byID[a.id] = a;
    ASSERT_EQ(byID.size(), 4u) << "the two entries of the radio are one application";
    EXPECT_EQ(byID["org.example.Radio"].name, "Radio");
    EXPECT_EQ(byID["org.example.Radio"].icon, "radio");
    EXPECT_EQ(byID["player-esr"].icon, "/opt/player.png");
    EXPECT_EQ(byID["player-esr"].path, system / "player-esr.desktop");
    EXPECT_EQ(byID["org.flat.Pak"].name, "Pak");
    EXPECT_EQ(byID["noexec"].name, "Bus Activated");
    EXPECT_EQ(byID["noexec"].icon, std::nullopt);

    // The same names as the running processes of those programs get.
    const auto running = ws::desktopEntryLookup({user, system});
    const auto nameOf = [&](ws::ApplicationFacts facts) { return *ws::bundleIdentifier(facts, running); };
    EXPECT_TRUE(byID.contains(nameOf({std::nullopt, std::nullopt, "/usr/bin/radio"})));
    EXPECT_TRUE(byID.contains(nameOf({std::nullopt, std::nullopt, "/usr/lib/player/player-esr"})));
    EXPECT_TRUE(byID.contains(nameOf({std::nullopt, "org.flat.Pak", "/app/bin/pak"})));
}

TEST_F(InstalledApplications, AnEntryOfTheUsersHidesTheSystemsOfTheSameName)
{
    write(system, "org.example.Radio.desktop", "Name=Radio\nExec=radio\n");
    write(system, "org.example.Editor.desktop", "Name=Editor\nExec=editor\n");
    write(user, "org.example.Radio.desktop", "Name=My Radio\nExec=radio\n");
    write(user, "org.example.Editor.desktop", "Name=Editor\nExec=editor\nHidden=true\n");

    const auto apps = ws::installedApplications({user, system / "missing", system}, context);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "My Radio");
    EXPECT_EQ(apps[0].path, user / "org.example.Radio.desktop");
}

// Entries in subfolders are listed by their desktop-file ID (the path below
// "applications" with '/' turned into '-'), and a user's entry of that ID
// hides or overrides the system's, as the menus do.
TEST_F(InstalledApplications, EntriesInSubfoldersAreNamedByTheirDesktopFileID)
{
    fs::create_directories(system / "wine/Programs");
    fs::create_directories(system / "kde4");
    fs::create_directories(user / "wine/Programs");
    write(system / "wine/Programs", "Game.desktop", "Name=Game\nExec=game\n");
    write(system / "wine/Programs", "Tool.desktop", "Name=Tool\nExec=tool\n");
    write(system / "kde4", "Old.desktop", "Name=Old\nExec=old\n");
    write(system, "Top.desktop", "Name=Top\nExec=top-program\n");
    // The user's copies: one renamed (as a flat file of the same ID), one hidden.
    write(user, "wine-Programs-Game.desktop", "Name=My Game\nExec=game\n");
    write(user / "wine/Programs", "Tool.desktop", "Name=Tool\nExec=tool\nHidden=true\n");

    const auto apps = ws::installedApplications({user, system}, context);
    std::map<std::string, ws::InstalledApplication> byEntry;
    for (const auto& a : apps) byEntry[a.entryID] = a;
    EXPECT_EQ(entries(), (std::vector<std::string>{"wine-Programs-Game", "Top", "kde4-Old"}));
    EXPECT_EQ(byEntry["wine-Programs-Game"].name, "My Game");
    EXPECT_EQ(byEntry["wine-Programs-Game"].path, user / "wine-Programs-Game.desktop");
    EXPECT_EQ(byEntry["kde4-Old"].path, system / "kde4/Old.desktop");
    // A running process of a program in a subfolder's entry gets the same name.
    const auto running = ws::desktopEntryLookup({system});
    EXPECT_EQ(running("old"), std::optional<std::string>("kde4-Old"));
}

// Two files of one folder with one desktop-file ID ("a-b.desktop" and
// "a/b.desktop" are both "a-b") are one entry, the same whatever order the
// file system lists them in: the file the ID names directly, else the one
// whose path comes first. Each pair is made in both orders, so a file system
// that lists files as they were made, and one that lists them by name,
// each meet the order that the other does not.
TEST_F(InstalledApplications, OfTwoFilesOfOneIDTheOneItNamesDirectlyStands)
{
    const struct {
        const char* first;  // the file that stands for the ID
        const char* second; // the other
        const char* id;
    } cases[] = {
        {"a-b.desktop", "a/b.desktop", "a-b"},
        {"a-b-c.desktop", "a/b/c.desktop", "a-b-c"},
        {"a-b/c.desktop", "a/b-c.desktop", "a-b-c"},
    };
    for (const auto& c : cases) {
        for (const bool shownStands : {true, false}) {
            for (const bool madeInOrder : {true, false}) {
                const fs::path folder = root / ("case-" + std::to_string(&c - cases) + (shownStands ? "-shown" : "-hidden")
                                                   + (madeInOrder ? "-in-order" : "-reversed"));
                const auto make = [&](const char* file, bool hidden) {
                    fs::create_directories((folder / file).parent_path());
                    std::ofstream(folder / file) << "[Desktop Entry]\nType=Application\nName=" << file
                                                 << "\nExec=program\n" << (hidden ? "Hidden=true\n" : "");
                };
                if (madeInOrder) {
                    make(c.first, !shownStands);
                    make(c.second, shownStands);
                } else {
                    make(c.second, shownStands);
                    make(c.first, !shownStands);
                }
                const auto apps = ws::installedApplications({folder}, context);
                const std::string what = std::string(c.first) + (shownStands ? " shown" : " hidden")
                    + (madeInOrder ? ", made first" : ", made last");
                if (!shownStands) {
                    EXPECT_TRUE(apps.empty()) << what << ": the hidden entry of the ID hides the other";
                    continue;
                }
                if (apps.size() != 1u) {
                    ADD_FAILURE() << what << ": " << apps.size() << " entries listed";
                    continue;
                }
                EXPECT_EQ(apps[0].entryID, c.id) << what;
                EXPECT_EQ(apps[0].path, folder / c.first) << what;
            }
        }
    }
}

// The name is the one the menus show in the user's language.
TEST_F(InstalledApplications, TheNameIsTheOneOfTheUsersLocale)
{
    write(system, "org.example.Radio.desktop",
        "Name=Radio\nName[de]=Radio (de)\nName[de_AT]=Radio (at)\nName[sr@latin]=Radio (latin)\nExec=radio\n");
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {
        {"", "Radio"},
        {"de_DE.UTF-8", "Radio (de)"},
        {"de_AT.UTF-8", "Radio (at)"},
        {"sr_RS.UTF-8@latin", "Radio (latin)"},
        {"fr_FR.UTF-8", "Radio"},
    };
    for (const auto& c : cases) {
        context.locale = c.locale;
        const auto apps = ws::installedApplications({user, system}, context);
        ASSERT_EQ(apps.size(), 1u) << c.locale;
        EXPECT_EQ(apps[0].name, c.name) << c.locale;
    }
}

// An entry that is a named pipe or a link to an endless device neither
// stalls the list nor fills the memory.
TEST_F(InstalledApplications, EntriesThatAreNotRegularFilesArePassedOver)
{
    ASSERT_EQ(::mkfifo((system / "pipe.desktop").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", system / "zero.desktop");
    write(system, "plain.desktop", "Name=Plain\nExec=plain\n");
    EXPECT_EQ(ids(), (std::vector<std::string>{"plain"}));
}

TEST(ProgramExists, FindsAPathOrANameInTheSearchPath)
{
    EXPECT_TRUE(ws::programExists("/bin/sh"));
    EXPECT_TRUE(ws::programExists("sh"));
    EXPECT_FALSE(ws::programExists("/bin"));
    EXPECT_FALSE(ws::programExists("/nonexistent/sh"));
    EXPECT_FALSE(ws::programExists("tolvan-no-such-program"));
    EXPECT_FALSE(ws::programExists("bin/sh"));
    EXPECT_FALSE(ws::programExists(""));
}

} // namespace
