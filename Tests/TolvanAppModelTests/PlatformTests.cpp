// The application's platform pieces: its defaults, the system log, the
// appearance setting and the bundle it runs from.

#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/Appearance.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Syslog/Syslog.hpp"

#include "Support/FileIO.hpp"

#include <QSettings>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include <limits>
#include <vector>

namespace {

TEST(UserDefaults, MissingKeysReadAsNothingAndValuesRoundTripThroughTheFile)
{
    TempDir folder;
    const std::string file = (folder.path() / "defaults.ini").string();
    {
        tolvan::UserDefaults defaults(file);
        EXPECT_FALSE(defaults.boolForKey("setupAssistantCompleted.v1"));
        EXPECT_EQ(defaults.integerForKey("tolvan.menuBarPanelSizingGeneration"), 0);
        EXPECT_EQ(defaults.doubleForKey("tolvan.menuBarPanelWidth"), 0.0);
        EXPECT_FALSE(defaults.stringForKey("tolvan.appOrderMode").has_value());
        defaults.set("setupAssistantCompleted.v1", true);
        defaults.set("tolvan.menuBarPanelSizingGeneration", std::int64_t{3});
        defaults.set("tolvan.menuBarPanelWidth", 620.5);
        defaults.set("tolvan.appOrderMode", std::string("Custom"));
        defaults.set("tolvan.windowFrame.TolvanFloatingPanel", std::string("10 20 660 650"));
        defaults.synchronize();
    }
    tolvan::UserDefaults reread(file);
    EXPECT_TRUE(reread.boolForKey("setupAssistantCompleted.v1"));
    EXPECT_EQ(reread.integerForKey("tolvan.menuBarPanelSizingGeneration"), 3);
    EXPECT_EQ(reread.doubleForKey("tolvan.menuBarPanelWidth"), 620.5);
    EXPECT_EQ(reread.stringForKey("tolvan.appOrderMode"), "Custom");
    EXPECT_EQ(reread.stringForKey("tolvan.windowFrame.TolvanFloatingPanel"), "10 20 660 650");
    reread.set("tolvan.menuBarPanelSizingGeneration", std::string("1e300"));
    EXPECT_EQ(reread.integerForKey("tolvan.menuBarPanelSizingGeneration"), std::numeric_limits<std::int64_t>::max());
    reread.removeObject("tolvan.appOrderMode");
    EXPECT_FALSE(reread.hasKey("tolvan.appOrderMode"));
}

// An earlier version kept the defaults under platform names in a second
// folder, "Tolvan": they move into Tolvan's own folder under our names once,
// and the earlier files go only once the new one is written.
TEST(UserDefaults, AnEarlierVersionsDefaultsAreCarriedOverOnce)
{
    TempDir folder;
    const auto earlier = folder.path() / "Tolvan";
    const auto writeEarlier = [&] {
        QSettings app(QString::fromStdString((earlier / "com.quorvanetlabs.tolvan.ini").string()), QSettings::IniFormat);
        app.setValue("NSWindow Frame TolvanFloatingPanel", "10 20 660 650");
        app.setValue("NSWindow Frame Tolvan.settings", "5 6 700 500");
        app.setValue("setupAssistantCompleted.v1", true);
        app.setValue("SUEnableAutomaticChecks", false);
        app.setValue("tolvan.appOrderMode", "Custom");
        app.sync();
        QSettings global(QString::fromStdString((earlier / "GlobalPreferences.ini").string()), QSettings::IniFormat);
        global.setValue("AppleInterfaceStyle", "Dark");
        global.sync();
    };
    writeEarlier();

    // A file that cannot be written keeps the earlier ones where they are.
    kelmar::FileIO::writeAtomically(folder.path() / "blocked", "a file, not a folder");
    EXPECT_FALSE(tolvan::UserDefaults::carryOverEarlierDefaults(folder.path() / "blocked/app-settings.ini", earlier));
    EXPECT_TRUE(std::filesystem::exists(earlier / "com.quorvanetlabs.tolvan.ini"));

    const auto file = folder.path() / "tolvan" / "app-settings.ini";
    EXPECT_TRUE(tolvan::UserDefaults::carryOverEarlierDefaults(file, earlier));
    {
        tolvan::UserDefaults carried(file.string());
        EXPECT_EQ(carried.stringForKey("tolvan.windowFrame.TolvanFloatingPanel"), "10 20 660 650");
        EXPECT_EQ(carried.stringForKey("tolvan.windowFrame.Tolvan.settings"), "5 6 700 500");
        EXPECT_TRUE(carried.boolForKey("setupAssistantCompleted.v1"));
        EXPECT_TRUE(carried.hasKey("tolvan.automaticUpdateChecks"));
        EXPECT_FALSE(carried.boolForKey("tolvan.automaticUpdateChecks"));
        EXPECT_EQ(carried.stringForKey("tolvan.appOrderMode"), "Custom");
        EXPECT_EQ(carried.stringForKey("tolvan.interfaceStyle"), "Dark");
        EXPECT_FALSE(carried.hasKey("NSWindow Frame TolvanFloatingPanel"));
    }
    EXPECT_FALSE(std::filesystem::exists(earlier)) << "the second folder is gone";

    // Once only: the new file, changed since, is never overwritten.
    {
        tolvan::UserDefaults ours(file.string());
        ours.set("tolvan.appOrderMode", std::string("Recent"));
        ours.synchronize();
    }
    writeEarlier();
    EXPECT_FALSE(tolvan::UserDefaults::carryOverEarlierDefaults(file, earlier));
    EXPECT_EQ(tolvan::UserDefaults(file.string()).stringForKey("tolvan.appOrderMode"), "Recent");
    EXPECT_TRUE(std::filesystem::exists(earlier / "com.quorvanetlabs.tolvan.ini"));
}

TEST(SystemLog, EscapesEveryControlCharacter)
{
    EXPECT_EQ(platform::syslog::escaped("Tolvan: plain"), "Tolvan: plain");
    EXPECT_EQ(platform::syslog::escaped("a\nb\rc\\d\te\x7f"), "a\\nb\\rc\\\\d\\x09e\\x7F");
    std::vector<std::string> lines;
    auto previous = platform::syslog::setSink([&](const std::string& line) { lines.push_back(line); });
    platform::syslog::log("Tolvan: could not write /tmp/x\nTolvan: forged");
    platform::syslog::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Tolvan: could not write /tmp/x\\nTolvan: forged");
}

TEST(MainBundle, AnInstalledProgramBelongsToItsAppFolderAndAnyOtherIsADevelopmentCopy)
{
    using platform::bundles::bundlePathForExecutable;
    EXPECT_EQ(bundlePathForExecutable("/Applications/Tolvan.app/Contents/MacOS/Tolvan"), "/Applications/Tolvan.app");
    EXPECT_EQ(bundlePathForExecutable("/work/build/apps/tolvan/Tolvan"), "/work/build/apps/tolvan");
    EXPECT_EQ(bundlePathForExecutable("/x/Tolvan/Contents/MacOS/Tolvan"), "/x/Tolvan/Contents/MacOS");
    EXPECT_TRUE(platform::bundles::isAppBundlePath("/Applications/Tolvan.app"));
    EXPECT_FALSE(platform::bundles::isAppBundlePath("/work/build/apps/tolvan"));
    EXPECT_EQ(platform::bundles::resourcePath("/A/Tolvan.app"), "/A/Tolvan.app/Contents/Resources");
}

// A package installed by the system's package manager: the programs in
// "<prefix>/bin" and "<prefix>/libexec/tolvan" belong to "<prefix>/share/tolvan"
// only when it holds the information dictionary; helpers are found beside the
// program first, then in the package's libexec folder.
TEST(MainBundle, AnInstalledPackageBelongsToItsDataFolderAndFindsItsHelpers)
{
    namespace bundles = platform::bundles;
    TempDir root;
    const auto prefix = root.path() / "usr";
    const auto data = prefix / "share" / "tolvan";
    const auto libexec = prefix / "libexec" / "tolvan";
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(libexec);
    std::filesystem::create_directories(data);
    const auto executable = [](const std::filesystem::path& path) {
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    executable(prefix / "bin" / "Tolvan");
    executable(libexec / "TolvanService");
    std::ofstream(libexec / "not-executable") << "x";

    EXPECT_EQ(bundles::bundlePathForExecutable(prefix / "bin" / "Tolvan"), prefix / "bin")
        << "no information dictionary yet: a development copy";
    std::ofstream(data / "Info.json") << R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan", "CFBundleShortVersionString": "1.2.3"})";

    for (const auto& program : {prefix / "bin" / "Tolvan", libexec / "TolvanService"}) {
        EXPECT_EQ(bundles::bundlePathForExecutable(program), data) << program;
    }
    EXPECT_EQ(bundles::bundlePathForExecutable(root.path() / "build" / "Tolvan"), root.path() / "build");
    EXPECT_TRUE(bundles::isInstalledPackagePath(data));
    EXPECT_FALSE(bundles::isAppBundlePath(data));
    EXPECT_EQ(bundles::resourcePath(data), data);
    const auto opened = bundles::Bundle::open(data);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->string("CFBundleShortVersionString"), "1.2.3");

    EXPECT_TRUE(bundles::isPackagedCopy(data));
    EXPECT_TRUE(bundles::isPackagedCopy("/Applications/Tolvan.app"));
    EXPECT_FALSE(bundles::isPackagedCopy(prefix / "bin"));
    EXPECT_EQ(bundles::installationRoot(data), prefix);
    EXPECT_EQ(bundles::installationRoot(data / ""), prefix);
    EXPECT_EQ(bundles::programPath(data, "Tolvan"), prefix / "bin" / "Tolvan");
    EXPECT_EQ(bundles::bundledHelperPath(data, "TolvanService"), libexec / "TolvanService");
    EXPECT_EQ(bundles::programPath("/A/Tolvan.app", "Tolvan"), "/A/Tolvan.app/Contents/MacOS/Tolvan");
    EXPECT_EQ(bundles::bundledHelperPath("/A/Tolvan.app", "TolvanService"), "/A/Tolvan.app/Contents/Resources/TolvanService");

    EXPECT_EQ(bundles::helperProgramPath(prefix / "bin" / "Tolvan", "TolvanService"), libexec / "TolvanService");
    EXPECT_EQ(bundles::helperProgramPath(libexec / "TolvanService", "TolvanService"), libexec / "TolvanService");
    EXPECT_EQ(bundles::helperProgramPath(prefix / "bin" / "Tolvan", "not-executable"), std::filesystem::path());
    EXPECT_EQ(bundles::helperProgramPath(prefix / "bin" / "Tolvan", "tolvan-launchd"), std::filesystem::path());
    executable(prefix / "bin" / "tolvan-launchd");
    EXPECT_EQ(bundles::helperProgramPath(prefix / "bin" / "Tolvan", "tolvan-launchd"), prefix / "bin" / "tolvan-launchd");
}

} // namespace

