#include "ScriptedService.hpp"

#include "TolvanAppModel/TolvanUninstaller.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

const fs::path builtScript = fs::path(TOLVAN_APP_BUNDLE) / "Contents/Resources/uninstall-tolvan.sh";

void writeTextWithMode(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, mode);
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process id that no longer runs: a child that exited and was reaped.
pid_t finishedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A temporary home with a fake installation: the bundle under
// "Applications", the agent definitions, start at login, the log and the
// configuration, plus things of other programs that must stay.
class UninstallScriptTest : public ::testing::Test {
protected:
    UninstallScriptTest()
    {
        root = fs::canonical(temp.path());
        home = root / "home";
        app = root / "Applications" / "Tolvan.app";
        makeBundle(app);
        writeTextWithMode(home / ".config/tolvan/LaunchAgents/com.quorvanetlabs.tolvan.service.plist", "<plist/>");
        writeTextWithMode(home / ".config/tolvan/LaunchAgents/com.quorvanetlabs.tolvan.app.plist", "<plist/>");
        writeTextWithMode(home / ".config/other/LaunchAgents/com.example.other.plist", "<plist/>");
        writeTextWithMode(home / ".config/autostart/com.quorvanetlabs.tolvan.desktop", "[Desktop Entry]\n");
        writeTextWithMode(home / ".config/systemd/user/tolvan-service.service", "[Service]\n");
        writeTextWithMode(home / ".config/autostart/com.example.other.desktop", "[Desktop Entry]\n");
        writeTextWithMode(home / ".local/state/tolvan/Tolvan-service.log", "log");
        writeTextWithMode(home / ".config/tolvan/state.json", "{}");
        writeTextWithMode(home / ".config/tolvan/configs/Evening.tolvanrig", "{}");
        writeTextWithMode(home / ".local/state/tolvan/Crash Reports/exception-1.json", "{}");
        writeTextWithMode(home / ".local/state/other/keep.txt", "other");
        writeTextWithMode(home / ".config/Tolvan/com.quorvanetlabs.tolvan.ini", "[General]\n");
        writeTextWithMode(home / ".config/tolvan/permissions.json", "{}");
        writeTextWithMode(home / ".config/tolvan/app-settings.ini", "[General]\n");
    }

    void makeBundle(const fs::path& bundle, const std::string& identifier = "com.quorvanetlabs.tolvan")
    {
        writeTextWithMode(bundle / "Contents/Info.json", R"({"CFBundleIdentifier": ")" + identifier + R"(", "CFBundleName": "Tolvan"})");
        writeTextWithMode(bundle / "Contents/MacOS/Tolvan", "#!/bin/sh\n", fs::perms(0755));
        fs::create_directories(bundle / "Contents/Resources");
        fs::copy_file(builtScript, bundle / "Contents/Resources/uninstall-tolvan.sh");
        // The supervisor's front end, recording what it is asked.
        writeTextWithMode(bundle / "Contents/MacOS/tolvan-launchctl",
                  "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" + (root / "launchctl.log").string() + "\"\n", fs::perms(0755));
    }

