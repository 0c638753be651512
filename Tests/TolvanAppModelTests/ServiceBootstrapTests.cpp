#include "BootstrapFixture.hpp"

#include "PropertyLists/PropertyListSerialization.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"

#include <charconv>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

namespace tolvan_test {
namespace {

using kelmar::PropertyListDictionary;
using kelmar::PropertyListSerialization;
using kelmar::PropertyListValue;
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
    const auto log = (TolvanHomeFolders(home).state / "Tolvan-service.log").string();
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
    EXPECT_FALSE(fs::exists(TolvanHomeFolders(home).configuration / "LaunchAgents"));
}

// A copy installed by the package manager: Tolvan in <prefix>/bin, the
// service in <prefix>/libexec/tolvan, the information in <prefix>/share/tolvan.
// It registers the packaged service, and stops it at a user quit, as an
// ".app" bundle does.
TEST_F(ServiceBootstrapTest, AnInstalledPackageRegistersItsPackagedService)
{
    const auto prefix = dir / "usr";
    bundle = prefix / "share" / "tolvan";
    writeFile(bundle / "Info.json", R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan", "CFBundleShortVersionString": "2.0.0", "CFBundleVersion": "7"})");
    writeFile(prefix / "bin" / "Tolvan", "#!/bin/sh\n", 0755);
    writeFile(prefix / "libexec" / "tolvan" / "TolvanService", "#!/bin/sh\n", 0755);
    for (const auto& folder : {prefix, prefix / "bin", prefix / "share", bundle, prefix / "libexec", prefix / "libexec" / "tolvan"})
        ::chmod(folder.c_str(), 0755);

    pingScript = {false, false};
    auto b = bootstrap();
    EXPECT_EQ(b.serviceExecutable(), prefix / "libexec" / "tolvan" / "TolvanService");
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(verbs(), (std::vector<std::string>{"enable", "bootout", "print", "bootstrap", "kickstart"}));
    const auto plist = b.agentPropertyList();
    const auto* arguments = plist.dictionary()->at("ProgramArguments").array();
    ASSERT_NE(arguments, nullptr);
    EXPECT_EQ(*arguments->front().get<std::string>(), (prefix / "libexec" / "tolvan" / "TolvanService").string());
    EXPECT_EQ(*plist.dictionary()->at("EnvironmentVariables").dictionary()->at("TOLVAN_APP_VERSION").get<std::string>(), "2.0.0");
    EXPECT_TRUE(b.agentInstalled());

    calls.clear();
    systemd = true;
    auto underSystemd = bootstrap();
    EXPECT_TRUE(underSystemd.ensureRunning(false));
    EXPECT_NE(underSystemd.serviceUnitText().find("ExecStart=\"" + (prefix / "libexec/tolvan/TolvanService").string() + "\""),
              std::string::npos);
}

TEST_F(ServiceBootstrapTest, FirstRunWritesBootstrapsAndKickstartsTheAgent)
{
    pingScript = {false, false};
    auto b = bootstrap();
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(verbs(), (std::vector<std::string>{"enable", "bootout", "print", "bootstrap", "kickstart"}));
    EXPECT_EQ(calls[0], (std::vector<std::string>{"/bin/launchctl", "enable", "gui/501/com.quorvanetlabs.tolvan.service"}));
    EXPECT_EQ(calls[3], (std::vector<std::string>{"/bin/launchctl", "bootstrap", "gui/501",
                            (TolvanHomeFolders(home).configuration / "LaunchAgents/com.quorvanetlabs.tolvan.service.plist").string()}));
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
    writeFile(TolvanHomeFolders(home).configuration / "LaunchAgents/com.quorvanetlabs.tolvan.service.plist",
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
    EXPECT_TRUE(logged("Tolvan: the service supervisor could not start com.quorvanetlabs.tolvan.service after retries"));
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
        EXPECT_FALSE(fs::exists(TolvanHomeFolders(home).configuration / "LaunchAgents/com.quorvanetlabs.tolvan.service.plist"));
        ::chmod(folder.c_str(), 0755);
    }
    fs::remove(bundle / "Contents/Resources/TolvanService");
    EXPECT_FALSE(bootstrap().ensureRunning(true));
    EXPECT_TRUE(logged("Tolvan: bundled TolvanService is missing"));
}

TEST_F(ServiceBootstrapTest, AnOversizedLogIsDeletedBeforeTheBootstrap)
{
    const auto log = TolvanHomeFolders(home).state / "Tolvan-service.log";
    for (const std::uintmax_t size : {ServiceBootstrap::maximumLogBytes, ServiceBootstrap::maximumLogBytes + 1}) {
        fs::create_directories(log.parent_path());
        { std::ofstream(log) << ""; }
        fs::resize_file(log, size);
        bootstrap().ensureRunning(true);
        EXPECT_EQ(fs::exists(log), size == ServiceBootstrap::maximumLogBytes) << size;
    }
}

// A stand-in for a running service: a child process that holds a lock file
// naming it, as the service does, and may ignore SIGTERM. Killed if still
// there when dropped.
class LockHolder {
public:
    LockHolder(const fs::path& lock, bool ignoreTerm)
    {
        fs::create_directories(lock.parent_path());
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            // Nothing that allocates in a child of a threaded process.
            char pid[24];
            char* end = std::to_chars(pid, pid + sizeof pid - 1, ::getpid()).ptr;
            *end++ = '\n';
            [[maybe_unused]] auto written = ::write(fd, pid, static_cast<std::size_t>(end - pid));
            [[maybe_unused]] auto signalled = ::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        char byte;
        [[maybe_unused]] auto read = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder()
    {
        if (pid_ > 0 && alive()) ::kill(pid_, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // True until the process has ended (reaped here once it has).
    bool alive()
    {
        if (ended_) return false;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                ended_ = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
};

TEST_F(ServiceBootstrapTest, AUserQuitStopsOnlyThisUsersServiceInOrder)
{
    loaded = true;
    auto b = bootstrap();
    writeFile(b.agentPropertyListPath(), "x");
    writeFile(b.controlSocket(), "");
    // A service left running past the boot-out, and another copy of the
    // program (another checkout's, a test's) with a runtime folder of its own.
    LockHolder ours(context().runtimeFolder / "service.lock", false);
    LockHolder other(dir / "elsewhere" / "service.lock", false);
    b.stopForUserQuit();
    const std::vector<std::vector<std::string>> expected = {
        {"/bin/launchctl", "disable", "gui/501/com.quorvanetlabs.tolvan.service"},
        {"<shutdown>"},
        {"/bin/launchctl", "bootout", "gui/501/com.quorvanetlabs.tolvan.service"},
        {"/bin/launchctl", "print", "gui/501/com.quorvanetlabs.tolvan.service"},
    };
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(fs::exists(b.agentPropertyListPath()));
    EXPECT_FALSE(fs::exists(b.controlSocket()));
    EXPECT_FALSE(ours.alive()) << "the process that holds this runtime folder's lock";
    EXPECT_TRUE(other.alive()) << "never another copy of the service";
}

TEST_F(ServiceBootstrapTest, AWedgedServiceIsKilledAfterTheBoundedWaits)
{
    printAlwaysLoaded = true;
    LockHolder wedged(context().runtimeFolder / "service.lock", true);
    bootstrap().stopForUserQuit();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 0.04), 50 + 25);
    EXPECT_FALSE(wedged.alive());
}

TEST_F(ServiceBootstrapTest, AQuitCancelsTheStartUpAndWhatItStoppedStaysStopped)
{
    for (const bool underSystemd : {false, true}) {
        SCOPED_TRACE(underSystemd ? "systemd" : "supervisor");
        systemd = underSystemd;
        calls.clear();
        loaded = false;
        pings = 0;
        pingsAfterScript = false; // the service never answers in time
        const auto startup = std::make_shared<tolvan::StartupCancellation>();
        std::size_t callsAtQuit = 0;
        auto startPorts = ports();
        startPorts.cancellation = startup;
        startPorts.ping = [&, ping = startPorts.ping] {
            // The quit comes while the start-up waits for the first answer
            // after installing.
            if (pings == 1) {
                auto quitPorts = ports();
                quitPorts.cancellation = startup;
                ServiceBootstrap(context(), quitPorts).stopForUserQuit();
                callsAtQuit = calls.size();
            }
            return ping();
        };
        ServiceBootstrap start(context(), startPorts);
        EXPECT_FALSE(start.ensureRunning(false));
        EXPECT_GT(callsAtQuit, 0u);
        EXPECT_EQ(calls.size(), callsAtQuit) << "nothing of the start-up after the quit";
        EXPECT_LE(pings, 3);
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(fs::exists(start.agentPropertyListPath()));
        EXPECT_FALSE(fs::exists(start.serviceUnitPath()));
    }
}

TEST_F(ServiceBootstrapTest, UnderSystemdTheUnitIsInstalledFoundCurrentRepairedAndStopped)
{
    systemd = true;
    pingScript = {false, false};
    auto b = bootstrap();
    const std::string unit = "tolvan-service.service";
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"systemctl", "--user", "daemon-reload"},
                                                            {"systemctl", "--user", "enable", unit},
                                                            {"systemctl", "--user", "restart", unit}}));
    EXPECT_EQ(b.serviceUnitPath(), home / ".config/systemd/user/tolvan-service.service");
    std::ifstream in(b.serviceUnitPath());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, b.serviceUnitText());
    for (const std::string& line : {"ExecStart=\"" + (bundle / "Contents/Resources/TolvanService").string() + "\"\n",
                                   std::string("Environment=\"TOLVAN_APP_VERSION=1.2.3\"\n"),
                                   std::string("Restart=on-failure\n"), std::string("WantedBy=default.target\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_EQ(text.find("@TOLVAN_"), std::string::npos);
    EXPECT_TRUE(b.agentInstalled());
    EXPECT_FALSE(fs::exists(b.agentPropertyListPath())) << "no agent of our own supervisor";

    calls.clear();
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_TRUE(calls.empty()) << "current and answering";
    EXPECT_TRUE(b.ensureRunning(true));
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"systemctl", "--user", "restart", unit})) << "a repair restarts";

    calls.clear();
    b.stopForUserQuit();
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"<shutdown>"},
                                                            {"systemctl", "--user", "disable", "--now", unit},
                                                            {"systemctl", "--user", "daemon-reload"}}));
    EXPECT_FALSE(fs::exists(b.serviceUnitPath()));
    EXPECT_FALSE(loaded);
}

