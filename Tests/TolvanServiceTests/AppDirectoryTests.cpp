#include "TolvanService/AppDirectory.hpp"

#include "TestSupport/HeldWork.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanCore/Text.hpp"

#include "Support/FileIO.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tolvan {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Writes "<folder>/<file>" as a bundle whose information is `info`.
void writeBundle(const fs::path& folder, const std::string& file, const json& info)
{
    const fs::path bundle = folder / file;
    fs::create_directories(platform::bundles::Bundle::infoPath(bundle).parent_path());
    kelmar::FileIO::writeAtomically(platform::bundles::Bundle::infoPath(bundle), info.dump());
}

json app(const std::string& id, const std::string& name = "")
{
    json info{{"CFBundleIdentifier", id}};
    if (!name.empty()) info["CFBundleName"] = name;
    return info;
}

// Three application folders in a temporary folder (the third missing until a
// test makes it), a manual clock and refreshes that wait until the test
// runs them. Names compare in the user's locale: pin it.
class AppDirectoryTest : public ::testing::Test {
protected:
    AppDirectoryTest()
    {
        fs::create_directories(system);
        fs::create_directories(applications);
        AppDirectory::Environment environment;
        environment.folders = {applications, system, user};
        environment.now = [this] { return now; };
        environment.background = holdingIn(pending);
        saved_ = AppDirectory::exchangeEnvironment(std::move(environment));
        savedLocale_ = icu::Locale::getDefault();
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    ~AppDirectoryTest() override
    {
        AppDirectory::exchangeEnvironment(std::move(saved_));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(savedLocale_, status);
    }

    static std::vector<std::string> ids(const std::vector<InstalledApp>& apps)
    {
        std::vector<std::string> out;
        for (const auto& a : apps) out.push_back(a.id);
        return out;
    }

    void runPending() { runHeld(pending); }

    TempDir root;
    fs::path applications = root / "Applications";
    fs::path system = root / "System-Applications";
    fs::path user = root / "home-Applications";
    double now = 5000;
    HeldWork pending;

private:
    AppDirectory::Environment saved_;
    icu::Locale savedLocale_;
};

TEST_F(AppDirectoryTest, TheFirstFolderHoldingAnIdentifierWins)
{
    fs::create_directories(user);
    writeBundle(user, "Player.app", app("com.example.player", "User Copy"));
    writeBundle(applications, "Player.app", app("com.example.player", "Player"));

    const auto apps = AppDirectory::installedApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0], (InstalledApp{"com.example.player", "Player", applications.string() + "/Player.app", false}));
}

// A bundle whose information is a named pipe or a link to an endless device
// neither stalls the scan nor fills the memory; it is listed as a bundle
// without information (no identifier), and the others still are.
TEST_F(AppDirectoryTest, InformationThatIsNotARegularFileIsPassedOver)
{
    for (const char* name : {"Pipe.app", "Zero.app"})
        fs::create_directories(platform::bundles::Bundle::infoPath(applications / name).parent_path());
    ASSERT_EQ(::mkfifo(platform::bundles::Bundle::infoPath(applications / "Pipe.app").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", platform::bundles::Bundle::infoPath(applications / "Zero.app"));
    writeBundle(applications, "Player.app", app("com.example.player", "Player"));

    const auto apps = AppDirectory::installedApps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].id, "com.example.player");
}

TEST_F(AppDirectoryTest, NamesComeFromTheDisplayNameTheBundleNameOrTheFileName)
{
    writeBundle(applications, "Alpha.app",
        {{"CFBundleIdentifier", "a"}, {"CFBundleDisplayName", "Alpha Display"}, {"CFBundleName", "Alpha Name"}});
    writeBundle(applications, "Beta.app", {{"CFBundleIdentifier", "b"}, {"CFBundleName", "Beta Name"}});
    writeBundle(applications, "Gamma File.app", {{"CFBundleIdentifier", "c"}});
    writeBundle(applications, "Delta.app",
        {{"CFBundleIdentifier", "d"}, {"CFBundleDisplayName", 7}, {"CFBundleName", "Delta Name"}});
    writeBundle(applications, "Epsilon.app", {{"CFBundleIdentifier", "e"}, {"CFBundleName", json::array()}});

    std::map<std::string, std::string> names;
    for (const auto& a : AppDirectory::installedApps()) names[a.id] = a.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"a", "Alpha Display"}, {"b", "Beta Name"},
                         {"c", "Gamma File"}, {"d", "Delta Name"}, {"e", "Epsilon"}}));
}