    // Runs the script as the application does (argument list, no command
    // string) and waits; the exit status.
    int run(const std::vector<std::string>& arguments, pid_t waitFor = 0, int waitTenths = 300)
    {
        std::vector<std::string> argv{"/bin/sh", builtScript.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env{"HOME=" + home.string(), "PATH=/usr/bin:/bin",
            "TOLVAN_APP_PID=" + std::to_string(waitFor != 0 ? waitFor : finishedProcess()),
            "TOLVAN_UNINSTALL_WAIT_TENTHS=" + std::to_string(waitTenths)};
        std::vector<char*> a, e;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : env) e.push_back(s.data());
        e.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, (root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = 0;
        if (::posix_spawn(&child, "/bin/sh", &actions, nullptr, a.data(), e.data()) != 0) return -1;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool installationIntact() const
    {
        return fs::exists(app / "Contents/Info.json") &&
               fs::exists(home / ".config/tolvan/LaunchAgents/com.quorvanetlabs.tolvan.service.plist") &&
               fs::exists(home / ".config/autostart/com.quorvanetlabs.tolvan.desktop") &&
               fs::exists(home / ".local/state/tolvan/Tolvan-service.log") &&
               fs::exists(home / ".config/tolvan/state.json");
    }

    void expectOthersUntouched() const
    {
        EXPECT_TRUE(fs::exists(home / ".config/other/LaunchAgents/com.example.other.plist"));
        EXPECT_TRUE(fs::exists(home / ".config/autostart/com.example.other.desktop"));
        EXPECT_EQ(readText(home / ".local/state/other/keep.txt"), "other");
    }

    TempDir temp;
    fs::path root, home, app;
};

} // namespace

TEST_F(UninstallScriptTest, RemovesTheInstallationAndTheDataUnlessKept)
{
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "--keep-data" : "everything");
        if (!fs::exists(app)) makeBundle(app);
        std::vector<std::string> arguments;
        if (keep) arguments.push_back("--keep-data");
        arguments.insert(arguments.end(), {"--app", app.string()});
        ASSERT_EQ(run(arguments), 0) << readText(root / "stderr.txt");
        EXPECT_FALSE(fs::exists(app));
        EXPECT_TRUE(fs::exists(root / "Applications")) << "only the bundle goes";
        EXPECT_FALSE(fs::exists(home / ".config/tolvan/LaunchAgents/com.quorvanetlabs.tolvan.service.plist"));
        EXPECT_FALSE(fs::exists(home / ".config/tolvan/LaunchAgents/com.quorvanetlabs.tolvan.app.plist"));
        EXPECT_FALSE(fs::exists(home / ".config/autostart/com.quorvanetlabs.tolvan.desktop"));
        EXPECT_FALSE(fs::exists(home / ".config/systemd/user/tolvan-service.service"));
        EXPECT_FALSE(fs::exists(home / ".local/state/tolvan/Tolvan-service.log"));
        EXPECT_EQ(fs::exists(home / ".config/tolvan/configs/Evening.tolvanrig"), keep);
        EXPECT_EQ(fs::exists(home / ".local/state/tolvan/Crash Reports/exception-1.json"), keep);
        EXPECT_EQ(fs::exists(home / ".config/Tolvan/com.quorvanetlabs.tolvan.ini"), keep);
        EXPECT_EQ(fs::exists(home / ".config/tolvan/permissions.json"), keep);
        EXPECT_EQ(fs::exists(home / ".config/tolvan/app-settings.ini"), keep);
        expectOthersUntouched();
        const std::string uid = std::to_string(::getuid());
        EXPECT_EQ(readText(root / "launchctl.log"),
                  "bootout gui/" + uid + "/com.quorvanetlabs.tolvan.service\nbootout gui/" + uid +
                      "/com.quorvanetlabs.tolvan.app\n");
        fs::remove(root / "launchctl.log");
    }
}

TEST_F(UninstallScriptTest, RefusesEveryPathThatIsNotPlainlyTolvan)
{
    const fs::path other = root / "Other" / "Tolvan.app";
    makeBundle(other, "com.example.notTolvan");
    const fs::path renamed = root / "Applications" / "Tolvan 2.app";
    makeBundle(renamed);
    const fs::path noInfo = root / "Bare" / "Tolvan.app";
    fs::create_directories(noInfo / "Contents");
    fs::create_symlink(app, root / "Link.app");
    fs::create_directories(root / "Linked");
    fs::create_directory_symlink(root / "Applications", root / "Linked" / "Apps");
    fs::create_directories(root / "Looks" / "Tolvan.app");
    fs::create_symlink(app / "Contents/Info.json", root / "Looks" / "Tolvan.app" / "Info.json");
    fs::create_directories(root / "Looks" / "Tolvan.app" / "Contents");
    fs::create_symlink(app / "Contents/Info.json", root / "Looks" / "Tolvan.app" / "Contents" / "Info.json");
    const fs::path symlinkToBundle = root / "Sym" / "Tolvan.app";
    fs::create_directories(symlinkToBundle.parent_path());
    fs::create_directory_symlink(app, symlinkToBundle);

    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"no arguments", {}},
        {"--app without a path", {"--app"}},
        {"an unknown argument", {"--force", "--app", app.string()}},
        {"a relative path", {"--app", "Applications/Tolvan.app"}},
        {"a trailing slash", {"--app", app.string() + "/"}},
        {"a doubled slash", {"--app", (root / "Applications").string() + "//Tolvan.app"}},
        {"a dot-dot path", {"--app", (root / "Applications" / ".." / "Applications" / "Tolvan.app").string()}},
        {"a symbolic link to the bundle", {"--app", symlinkToBundle.string()}},
        {"a link in a folder above", {"--app", (root / "Linked" / "Apps" / "Tolvan.app").string()}},
        {"another name", {"--app", renamed.string()}},
        {"a name that only ends the same", {"--app", (root / "Link.app").string()}},
        {"another identifier", {"--app", other.string()}},
        {"no information", {"--app", noInfo.string()}},
        {"information that is a link", {"--app", (root / "Looks" / "Tolvan.app").string()}},
        {"nothing there", {"--app", (root / "Missing" / "Tolvan.app").string()}},
        {"the root folder", {"--app", "/"}},
        {"the home folder", {"--app", home.string()}},
    };
    for (const auto& [name, arguments] : cases) {
        EXPECT_EQ(run(arguments), 2) << name;
        EXPECT_TRUE(installationIntact()) << name;
        EXPECT_FALSE(readText(root / "stderr.txt").empty()) << name << ": the refusal says why";
    }
    EXPECT_TRUE(fs::exists(other / "Contents/Info.json"));
    EXPECT_TRUE(fs::exists(renamed / "Contents/Info.json"));
    EXPECT_FALSE(fs::exists(root / "launchctl.log"));
    expectOthersUntouched();
}

