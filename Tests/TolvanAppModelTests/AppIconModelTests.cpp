// Where an application's icon comes from: one lookup a model, the file read
// with it, and the bundles and desktop entries that name it.

#include "TolvanAppModel/AppIconModel.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace tolvan;

namespace {

TEST(AppIcons, OneLookupPerModelAndARetryThirtySecondsAfterTheLastBegan)
{
    double now = 1000;
    int lookups = 0;
    std::optional<std::string> answer;
    AppIconCache::reset();
    AppIconCache::configure(
        [&](const std::string&) {
            ++lookups;
            return answer;
        },
        [&] { return now; }, true);
    auto model = AppIconCache::model("com.unknown");
    EXPECT_EQ(AppIconCache::model("com.unknown"), model); // two rows share one model
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 1);
    EXPECT_FALSE(model->icon());
    now += 29.9;
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 1);
    now += 0.1;
    answer = "player-icon";
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(model->icon(), std::string("player-icon"));
    now += 100;
    model->refresh("com.unknown");
    EXPECT_EQ(lookups, 2); // found: never looked up again
    AppIconCache::reset();
}

TEST(AppIcons, ALateResultForAModelThatWentAwayIsDropped)
{
    AppIconCache::reset();
    // Shared with the lookup, which runs on a pool thread and may be
    // scheduled long after this test would otherwise have returned.
    struct Gate {
        std::atomic<bool> release{false};
        std::atomic<bool> returned{false};
    };
    const auto gate = std::make_shared<Gate>();
    AppIconCache::configure(
        [gate](const std::string&) -> std::optional<std::string> {
            while (!gate->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            gate->returned = true;
            return std::string("x");
        },
        [] { return 0.0; });
    {
        auto model = AppIconCache::model("com.gone");
        model->refresh("com.gone");
        EXPECT_TRUE(model->inFlight());
        AppIconCache::reset();
    }
    gate->release = true;
    ASSERT_TRUE(eventually([&] { return gate->returned.load(); })) << "the lookup never finished";
    // The late result is delivered through the event loop, to no model.
    for (int i = 0; i < 50; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// An icon file is read with the lookup, off the main thread, so that no
// view opens it; and only when it is a regular file of bounded size: a named
// pipe (which blocks whoever opens it until a writer comes), a device, a
// folder or a larger file names no icon, and the placeholder stays.
TEST(AppIcons, AnIconFileIsReadWithTheLookupOnlyWhenItIsARegularFileOfBoundedSize)
{
    TempDir folder;
    const auto png = folder / "player.png";
    std::ofstream(png) << "png bytes";
    const auto pipe = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto large = folder / "large.png";
    std::ofstream(large).close();
    std::filesystem::resize_file(large, AppIconCache::maximumIconBytes + 1);
    std::filesystem::create_directory(folder / "folder.png");
    const struct {
        const char* name;
        std::string location;
        std::optional<std::string> icon;
        QByteArray data;
    } cases[] = {
        {"a regular file", png.string(), png.string(), "png bytes"},
        {"a named pipe", pipe.string(), std::nullopt, {}},
        {"a device", "/dev/zero", std::nullopt, {}},
        {"a folder", (folder / "folder.png").string(), std::nullopt, {}},
        {"a larger file", large.string(), std::nullopt, {}},
        {"a missing file", (folder / "missing.png").string(), std::nullopt, {}},
        {"a theme icon", "multimedia-audio-player", "multimedia-audio-player", {}},
        {"a theme name that is a path", "../../pipe", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        AppIconCache::reset();
        AppIconCache::configure([&](const std::string&) { return std::optional(c.location); }, [] { return 0.0; }, true);
        auto model = AppIconCache::model("com.example.player");
        model->refresh("com.example.player");
        EXPECT_EQ(model->icon(), c.icon) << c.name;
        EXPECT_EQ(model->iconData(), c.data) << c.name;
    }
    AppIconCache::reset();
}

TEST(AppIcons, ABundleInAnApplicationFolderNamesItsIconFile)
{
    TempDir folders;
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    const auto first = folders.path() / "Applications";
    const auto second = folders.path() / "Home";
    write(first / "Other.app/Contents/Info.json", R"({"CFBundleIdentifier": "com.other"})");
    write(second / "Player.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.player", "CFBundleIconFile": "Player.png"})");
    write(second / "Player.app/Contents/Resources/Player.png", "png");
    write(second / "Escape.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.escape", "CFBundleIconFile": "../../../secret"})");
    write(second / "Missing.app/Contents/Info.json",
          R"({"CFBundleIdentifier": "com.example.missing", "CFBundleIconFile": "Missing.png"})");
    const std::vector<std::filesystem::path> both{first, second};
    EXPECT_EQ(AppIconCache::bundleIcon("com.example.player", both),
              (second / "Player.app/Contents/Resources/Player.png").string());
    EXPECT_FALSE(AppIconCache::bundleIcon("com.other", both));         // names no icon
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.escape", both)); // never leaves its bundle
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.missing", both));
    EXPECT_FALSE(AppIconCache::bundleIcon("com.unknown", both));
    EXPECT_FALSE(AppIconCache::bundleIcon("com.example.player", {folders.path() / "none"}));
}

// Applications on this desktop are desktop entries: bundles are looked for
// only in a folder of them named for the run, never in folders it lacks.
TEST(AppIcons, BundlesAreLookedForOnlyInTheFolderNamedForTheRun)
{
    {
        const ScopedEnvironment none({"TOLVAN_APPLICATIONS_DIR="});
        EXPECT_TRUE(AppIconCache::applicationFolders().empty());
    }
    const ScopedEnvironment named({"TOLVAN_APPLICATIONS_DIR=/tmp/tolvan-bundles"});
    EXPECT_EQ(AppIconCache::applicationFolders(), std::vector<std::filesystem::path>{"/tmp/tolvan-bundles"});
}

TEST(AppIcons, DesktopEntriesNameTheIcon)
{
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("../etc/passwd"));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon(""));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("com.nothing.installed.here"));

    // An entry in the user's data folder names a theme icon.
    TempDir data;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "com.example.music.desktop")
        << "[Desktop Entry]\nType=Application\nName=Music\nIcon=multimedia-audio-player\n";
    std::ofstream(data.path() / "applications" / "com.example.blank.desktop") << "[Desktop Entry]\nIcon=\n";
    EXPECT_EQ(AppIconCache::desktopEntryIcon("com.example.music"), std::string("multimedia-audio-player"));
    EXPECT_FALSE(AppIconCache::desktopEntryIcon("com.example.blank"));
    EXPECT_EQ(AppIconCache::findIcon("com.example.music"), std::string("multimedia-audio-player"));
    if (previous.isNull()) qunsetenv("XDG_DATA_HOME");
    else qputenv("XDG_DATA_HOME", previous);
}

// The icon comes from the entry the application is installed by, also when
// the entry's file is named otherwise than the application (an entry named
// "radio-player" that runs the program "radio", whose process is "radio").
TEST(AppIcons, TheInstalledEntryOfAnApplicationNamesItsIcon)
{
    TempDir data;
    const ScopedEnvironment session({"XDG_DATA_HOME=" + data.path().string(),
        "XDG_DATA_DIRS=" + (data.path() / "none").string()});
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "radio-player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Radio\nExec=/usr/bin/radio %U\nIcon=radio-icon\n";
    EXPECT_EQ(AppIconCache::findIcon("radio"), std::string("radio-icon"));
}

} // namespace
