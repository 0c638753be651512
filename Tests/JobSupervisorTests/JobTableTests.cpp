#include "Simulated/JobSupervisor/Commands.hpp"
#include "Simulated/JobSupervisor/JobDefinition.hpp"
#include "Simulated/JobSupervisor/JobTable.hpp"
#include "Simulated/JobSupervisor/LaunchdError.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace simulated::jobsupervisor {
namespace {

using kelmar::PropertyListDictionary;
using kelmar::PropertyListValue;

class FakeSpawner : public Spawner {
public:
    std::optional<pid_t> spawn(const JobDefinition& job) override
    {
        spawned.push_back(job.label);
        if (failing) return std::nullopt;
        return nextPID++;
    }
    void signal(pid_t pid, int number) override { signals.emplace_back(pid, number); }

    bool failing = false;
    pid_t nextPID = 100;
    std::vector<std::string> spawned;
    std::vector<std::pair<pid_t, int>> signals;
};

JobDefinition job(bool keepAlive = true, double throttle = 5)
{
    JobDefinition j;
    j.label = "com.example.job";
    j.programArguments = {"/bin/true"};
    j.runAtLoad = true;
    j.keepAlive = keepAlive;
    j.throttleInterval = throttle;
    return j;
}

int exited(int code) { return code << 8; }

TEST(JobDefinition, ReadsEveryKeyOfAnAgent)
{
    PropertyListDictionary d;
    d["Label"] = "com.example.agent";
    d["ProgramArguments"] = PropertyListValue::Array{"/usr/bin/agent", "--flag"};
    d["RunAtLoad"] = true;
    d["KeepAlive"] = true;
    d["ProcessType"] = "Interactive";
    d["ThrottleInterval"] = 5;
    d["StandardOutPath"] = "/tmp/out.log";
    d["StandardErrorPath"] = "/tmp/err.log";
    d["EnvironmentVariables"] = PropertyListDictionary{{"TOLVAN_APP_VERSION", "1.2.3"}};
    const auto j = JobDefinition::fromPropertyList(d);
    EXPECT_EQ(j.label, "com.example.agent");
    EXPECT_EQ(j.programArguments, (std::vector<std::string>{"/usr/bin/agent", "--flag"}));
    EXPECT_TRUE(j.runAtLoad);
    EXPECT_TRUE(j.keepAlive);
    EXPECT_EQ(j.throttleInterval, 5);
    EXPECT_EQ(j.processType, "Interactive");
    EXPECT_EQ(j.standardOutPath, "/tmp/out.log");
    EXPECT_EQ(j.standardErrorPath, "/tmp/err.log");
    EXPECT_EQ(j.environmentVariables.at("TOLVAN_APP_VERSION"), "1.2.3");
}

TEST(JobDefinition, RefusesUnusableDescriptions)
{
    const auto base = [] {
        PropertyListDictionary d;
        d["Label"] = "l";
        d["ProgramArguments"] = PropertyListValue::Array{"/bin/true"};
        return d;
    };
    std::vector<std::pair<const char*, PropertyListValue>> cases;
    cases.emplace_back("not a dictionary", PropertyListValue::Array{});
    { auto d = base(); d.erase("Label"); cases.emplace_back("no label", d); }
    { auto d = base(); d["ProgramArguments"] = "/bin/true"; cases.emplace_back("arguments not a list", d); }
    { auto d = base(); d["ProgramArguments"] = PropertyListValue::Array{}; cases.emplace_back("no program", d); }
    { auto d = base(); d["ProgramArguments"] = PropertyListValue::Array{"true"}; cases.emplace_back("relative program", d); }
    { auto d = base(); d["ProgramArguments"] = PropertyListValue::Array{"/bin/true", 3}; cases.emplace_back("argument not text", d); }
    { auto d = base(); d["KeepAlive"] = "yes"; cases.emplace_back("keep-alive not Boolean", d); }
    { auto d = base(); d["ThrottleInterval"] = -1; cases.emplace_back("negative throttle", d); }
    { auto d = base(); d["EnvironmentVariables"] = PropertyListDictionary{{"A", 1}}; cases.emplace_back("env value", d); }
    { auto d = base(); d["EnvironmentVariables"] = PropertyListDictionary{{"A=B", "c"}}; cases.emplace_back("env name", d); }
    for (const auto& [name, plist] : cases) EXPECT_THROW(JobDefinition::fromPropertyList(plist), LaunchdError) << name;
}

TEST(JobTable, RunAtLoadStartsAndKeepAliveRespawnsNoSoonerThanTheThrottle)
{
    FakeSpawner spawner;
    JobTable table(spawner, {});
    ASSERT_EQ(table.bootstrap(job(), 0).status, 0);
    ASSERT_EQ(spawner.spawned.size(), 1u);
    EXPECT_EQ(table.pid("com.example.job"), 100);

    table.processExited(100, exited(1), 1.0);
    EXPECT_FALSE(table.pid("com.example.job"));
    ASSERT_TRUE(table.nextDeadline());
    EXPECT_DOUBLE_EQ(*table.nextDeadline(), 5.0);
    table.tick(4.9);
    EXPECT_EQ(spawner.spawned.size(), 1u);
    table.tick(5.0);
    EXPECT_EQ(spawner.spawned.size(), 2u);
    EXPECT_EQ(table.pid("com.example.job"), 101);

    // A job that ran longer than the throttle interval is started at once.
    table.processExited(101, exited(0), 20.0);
    table.tick(20.0);
    EXPECT_EQ(spawner.spawned.size(), 3u);
}

TEST(JobTable, AJobThatIsNotKeptAliveStaysLoadedAfterItsExit)
{
    FakeSpawner spawner;
    JobTable table(spawner, {});
    table.bootstrap(job(false), 0);
    table.processExited(100, exited(0), 1);
    EXPECT_TRUE(table.isLoaded("com.example.job"));
    EXPECT_FALSE(table.nextDeadline());
    EXPECT_EQ(table.print("com.example.job", "gui/1/com.example.job").status, 0);
    // kickstart starts a loaded job that is not running.
    EXPECT_EQ(table.kickstart("com.example.job", false, 2).status, 0);
    EXPECT_EQ(spawner.spawned.size(), 2u);
}

TEST(JobTable, BootoutTermsThenKillsAndKeepsTheJobListedUntilItsProcessHasGone)
{
    FakeSpawner spawner;
    JobTable table(spawner, {});
    table.bootstrap(job(), 0);
    EXPECT_EQ(table.bootout("com.example.job", 10).status, 0);
    EXPECT_EQ(spawner.signals, (std::vector<std::pair<pid_t, int>>{{100, SIGTERM}}));
    EXPECT_EQ(table.print("com.example.job", "t").status, 0);
    table.tick(14.9);
    EXPECT_EQ(spawner.signals.size(), 1u);
    table.tick(15.0);
    EXPECT_EQ(spawner.signals.back(), (std::pair<pid_t, int>{100, SIGKILL}));
    table.processExited(100, SIGKILL, 15.1);
    EXPECT_EQ(table.print("com.example.job", "t").status, kNotLoaded);
    EXPECT_EQ(spawner.spawned.size(), 1u) << "a booted-out job is not kept alive";
    EXPECT_EQ(table.bootout("com.example.job", 16).status, kNotLoaded);
}

TEST(JobTable, DisabledLabelsRefuseBootstrapAndRespawnAndArePersisted)
{
    FakeSpawner spawner;
    std::set<std::string> persisted;
    JobTable table(spawner, {}, [&](const std::set<std::string>& s) { persisted = s; });
    table.bootstrap(job(), 0);
    table.disable("com.example.job");
    EXPECT_EQ(persisted, std::set<std::string>{"com.example.job"});
    table.processExited(100, exited(0), 30);
    table.tick(60);
    EXPECT_EQ(spawner.spawned.size(), 1u) << "disabled: not started again";
    EXPECT_EQ(table.kickstart("com.example.job", false, 61).status, kDisabled);
    table.bootout("com.example.job", 62);
    EXPECT_EQ(table.bootstrap(job(), 63).status, kDisabled);
    table.enable("com.example.job");
    EXPECT_TRUE(persisted.empty());
    EXPECT_EQ(table.bootstrap(job(), 64).status, 0);
    EXPECT_EQ(table.bootstrap(job(), 64).status, kAlreadyLoaded);

    JobTable restarted(spawner, {"x"});
    EXPECT_TRUE(restarted.isDisabled("x"));
}

TEST(JobTable, AProgramThatCannotStartIsRetriedAfterTheThrottle)
{
    FakeSpawner spawner;
    spawner.failing = true;
    JobTable table(spawner, {});
    EXPECT_EQ(table.bootstrap(job(), 0).status, 0);
    EXPECT_NE(table.print("com.example.job", "t").output.find("last exit code = 78"), std::string::npos);
    table.tick(5);
    EXPECT_EQ(spawner.spawned.size(), 2u);
}

TEST(JobTable, KickstartWithKillRestartsOnceTheOldProcessHasGone)
{
    FakeSpawner spawner;
    JobTable table(spawner, {});
    table.bootstrap(job(), 0);
    EXPECT_EQ(table.kickstart("com.example.job", false, 1).status, 0);
    EXPECT_EQ(spawner.spawned.size(), 1u) << "a running job is left alone without -k";
    table.kickstart("com.example.job", true, 1);
    EXPECT_EQ(spawner.signals.back(), (std::pair<pid_t, int>{100, SIGKILL}));
    table.processExited(100, SIGKILL, 1.01);
    EXPECT_EQ(spawner.spawned.size(), 2u);
}

TEST(Commands, AcceptOnlyThisUsersDomainAndTheLaunchctlGrammar)
{
    FakeSpawner spawner;
    JobTable table(spawner, {});
    table.bootstrap(job(), 0);
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"print", "gui/501/com.example.job"}, 0},
        {{"print", "user/501/com.example.job"}, 0},
        {{"print", "gui/502/com.example.job"}, kNotLoaded},
        {{"print", "gui/501/other"}, kNotLoaded},
        {{"print", "gui/501"}, 0},
        {{"print"}, kUsage},
        {{"kickstart", "-k"}, kUsage},
        {{"kickstart", "-x", "gui/501/com.example.job"}, kUsage},
        {{"kickstart", "gui/501/com.example.job"}, 0},
        {{"bootstrap", "gui/502", "/nonexistent.plist"}, kNotLoaded},
        {{"bootstrap", "gui/501", "/nonexistent.plist"}, kInputOutputError},
        {{"enable", "gui/501"}, kNotLoaded},
        {{"frobnicate"}, kUsage},
        {{}, kUsage},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments) joined += a + " ";
        EXPECT_EQ(performCommand(table, c.arguments, 501, 1).status, c.status) << joined;
    }
}

} // namespace
} // namespace simulated::jobsupervisor