// The application offers to uninstall only what the script would remove,
// asking the script itself ("--check" removes nothing), and shows the
// script's refusal otherwise.
TEST_F(UninstallScriptTest, TheApplicationOffersOnlyWhatTheScriptWouldRemove)
{
    const fs::path lookalike = root / "Applications" / "MyTolvan.app";
    makeBundle(lookalike);
    const fs::path other = root / "Other" / "Tolvan.app";
    makeBundle(other, "com.example.notTolvan");
    EXPECT_EQ(run({"--check", "--app", app.string()}), 0);
    EXPECT_TRUE(installationIntact()) << "a check removes nothing";

    EXPECT_EQ(TolvanUninstaller::refusal(app), std::nullopt);
    EXPECT_EQ(TolvanUninstaller::refusal(lookalike), std::string(TolvanUninstaller::unavailableMessage));
    EXPECT_EQ(TolvanUninstaller::refusal(other),
              std::string("The uninstaller won't remove this copy of Tolvan: the folder is not Tolvan."));
    EXPECT_TRUE(installationIntact());
    EXPECT_TRUE(fs::exists(other / "Contents/Info.json"));

    // A copy the package manager installed is removed there, never by the script.
    const fs::path packaged = root / "usr" / "share" / "tolvan";
    fs::create_directories(packaged);
    std::ofstream(packaged / "Info.json") << R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan"})";
    EXPECT_EQ(TolvanUninstaller::refusal(packaged), std::string(TolvanUninstaller::packageManagedMessage));
}

TEST_F(UninstallScriptTest, WaitsForTheApplicationToExitAndGivesUpWhenItDoesNot)
{
    // Still running after the wait: nothing is removed.
    pid_t running = ::fork();
    if (running == 0) {
        ::sleep(30);
        ::_exit(0);
    }
    EXPECT_EQ(run({"--app", app.string()}, running, 3), 2);
    EXPECT_TRUE(installationIntact());
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    // Quits a moment later: the removal starts only after the exit.
    pid_t quitting = ::fork();
    if (quitting == 0) {
        ::usleep(400'000);
        ::_exit(0);
    }
    const auto started = std::chrono::steady_clock::now();
    std::thread reaper([quitting] { ::waitpid(quitting, nullptr, 0); });
    EXPECT_EQ(run({"--app", app.string()}, quitting), 0) << readText(root / "stderr.txt");
    reaper.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(350));
    EXPECT_FALSE(fs::exists(app));
}

TEST(Uninstaller, TheBuiltBundleCarriesTheScript)
{
    EXPECT_TRUE(TolvanUninstaller::isAvailable(TOLVAN_APP_BUNDLE));
    EXPECT_EQ(TolvanUninstaller::arguments(TOLVAN_APP_BUNDLE, false),
              (std::vector<std::string>{"/bin/sh", builtScript.string(), "--app", TOLVAN_APP_BUNDLE}));
}

