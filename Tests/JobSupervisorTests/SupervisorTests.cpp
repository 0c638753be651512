// The supervisor as a real process: started on demand by the client, running
// a throw-away job (a shell script writing to its log) through every command.

#include "PropertyLists/PropertyListSerialization.hpp"
#include "Simulated/JobSupervisor/JobTable.hpp"
#include "Simulated/JobSupervisor/LaunchctlClient.hpp"
#include "Simulated/JobSupervisor/Supervisor.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/ProcessIdentity.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace simulated::jobsupervisor {
namespace {

using kelmar::PropertyListDictionary;
using kelmar::PropertyListValue;

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int lineCount(const std::filesystem::path& path)
{
    const auto text = contents(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        domain = "gui/" + std::to_string(::getuid());
        target = domain + "/com.example.throwaway";
        socket = dir / "run" / "control.sock";
        ::setenv("TOLVAN_LAUNCHD_STATE", (dir / "state" / "disabled.json").c_str(), 1);
        script = dir / "job.sh";
        std::ofstream(script) << "#!/bin/sh\necho \"run $GREETING\"\n" << body << "\n";
        ::chmod(script.c_str(), 0755);
    }
    void TearDown() override
    {
        // The supervisor stops its jobs on SIGTERM and removes its socket.
        client().send({"bootout", target});
        if (auto supervisor = supervisorProcess()) signalIfStill(*supervisor, SIGTERM);
        eventually([&] { return !std::filesystem::exists(socket); });
        ::unsetenv("TOLVAN_LAUNCHD_STATE");
    }

    // Not the test's child: known by the identity taken as it is found.
    std::optional<ProcessIdentity> supervisorProcess()
    {
        // The supervisor of this test is the one started with its socket.
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string text;
            try {
                std::ifstream cmdline(entry.path() / "cmdline");
                text.assign(std::istreambuf_iterator<char>(cmdline), {});
            } catch (const std::ios_base::failure&) {
                continue; // it ended while it was read (ESRCH): not a running supervisor
            }
            if (text.find("tolvan-launchd") != std::string::npos && text.find(socket.string()) != std::string::npos)
                return identityOf(static_cast<pid_t>(std::stoi(name)));
        }
        return std::nullopt;
    }

    LaunchctlClient client() { return LaunchctlClient(socket, std::filesystem::path(TOLVAN_LAUNCHD_PROGRAM)); }

    std::filesystem::path writeAgent(bool keepAlive, double throttle)
    {
        PropertyListDictionary d;
        d["Label"] = "com.example.throwaway";
        d["ProgramArguments"] = PropertyListValue::Array{script.string()};
        d["RunAtLoad"] = true;
        d["KeepAlive"] = keepAlive;
        d["ThrottleInterval"] = throttle;
        d["StandardOutPath"] = (dir / "logs" / "job.log").string();
        d["StandardErrorPath"] = (dir / "logs" / "job.log").string();
        d["EnvironmentVariables"] = PropertyListDictionary{{"GREETING", "hello"}};
        const auto path = dir / "agent.plist";
        std::ofstream(path) << kelmar::PropertyListSerialization::writeXML(d);
        return path;
    }

    std::string body = "exec sleep 30";
    TempDir dir;
    std::string domain, target;
    std::filesystem::path socket, script;
};

TEST_F(SupervisorTest, BootstrapPrintBootoutDisableEnableAndKickstart)
{
    const auto plist = writeAgent(false, 5);
    auto launchctl = client();
    EXPECT_EQ(launchctl.send({"print", target}).status, kNotLoaded) << "started on demand, nothing loaded";
    struct stat info {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(launchctl.send({"bootstrap", domain, plist.string()}).status, 0);
    const auto log = dir / "logs" / "job.log";
    EXPECT_TRUE(eventually([&] { return contents(log) == "run hello\n"; })) << contents(log);
    const auto printed = launchctl.send({"print", target});
    EXPECT_EQ(printed.status, 0);
    EXPECT_NE(printed.output.find("state = running"), std::string::npos) << printed.output;

    EXPECT_EQ(launchctl.send({"bootout", target}).status, 0);
    EXPECT_TRUE(eventually([&] { return launchctl.send({"print", target}).status == kNotLoaded; }));

    EXPECT_EQ(launchctl.send({"disable", target}).status, 0);
    EXPECT_EQ(launchctl.send({"bootstrap", domain, plist.string()}).status, kDisabled);
    EXPECT_EQ(launchctl.send({"enable", target}).status, 0);
    EXPECT_EQ(launchctl.send({"bootstrap", domain, plist.string()}).status, 0);
    EXPECT_TRUE(eventually([&] { return lineCount(log) == 2; }));
    const auto kicked = launchctl.send({"kickstart", "-k", "-p", target});
    EXPECT_EQ(kicked.status, 0);
    EXPECT_TRUE(eventually([&] { return lineCount(log) == 3; })) << "killed and started again";
}

TEST_F(SupervisorTest, DisabledLabelsSurviveARestartOfTheSupervisor)
{
    auto launchctl = client();
    ASSERT_EQ(launchctl.send({"disable", target}).status, 0);
    ASSERT_TRUE(supervisorProcess());
    signalIfStill(*supervisorProcess(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return !supervisorProcess(); }));
    EXPECT_EQ(launchctl.send({"bootstrap", domain, writeAgent(false, 5).string()}).status, kDisabled);
    launchctl.send({"enable", target});
}

TEST_F(SupervisorTest, LeavesOnceItHasNothingToSupervise)
{
    auto launchctl = client();
    ASSERT_EQ(launchctl.send({"bootstrap", domain, writeAgent(false, 5).string()}).status, 0);
    ASSERT_TRUE(supervisorProcess());
    // The time itself is what is tested: a supervisor with a running job is
    // still there a second past the idle time after which one without a job
    // leaves. Its staying is no event to wait for.
    const double idleExit = SupervisorOptions{}.idleExitSeconds;
    std::this_thread::sleep_for(std::chrono::duration<double>(idleExit + 1.0));
    ASSERT_TRUE(supervisorProcess()) << "a running job keeps it";
    ASSERT_EQ(launchctl.send({"bootout", target}).status, 0);
    EXPECT_TRUE(eventually([&] { return !supervisorProcess(); }, 12)) << "the last job gone, so is the supervisor";
    EXPECT_FALSE(std::filesystem::exists(socket));
}

class ThrottledSupervisorTest : public SupervisorTest {
protected:
    ThrottledSupervisorTest() { body = "exit 3"; }
};

TEST_F(ThrottledSupervisorTest, KeepAliveRestartsAnExitingJobAtTheThrottleInterval)
{
    auto launchctl = client();
    ASSERT_EQ(launchctl.send({"bootstrap", domain, writeAgent(true, 1).string()}).status, 0);
    const auto log = dir / "logs" / "job.log";
    ASSERT_TRUE(eventually([&] { return lineCount(log) >= 2; }));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return lineCount(log) >= 3; }));
    EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500))
        << "a restart waits for the throttle interval";
    EXPECT_NE(launchctl.send({"print", target}).output.find("last exit code = 3"), std::string::npos);
}

} // namespace
} // namespace simulated::jobsupervisor