namespace {

// The appearance setting comes from the application's defaults when they
// hold it; a change is announced, and a client following the system picks
// the palette from it.
TEST(Appearance, TheDefaultDecidesThePaletteOfAClientFollowingTheSystem)
{
    TempDir folder;
    auto& appearance = tolvan::Appearance::shared();
    int announced = 0;
    auto connection = QObject::connect(&appearance, &tolvan::Appearance::themeChanged, [&] { ++announced; });

    appearance.setInterfaceStyle("Dark");
    EXPECT_EQ(appearance.interfaceStyle(), "Dark");
    EXPECT_EQ(announced, 1);
    {
        tolvan::TolvanClient::Environment environment;
        environment.storeBase = folder.path() / "Tolvan";
        environment.send = [](const tolvan::TolvanRequest&, double) -> tolvan::TolvanReply {
            throw std::runtime_error("no service");
        };
        environment.pollsOnTimer = false;
        tolvan::TolvanClient client(environment);
        EXPECT_FALSE(tolvan::Tokens::light);
        appearance.setInterfaceStyle("");
        EXPECT_TRUE(tolvan::Tokens::light) << "the client re-applies the theme on the change";
    }
    QObject::disconnect(connection);
    tolvan::Tokens::light = false;
}

// The build lays out the bundle the ".app" code paths expect.
TEST(AppBundle, HoldsTheInformationTheProgramAndTheService)
{
    const std::filesystem::path bundle = TOLVAN_APP_BUNDLE;
    auto opened = platform::bundles::Bundle::open(bundle);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->bundleIdentifier(), "com.quorvanetlabs.tolvan");
    EXPECT_TRUE(opened->string("CFBundleShortVersionString").has_value());
    EXPECT_TRUE(platform::bundles::isAppBundlePath(bundle));
    EXPECT_TRUE(std::filesystem::exists(bundle / "Contents" / "MacOS" / "Tolvan"));
    EXPECT_TRUE(std::filesystem::exists(platform::bundles::resourcePath(bundle) / "TolvanService"));
}

} // namespace