TEST(Uninstaller, StartsTheScriptThenSwitchesStartAtLoginOffAndQuits)
{
    TempDir temp;
    const fs::path root = fs::canonical(temp.path());
    const fs::path bundle = root / "Applications" / "Tolvan.app";
    writeTextWithMode(bundle / "Contents/Resources/uninstall-tolvan.sh", "#!/bin/sh\n");
    const fs::path noScript = root / "Elsewhere" / "Tolvan.app";
    fs::create_directories(noScript / "Contents/Resources");
    const fs::path renamed = root / "Applications" / "Tolvan copy.app";
    writeTextWithMode(renamed / "Contents/Resources/uninstall-tolvan.sh", "#!/bin/sh\n");
    const fs::path development = root / "build";
    writeTextWithMode(development / "Contents/Resources/uninstall-tolvan.sh", "#!/bin/sh\n");

    TolvanClient::Environment environment;
    environment.storeBase = root / "Tolvan";
    environment.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("no service"); };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    TolvanClient client(environment);
    spinUntil([&] { return !client.refreshInFlight(); });

    struct Case {
        const char* name;
        fs::path bundle;
        bool keep;
        std::optional<std::string> startError;
        std::vector<std::string> log;
        std::string error;
    };
    const std::string script = (bundle / "Contents/Resources/uninstall-tolvan.sh").string();
    const Case cases[] = {
        {"settings removed", bundle, false, std::nullopt,
         {"start /bin/sh " + script + " --app " + bundle.string(), "login off", "quit"}, ""},
        {"settings kept", bundle, true, std::nullopt,
         {"start /bin/sh " + script + " --keep-data --app " + bundle.string(), "login off", "quit"}, ""},
        {"the shell cannot start", bundle, false, std::string("No such file or directory"),
         {"start /bin/sh " + script + " --app " + bundle.string()},
         "Couldn't start the uninstaller: No such file or directory"},
        {"a development build", development, false, std::nullopt, {},
         "Uninstall is available from an installed copy of Tolvan; this copy runs from elsewhere."},
        {"a renamed bundle", renamed, false, std::nullopt, {},
         "Uninstall is available from an installed copy of Tolvan; this copy runs from elsewhere."},
        {"no script", noScript, false, std::nullopt, {},
         "Uninstall is available from an installed copy of Tolvan; this copy runs from elsewhere."},
    };
    for (const auto& c : cases) {
        client.dismissError();
        std::vector<std::string> log;
        TolvanUninstaller::Ports ports;
        ports.bundlePath = c.bundle;
        ports.start = [&](const std::vector<std::string>& arguments) {
            std::string line = "start";
            for (const auto& a : arguments) line += " " + a;
            log.push_back(line);
            return c.startError;
        };
        ports.setLoginItem = [&](bool on) {
            log.push_back(on ? "login on" : "login off");
            return true;
        };
        ports.terminate = [&] { log.push_back("quit"); };
        EXPECT_EQ(TolvanUninstaller::isAvailable(c.bundle), c.bundle == bundle) << c.name;
        TolvanUninstaller::uninstall(c.keep, client, ports);
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(client.lastError(), c.error) << c.name;
        if (!c.error.empty()) {
            EXPECT_TRUE(client.lastErrorCameFromControl()) << c.name;
        }
    }
}

TEST(Uninstaller, TheScriptRunsDetachedInItsOwnSessionKnowingTheApplication)
{
    TempDir temp;
    const fs::path out = temp.path() / "seen.txt";
    const fs::path probe = temp.path() / "probe.sh";
    writeTextWithMode(probe, "#!/bin/sh\nps -o sid= -p $$ | tr -d ' ' > \"$1.sid\"\necho \"$TOLVAN_APP_PID $$\" > \"$1\"\n");
    ASSERT_EQ(TolvanUninstaller::startDetached({"/bin/sh", probe.string(), out.string()}), std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !readText(out).empty(); }, 5));
    std::istringstream seen(readText(out));
    pid_t appPid = 0, scriptPid = 0;
    seen >> appPid >> scriptPid;
    EXPECT_EQ(appPid, ::getpid());
    EXPECT_EQ(std::stoi(readText(fs::path(out.string() + ".sid"))), scriptPid) << "a session of its own";

    const auto error = TolvanUninstaller::startDetached({(temp.path() / "missing-shell").string()});
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}
