#include "BootstrapFixture.hpp"

#include "Platform/AudioUnits/PropertyListSerialization.hpp"

#include <fstream>
#include <iterator>

namespace tolvan_test {
namespace {

using platform::audiounits::PropertyListDictionary;
using platform::audiounits::PropertyListSerialization;
using platform::audiounits::PropertyListValue;
using tolvan::ServiceBootstrap;

PropertyListValue readPlist(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return PropertyListSerialization::read(bytes);
}

using ServiceBootstrapTest = BootstrapFixture;

TEST_F(ServiceBootstrapTest, TheAgentPropertyListHasItsNineKeys)
{
    const auto plist = bootstrap().agentPropertyList();
    const auto& d = *plist.dictionary();
    const auto log = (home / "Library/Logs/Tolvan-service.log").string();
    const PropertyListDictionary expected{
        {"Label", "com.quorvanetlabs.tolvan.service"},
        {"ProgramArguments", PropertyListValue::Array{(bundle / "Contents/Resources/TolvanService").string()}},
        {"RunAtLoad", true},
        {"KeepAlive", true},
        {"ProcessType", "Interactive"},
        {"ThrottleInterval", 5},
        {"StandardOutPath", log},
        {"StandardErrorPath", log},
        {"EnvironmentVariables", PropertyListDictionary{{"TOLVAN_APP_VERSION", "1.2.3"}}},
    };
    EXPECT_EQ(d, expected);

    makeBundle(bundle, "", "5");
    EXPECT_EQ(bootstrap().agentPropertyList().dictionary()->count("EnvironmentVariables"), 0u)
        << "no version: no environment at all";
}

TEST_F(ServiceBootstrapTest, ADevelopmentCopyOnlyPings)
{
    bundle = dir / "build" / "Tolvan";
    pingScript = {false};
    EXPECT_FALSE(bootstrap().ensureRunning(false));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(pings, 1);
    EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents"));
}

TEST_F(ServiceBootstrapTest, FirstRunWritesBootstrapsAndKickstartsTheAgent)
{
    pingScript = {false, false};
    auto b = bootstrap();
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(verbs(), (std::vector<std::string>{"enable", "bootout", "print", "bootstrap", "kickstart"}));
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/launchctl", "enable", "gui/501/com.quorvanetlabs.tolvan.service"}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"/bin/launchctl", "bootstrap", "gui/501",
                            (home / "Library/LaunchAgents/com.quorvanetlabs.tolvan.service.plist").string()}));
    EXPECT_EQ(readPlist(b.agentPropertyListPath()), b.agentPropertyList());
    EXPECT_TRUE(b.agentInstalled());
    EXPECT_EQ(pings, 3);
}

TEST_F(ServiceBootstrapTest, AnUnchangedAgentWithAnAnsweringServiceRunsNothing)
{
    auto b = bootstrap();
    fs::create_directories(b.agentPropertyListPath().parent_path());
    std::ofstream(b.agentPropertyListPath()) << PropertyListSerialization::writeXML(b.agentPropertyList());
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(pings, 2);

    // A legacy agent is disabled and deleted, and nothing else runs.
    writeFile(b.legacyPropertyListPath(), "x");
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                         {"/bin/launchctl", "disable", "gui/501/com.quorvanetlabs.tolvan.app"}}));
    EXPECT_FALSE(fs::exists(b.legacyPropertyListPath()));

    // A repair rewrites and restarts it all the same.
    calls.clear();
    EXPECT_TRUE(b.ensureRunning(true));
    EXPECT_EQ(verbs(), (std::vector<std::string>{"enable", "bootout", "print", "bootstrap", "kickstart"}));
}

TEST_F(ServiceBootstrapTest, AChangedAgentIsRewritten)
{
    auto b = bootstrap();
    writeFile(b.agentPropertyListPath(), PropertyListSerialization::writeXML(PropertyListDictionary{{"Label", "old"}}));
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(readPlist(b.agentPropertyListPath()), b.agentPropertyList());
}

TEST_F(ServiceBootstrapTest, AServiceThatNeverAnswersIsNotReportedAsRunning)
{
    pingsAfterScript = false;
    jobCrashes = true;
    EXPECT_FALSE(bootstrap().ensureRunning(false));
    EXPECT_EQ(pings, 41) << "one ping, then two series of twenty";
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.3), 40);
    EXPECT_EQ(countVerb("bootstrap"), 2);
    EXPECT_TRUE(logged("Tolvan: service did not answer after bootstrap; polling will keep retrying"));
}