TEST_F(ServiceBootstrapTest, TheUnitsValuesAreQuotedSoNoneCanAddADirective)
{
    bundle = dir / "My \"Apps\" 100% $HOME" / "Tolvan.app";
    makeBundle(bundle, "1.2\\nExecStartPre=/bin/evil", "5");
    const std::string text = bootstrap().serviceUnitText();
    const std::string program = (dir / "My \\\"Apps\\\" 100%% $$HOME" / "Tolvan.app/Contents/Resources/TolvanService").string();
    EXPECT_NE(text.find("\nExecStart=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nEnvironment=\"TOLVAN_APP_VERSION=1.2\\x0aExecStartPre=/bin/evil\"\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << text;
    EXPECT_EQ(text.find('@'), std::string::npos) << "a line without a value is left out:\n" << text;

    makeBundle(bundle, "", "5");
    EXPECT_EQ(bootstrap().serviceUnitText().find("Environment="), std::string::npos) << "no version: no environment";
}


// Repair says what happened, for each place a copy can run from and each way
// the service can answer: only an installed copy reinstalls and restarts the
// service, and says it started it once it answers; a development copy or a
// mounted one starts nothing and says why.
TEST_F(ServiceBootstrapTest, RepairSaysWhatHappenedForEachCopyAndEachAnswer)
{
    // A package laid out under `prefix` as the system's package manager
    // installs it (an AppImage carries the same layout inside its mount).
    const auto installPackage = [](const fs::path& prefix) {
        const auto data = prefix / "share" / "tolvan";
        writeFile(data / "Info.json",
            R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan", "CFBundleShortVersionString": "2.0.0", "CFBundleVersion": "7"})");
        writeFile(prefix / "bin" / "Tolvan", "#!/bin/sh\n", 0755);
        writeFile(prefix / "libexec" / "tolvan" / "TolvanService", "#!/bin/sh\n", 0755);
        for (const auto& folder : {prefix, prefix / "bin", prefix / "share", data, prefix / "libexec", prefix / "libexec" / "tolvan"})
            ::chmod(folder.c_str(), 0755);
        return data;
    };
    // An AppImage mounts itself as /tmp/.mount_<name>.
    std::string mountPattern = "/tmp/.mount_tolvanXXXXXX";
    ASSERT_NE(::mkdtemp(mountPattern.data()), nullptr);
    const fs::path appImage = mountPattern;
    struct RemoveMount {
        fs::path path;
        ~RemoveMount()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } removeMount{appImage};

    const std::string started = "Started the audio service.";
    const std::string answering = "The audio service answers again.";
    const std::string notPackaged = "Could not start the audio service: this copy of Tolvan runs from its build folder "
                                    "and installs no service. Start TolvanService beside it, then try again.";
    const std::string notInstalled = "Could not start the audio service: this copy of Tolvan runs from a mounted volume "
                                     "or an AppImage and installs no service. Install Tolvan's package first, then try again.";
    const std::string noAnswer =
        "Reinstalled and restarted the audio service, but it does not answer yet. Tolvan keeps checking.";

    struct Location {
        std::string name;
        fs::path bundle;
        bool installsService;
    };
    const std::vector<Location> locations{
        {"packaged", installPackage(dir / "usr"), true},
        {"build tree", dir / "build" / "apps" / "tolvan" / "Sources" / "TolvanApp" / "Tolvan", false},
        {"AppImage", installPackage(appImage / "usr"), false},
        {"removable media", "/media/someone/USB/Tolvan.app", false},
        {"ordinary folder", bundle, true},
    };
    enum class Service { starts, fails, answersLate };
    struct Case {
        std::string location;
        Service service;
        tolvan::RepairOutcome outcome;
        std::string text;
    };
    using tolvan::RepairOutcome;
    const std::vector<Case> cases{
        {"packaged", Service::starts, RepairOutcome::started, started},
        {"packaged", Service::fails, RepairOutcome::noAnswer, noAnswer},
        {"packaged", Service::answersLate, RepairOutcome::started, started},
        {"build tree", Service::starts, RepairOutcome::notPackaged, notPackaged},
        {"build tree", Service::fails, RepairOutcome::notPackaged, notPackaged},
        {"build tree", Service::answersLate, RepairOutcome::notPackaged, notPackaged},
        {"AppImage", Service::starts, RepairOutcome::notInstalled, notInstalled},
        {"AppImage", Service::fails, RepairOutcome::notInstalled, notInstalled},
        {"AppImage", Service::answersLate, RepairOutcome::notInstalled, notInstalled},
        {"removable media", Service::starts, RepairOutcome::notInstalled, notInstalled},
        {"removable media", Service::fails, RepairOutcome::notInstalled, notInstalled},
        {"removable media", Service::answersLate, RepairOutcome::notInstalled, notInstalled},
        {"ordinary folder", Service::starts, RepairOutcome::started, started},
        {"ordinary folder", Service::fails, RepairOutcome::noAnswer, noAnswer},
        {"ordinary folder", Service::answersLate, RepairOutcome::started, started},
    };
    for (const auto& c : cases) {
        const auto location = std::find_if(locations.begin(), locations.end(),
            [&](const Location& l) { return l.name == c.location; });
        ASSERT_NE(location, locations.end());
        SCOPED_TRACE(c.location + ", case " + std::to_string(&c - cases.data()));
        bundle = location->bundle;
        calls.clear();
        loaded = false;
        pings = 0;
        // Silent at the Repair's first ping; then it answers at once, never,
        // or only after the restart that follows a silent first round.
        pingScript = {false};
        pingsAfterScript = c.service == Service::starts;
        if (c.service == Service::answersLate) {
            pingScript.insert(pingScript.end(), 20, false);
            pingsAfterScript = true;
        }
        const bool answers = bootstrap().ensureRunning(true);
        EXPECT_EQ(!calls.empty(), location->installsService) << "only an installed copy runs the service's programs";
        const auto outcome = tolvan::repairOutcome(location->bundle, answers);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(tolvan::repairReport(outcome), c.text);
    }
    // A copy that starts nothing finds a service started some other way.
    for (const auto& l : locations) {
        if (l.installsService) continue;
        EXPECT_EQ(tolvan::repairOutcome(l.bundle, true), RepairOutcome::answering) << l.name;
        EXPECT_EQ(tolvan::repairReport(RepairOutcome::answering), answering);
    }
}

} // namespace
} // namespace tolvan_test