TEST_F(AppDirectoryTest, OnlyTopLevelBundlesWithAnIdentifierAreListed)
{
    writeBundle(applications, "Listed.app", app("com.example.listed"));
    writeBundle(applications, "Upper.APP", app("com.example.upper"));
    writeBundle(applications, "Plural.apps", app("com.example.plural"));
    writeBundle(applications / "Utilities", "Nested.app", app("com.example.nested"));
    writeBundle(applications, "NoIdentifier.app", {{"CFBundleName", "No Identifier"}});
    writeBundle(applications, "EmptyIdentifier.app", {{"CFBundleIdentifier", ""}});
    writeBundle(applications, "NumberIdentifier.app", {{"CFBundleIdentifier", 42}});
    writeBundle(applications, "ListInfo.app", json::array({"com.example.list"}));
    fs::create_directories(applications / "NoInfo.app");
    kelmar::FileIO::writeAtomically(applications / "File.app", R"({"CFBundleIdentifier": "com.example.file"})");
    writeBundle(system, "Broken.app", json());
    kelmar::FileIO::writeAtomically(platform::bundles::Bundle::infoPath(system / "Broken.app"), "{not json");

    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"com.example.listed"}));
}

TEST_F(AppDirectoryTest, TheListIsSortedByNameIgnoringCase)
{
    writeBundle(applications, "1.app", app("one", "beta"));
    writeBundle(system, "2.app", app("two", "Gamma"));
    writeBundle(applications, "3.app", app("three", "Alpha"));
    writeBundle(applications, "4.app", app("four", "alpha"));

    const auto apps = AppDirectory::installedApps();
    ASSERT_EQ(apps.size(), 4u);
    EXPECT_EQ(apps[2].name, "beta");
    EXPECT_EQ(apps[3].name, "Gamma");
    EXPECT_EQ(Text::lowercased(apps[0].name), "alpha");
}

// ---- desktop entries -------------------------------------------------------

void writeEntry(const fs::path& folder, const std::string& file, const std::string& keys)
{
    fs::create_directories(folder);
    kelmar::FileIO::writeAtomically(folder / file, "[Desktop Entry]\nType=Application\n" + keys);
}

TEST_F(AppDirectoryTest, DesktopEntriesAreListedBeforeBundlesOfTheSameApplication)
{
    const fs::path entries = root / "data" / "applications";
    AppDirectory::Environment environment;
    environment.folders = {applications};
    environment.now = [this] { return now; };
    environment.entryFolders = {entries};
    environment.menu.currentDesktops = {"XFCE"};
    AppDirectory::exchangeEnvironment(std::move(environment));
    writeEntry(entries, "org.example.Radio.desktop", "Name=Radio\nExec=radio\nCategories=AudioVideo;Audio;\n");
    writeEntry(entries, "editor.desktop", "Name=Editor\nExec=/usr/bin/editor %F\nCategories=Utility;TextEditor;\n");
    writeEntry(entries, "recorder.desktop", "Name=Recorder\nExec=recorder\nOnlyShowIn=KDE;\n");
    writeBundle(applications, "Radio.app", app("org.example.Radio", "Radio Bundle"));
    writeBundle(applications, "Player.app", app("com.example.player", "Player"));

    EXPECT_EQ(AppDirectory::installedApps(),
        (std::vector<InstalledApp>{{"editor", "Editor", (entries / "editor.desktop").string(), false},
            {"com.example.player", "Player", applications.string() + "/Player.app", false},
            {"org.example.Radio", "Radio", (entries / "org.example.Radio.desktop").string(), true}}));
}