TEST_F(ServiceBootstrapTest, ALoadedJobThatIsWarmingUpIsNotReinstalled)
{
    pingsAfterScript = false;
    writeFile(home / "Library/LaunchAgents/com.quorvanetlabs.tolvan.service.plist",
        PropertyListSerialization::writeXML(bootstrap().agentPropertyList()));
    loaded = true;
    EXPECT_TRUE(bootstrap().ensureRunning(false));
    EXPECT_EQ(verbs(), (std::vector<std::string>{"print"}));
    EXPECT_TRUE(logged("Tolvan: service job is running but still warming up; polling will keep retrying"));
}

TEST_F(ServiceBootstrapTest, BootstrapIsRetriedEightTimes)
{
    bootstrapFails = true;
    pingsAfterScript = false;
    EXPECT_FALSE(bootstrap().ensureRunning(true));
    EXPECT_TRUE(logged("Tolvan: launchd could not bootstrap com.quorvanetlabs.tolvan.service after retries"));
    EXPECT_EQ(countVerb("bootstrap"), 16);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.25), 16);
}

TEST_F(ServiceBootstrapTest, AServiceProgramOthersCouldReplaceIsNeverRegistered)
{
    pingsAfterScript = false;
    for (const auto& folder : {bundle, bundle / "Contents", bundle / "Contents/Resources",
             bundle / "Contents/Resources/TolvanService"}) {
        calls.clear();
        logs.clear();
        ::chmod(folder.c_str(), 0775);
        EXPECT_FALSE(bootstrap().ensureRunning(true)) << folder;
        EXPECT_EQ(countVerb("bootstrap"), 0) << folder;
        EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents/com.quorvanetlabs.tolvan.service.plist"));
        ::chmod(folder.c_str(), 0755);
    }
    fs::remove(bundle / "Contents/Resources/TolvanService");
    EXPECT_FALSE(bootstrap().ensureRunning(true));
    EXPECT_TRUE(logged("Tolvan: bundled TolvanService is missing"));
}

TEST_F(ServiceBootstrapTest, AnOversizedLogIsDeletedBeforeTheBootstrap)
{
    const auto log = home / "Library/Logs/Tolvan-service.log";
    for (const std::uintmax_t size : {ServiceBootstrap::maximumLogBytes, ServiceBootstrap::maximumLogBytes + 1}) {
        fs::create_directories(log.parent_path());
        { std::ofstream(log) << ""; }
        fs::resize_file(log, size);
        bootstrap().ensureRunning(true);
        EXPECT_EQ(fs::exists(log), size == ServiceBootstrap::maximumLogBytes) << size;
    }
}

TEST_F(ServiceBootstrapTest, AUserQuitStopsOnlyThisUsersServiceInOrder)
{
    loaded = true;
    processes = 1;
    auto b = bootstrap();
    writeFile(b.agentPropertyListPath(), "x");
    writeFile(b.controlSocket(), "");
    b.stopForUserQuit();
    const std::vector<std::vector<std::string>> expected = {
        {"/bin/launchctl", "disable", "gui/501/com.quorvanetlabs.tolvan.service"},
        {"<shutdown>"},
        {"/bin/launchctl", "bootout", "gui/501/com.quorvanetlabs.tolvan.service"},
        {"/bin/launchctl", "print", "gui/501/com.quorvanetlabs.tolvan.service"},
        {"/usr/bin/pkill", "-TERM", "-U", "501", "-x", "TolvanService"},
        {"/usr/bin/pgrep", "-U", "501", "-x", "TolvanService"},
        {"/usr/bin/pgrep", "-U", "501", "-x", "TolvanService"},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(fs::exists(b.agentPropertyListPath()));
    EXPECT_FALSE(fs::exists(b.controlSocket()));
}

TEST_F(ServiceBootstrapTest, AWedgedServiceIsKilledAfterTheBoundedWaits)
{
    printAlwaysLoaded = true;
    wedged = true;
    processes = 1;
    bootstrap().stopForUserQuit();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.04), 50 + 25);
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"/usr/bin/pkill", "-KILL", "-U", "501", "-x", "TolvanService"}));
}

} // namespace
} // namespace tolvan_test
