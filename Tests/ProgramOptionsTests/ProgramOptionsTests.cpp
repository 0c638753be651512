// Each installed program run as a user would run it, in a home of its own:
// --help prints its usage and --version its version, on standard output,
// with exit code 0; an option it does not know prints the usage on standard
// error with exit code 2. None of them starts anything or makes a folder
// (the service used to start in full for --help, and the supervisor's front
// end started the supervisor).

#include "Support/ProgramOptions.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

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

class ProgramOptions : public ::testing::TestWithParam<std::tuple<Program, Ask>> {};

TEST_P(ProgramOptions, AnswerWithoutStartingAnythingOrMakingAFolder)
{
    const auto& [program, ask] = GetParam();
    TempDir root;
    const auto home = root / "home";
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // The test's own home, display, buses and Tolvan variables are left out.
    std::vector<std::string> variables = homeVariables(home);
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
    EXPECT_EQ(contents(home), std::vector<std::string>{"run"}) << "it made folders or files";
}

INSTANTIATE_TEST_SUITE_P(EveryInstalledProgram, ProgramOptions,
    ::testing::Combine(::testing::ValuesIn(programs), ::testing::ValuesIn(asks)),
    [](const auto& info) {
        std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).argument;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

} // namespace