// Tolvan is never offered as an application to control: not by the desktop
// entry it installs (an audio mixer, so it would count as playing audio), nor
// as a bundle of it, nor by the audio system's identifiers.
TEST_F(AppDirectoryTest, TolvanItselfIsNeverListed)
{
    const fs::path entries = root / "data" / "applications";
    AppDirectory::Environment environment;
    environment.folders = {applications};
    environment.now = [this] { return now; };
    environment.entryFolders = {entries};
    AppDirectory::exchangeEnvironment(std::move(environment));
    fs::create_directories(entries);
    fs::copy_file(TOLVAN_DESKTOP_ENTRY, entries / "com.quorvanetlabs.tolvan.desktop");
    writeEntry(entries, "org.example.Radio.desktop", "Name=Radio\nExec=radio\nCategories=AudioVideo;Audio;Mixer;\n");
    writeBundle(applications, "Tolvan.app", app("com.quorvanetlabs.tolvan", "Tolvan"));
    writeBundle(applications, "Legacy.app", app("com.quorvanetlabs.TolvanApp", "Tolvan"));

    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"org.example.Radio"}));
}

// The standard environment reads the session's data folders and desktop.
TEST_F(AppDirectoryTest, TheStandardEnvironmentListsTheEntriesOfTheDataFolders)
{
    const fs::path home = root / "home-data", system = root / "system-data";
    writeEntry(home / "applications", "org.example.Mine.desktop", "Name=Mine\nExec=mine\n");
    writeEntry(system / "applications", "org.example.Shared.desktop", "Name=Shared\nExec=shared\nNotShowIn=XFCE;\n");
    writeEntry(system / "applications", "org.example.Other.desktop", "Name=Other\nExec=other\nOnlyShowIn=XFCE;\n");
    const ScopedEnvironment session({"XDG_DATA_HOME=" + home.string(), "XDG_DATA_DIRS=" + system.string(),
        "XDG_CURRENT_DESKTOP=XFCE"});
    auto environment = AppDirectory::Environment::standard();
    // Not the machine's own Flatpak exports.
    std::erase_if(environment.entryFolders,
        [&](const fs::path& folder) { return folder.string().rfind(root.path().string(), 0) != 0; });
    environment.folders = {};
    environment.now = [this] { return now; };
    AppDirectory::exchangeEnvironment(std::move(environment));

    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"org.example.Mine", "org.example.Other"}));
}

// Only folders this desktop has: the data folders' entries and the sandboxed
// packages' exports, never a folder of bundles.
TEST_F(AppDirectoryTest, TheStandardEnvironmentSearchesOnlyTheDesktopsApplicationFolders)
{
    const fs::path home = root / "home-data", system = root / "system-data";
    const ScopedEnvironment session({"XDG_DATA_HOME=" + home.string(), "XDG_DATA_DIRS=" + system.string()});
    const auto environment = AppDirectory::Environment::standard();
    EXPECT_TRUE(environment.folders.empty());
    for (const fs::path& folder : {home / "applications", system / "applications",
             home / "flatpak/exports/share/applications", fs::path("/var/lib/flatpak/exports/share/applications"),
             fs::path("/var/lib/snapd/desktop/applications")})
        EXPECT_NE(std::find(environment.entryFolders.begin(), environment.entryFolders.end(), folder),
            environment.entryFolders.end())
            << folder;
    for (const auto& folder : environment.entryFolders)
        EXPECT_EQ(folder.string().find("Applications"), std::string::npos) << folder;
}

// ---- the audio judgement -------------------------------------------------

struct JudgementCase {
    const char* name;
    json info;
    bool expected;
};

class AudioJudgement : public AppDirectoryTest, public ::testing::WithParamInterface<JudgementCase> {};

TEST_P(AudioJudgement, FirstRuleThatApplies)
{
    writeBundle(applications, "Subject.app", GetParam().info);
    const auto bundle = platform::bundles::Bundle::open(applications / "Subject.app");
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(AppDirectory::judgeAudioCapable(*bundle), GetParam().expected);

    const auto listed = AppDirectory::installedApps();
    if (bundle->bundleIdentifier()) {
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].audioCapable, GetParam().expected);
    }
}

const json music = "public.app-category.music";

