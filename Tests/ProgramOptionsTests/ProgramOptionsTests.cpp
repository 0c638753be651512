// Each installed program and each development tool run as a user would run
// it, in a home of its own: --help prints its usage and --version its
// version, on standard output, with exit code 0; an option it does not know
// prints the usage on standard error with exit code 2. None of them starts
// anything, makes a folder or connects to the service, the supervisor or the
// simulated audio host, each of which has a socket listening (the service
// used to start in full for --help, the supervisor's front end started the
// supervisor, and the service's ping connected).

#include "Support/ProgramOptions.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Liveness only: a program that answers ends at once.
constexpr double programLiveness = 15.0;

struct Program {
    const char* name;
    const char* path;
    friend void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }
};
const Program programs[] = {
#include "InstalledPrograms.inc"
};
const Program developmentTools[] = {
#include "DevelopmentTools.inc"
};

struct Ask {
    const char* argument;
    int exitCode;
    bool usageOnOutput; // else on standard error
    friend void PrintTo(const Ask& ask, std::ostream* out) { *out << ask.argument; }
};
const Ask asks[] = {
    {"--help", 0, true},
    {"--version", 0, true},
    {"--no-such-option", kelmar::ProgramOptions::unknownOptionExit, false},
};

std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything under `folder`, as paths relative to it.
std::vector<std::string> contents(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        found.push_back(std::filesystem::relative(entry.path(), folder).string());
    return found;
}

// A socket a program could connect to, listening; whether anyone connected.
class Listener {
public:
    explicit Listener(const std::filesystem::path& path)
    {
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = fd_ >= 0 && path.string().size() < sizeof address.sun_path
            && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 8) == 0;
    }
    ~Listener()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool listening() const { return listening_; }
    // A connection made and closed since still waits in the backlog.
    bool connected() const
    {
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) return false;
        ::close(accepted);
        return true;
    }

private:
    int fd_ = -1;
    bool listening_ = false;
};

class ProgramOptions : public ::testing::TestWithParam<std::tuple<Program, Ask>> {};

TEST_P(ProgramOptions, AnswerWithoutStartingAnythingOrMakingAFolder)
{
    const auto& [program, ask] = GetParam();
    TempDir root;
    const auto home = root / "home";
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    const Listener service(home / "run" / "tolvan" / "control.sock");
    const Listener supervisor(home / "run" / "tolvan-launchd" / "control.sock");
    const Listener audioHost(root / "audio-host.sock");
    ASSERT_TRUE(service.listening() && supervisor.listening() && audioHost.listening()) << std::strerror(errno);
    // The test's own home, display, buses and Tolvan variables are left out.
    std::vector<std::string> variables = homeVariables(home);
    variables.push_back("TOLVAN_AUDIO_HOST_SOCKET=" + (root / "audio-host.sock").string());
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (isChosenByTheTest(variable) || variable.rfind("DISPLAY=", 0) == 0
            || variable.rfind("WAYLAND_DISPLAY=", 0) == 0 || variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
            continue;
        variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string name = program.path, argument = ask.argument;
    char* argv[] = {name.data(), argument.data(), nullptr};
    const auto output = root / "stdout", errors = root / "stderr";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Run from a folder of its own, which must stay empty too.
    const auto workingFolder = root / "working";
    std::filesystem::create_directories(workingFolder);
    ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.path, &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << program.path;
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, programLiveness);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << program.name << " " << ask.argument << " did not end: it started";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), ask.exitCode);

    const std::string out = readText(output), err = readText(errors);
    const std::string usage = "usage: " + std::string(program.name) + " ";
    if (std::string(ask.argument) == kelmar::ProgramOptions::versionOption) {
        EXPECT_EQ(out, std::string(program.name) + " " + kelmar::ProgramOptions::version() + "\n");
        EXPECT_EQ(err, "");
    } else if (ask.usageOnOutput) {
        EXPECT_EQ(out.rfind(usage, 0), 0u) << out;
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(usage), std::string::npos) << err;
    }
    auto made = contents(home);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"run", "run/tolvan", "run/tolvan-launchd", "run/tolvan-launchd/control.sock",
                                              "run/tolvan/control.sock"}))
        << "it made folders or files";
    EXPECT_TRUE(contents(workingFolder).empty()) << "it made folders or files where it ran";
    EXPECT_FALSE(service.connected()) << "it connected to the service";
    EXPECT_FALSE(supervisor.connected()) << "it connected to the supervisor";
    EXPECT_FALSE(audioHost.connected()) << "it connected to the simulated audio host";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Program, Ask>>& info)
{
    std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).argument;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryInstalledProgram, ProgramOptions,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(asks)), caseName);

// What the run script, the pictures' script and a developer start by hand.
INSTANTIATE_TEST_SUITE_P(EveryDevelopmentTool, ProgramOptions,
    ::testing::Combine(::testing::ValuesIn(developmentTools), ::testing::ValuesIn(asks)), caseName);

} // namespace