INSTANTIATE_TEST_SUITE_P(AppDirectory, AudioJudgement,
    ::testing::Values(
        JudgementCase{"CaptureOnlyEvenInTheMusicCategory",
            {{"CFBundleIdentifier", "com.example.Wispr-Flow"}, {"LSApplicationCategoryType", music},
                {"UIBackgroundModes", json::array({"audio"})}},
            false},
        JudgementCase{"KnownAudioApplication", {{"CFBundleIdentifier", "com.Spotify.client"}}, true},
        JudgementCase{"MusicCategory", {{"CFBundleIdentifier", "com.example.a"}, {"LSApplicationCategoryType", music}},
            true},
        JudgementCase{"GamesCategory",
            {{"CFBundleIdentifier", "com.example.b"}, {"LSApplicationCategoryType", "public.app-category.games"}},
            true},
        JudgementCase{"CategoryWordsAreCaseSensitive",
            {{"CFBundleIdentifier", "com.example.c"}, {"LSApplicationCategoryType", "public.app-category.Music"}},
            false},
        JudgementCase{"BackgroundAudio",
            {{"CFBundleIdentifier", "com.example.d"}, {"LSApplicationCategoryType", "public.app-category.utilities"},
                {"UIBackgroundModes", json::array({"fetch", "audio"})}},
            true},
        JudgementCase{"OtherBackgroundModes", {{"CFBundleIdentifier", "com.example.e"}, {"UIBackgroundModes", json::array({"fetch"})}},
            false},
        JudgementCase{"BackgroundModesNotAllText",
            {{"CFBundleIdentifier", "com.example.f"}, {"UIBackgroundModes", json::array({"audio", 5})}}, false},
        JudgementCase{"MistypedCategoryFallsThrough",
            {{"CFBundleIdentifier", "com.example.g"}, {"LSApplicationCategoryType", 3},
                {"UIBackgroundModes", json::array({"audio"})}},
            true},
        JudgementCase{"NeitherCategoryNorModes", {{"CFBundleIdentifier", "com.example.h"}}, false},
        JudgementCase{"NoIdentifierButMusicCategory", {{"LSApplicationCategoryType", music}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the cache ------------------------------------------------------------

TEST_F(AppDirectoryTest, AFreshListIsServedForSixtySecondsThenScannedAgain)
{
    writeBundle(applications, "One.app", app("one"));
    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"one"}));

    writeBundle(applications, "Two.app", app("two"));
    now += 59.9;
    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"one"}));
    now += 0.1;
    EXPECT_EQ(AppDirectory::installedApps().size(), 2u);
}

TEST_F(AppDirectoryTest, AnEmptyListIsNeverFresh)
{
    EXPECT_TRUE(AppDirectory::installedApps().empty());
    writeBundle(applications, "One.app", app("one"));
    EXPECT_EQ(ids(AppDirectory::installedApps()), (std::vector<std::string>{"one"}));
}

TEST_F(AppDirectoryTest, ThePresentationListNeverWaitsAndRefreshesOnceInTheBackground)
{
    writeBundle(applications, "One.app", app("one"));
    EXPECT_TRUE(AppDirectory::presentationApps().empty());
    EXPECT_TRUE(AppDirectory::presentationApps().empty());
    ASSERT_EQ(pending.size(), 1u) << "one refresh at a time";
    runPending();

    EXPECT_EQ(ids(AppDirectory::presentationApps()), (std::vector<std::string>{"one"}));
    EXPECT_TRUE(pending.empty()) << "fresh";

    writeBundle(applications, "Two.app", app("two"));
    now += 60;
    EXPECT_EQ(ids(AppDirectory::presentationApps()), (std::vector<std::string>{"one"}));
    ASSERT_EQ(pending.size(), 1u);
    runPending();
    EXPECT_EQ(AppDirectory::presentationApps().size(), 2u);
}

TEST_F(AppDirectoryTest, ABackgroundRefreshRunsOnARealThread)
{
    AppDirectory::Environment environment;
    environment.folders = {applications};
    environment.now = [this] { return now; };
    environment.background = AppDirectory::Environment::standard().background;
    AppDirectory::exchangeEnvironment(std::move(environment));
    writeBundle(applications, "One.app", app("one"));

    AppDirectory::presentationApps();
    std::vector<InstalledApp> apps;
    eventually([&] { return !(apps = AppDirectory::presentationApps()).empty(); });
    EXPECT_EQ(ids(apps), (std::vector<std::string>{"one"}));
}

} // namespace
} // namespace tolvan
