// The bootstrap against the real supervisor and the real service: a packaged
// copy in a temporary home installs its agent, finds it current, repairs
// it, and stops the service at a user quit.

#include "BootstrapFixture.hpp"

#include "PropertyLists/PropertyListSerialization.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/ProcessIdentity.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace tolvan_test {
namespace {

class ServiceBootstrapSupervisorTest : public ::testing::Test {
protected:
    ServiceBootstrapSupervisorTest() : scopedHome_(dir / "h")
    {
        fs::create_directories(dir / "h");
        bundle = dir / "Tolvan.app";
        makeBundle(bundle, "1.2.3", "5");
        fs::remove(bundle / "Contents/Resources/TolvanService");
        fs::copy_file(TOLVAN_TEST_SERVICE, bundle / "Contents/Resources/TolvanService");
        ::chmod((bundle / "Contents/Resources/TolvanService").c_str(), 0755);
        set("TOLVAN_LAUNCHD_SOCKET", (dir / "l" / "control.sock").string());
        set("TOLVAN_LAUNCHD_STATE", (dir / "state.json").string());
        set("TOLVAN_LAUNCHCTL", TOLVAN_TEST_LAUNCHCTL);
    }
    ~ServiceBootstrapSupervisorTest() override
    {
        tolvan::runProgram({"/bin/launchctl", "bootout", "gui/" + std::to_string(::getuid()) + "/com.quorvanetlabs.tolvan.service"}, {});
        if (auto process = supervisor()) signalIfStill(*process, SIGTERM);
        eventually([&] { return !supervisor(); }, 4.0);
        for (const auto& name : set_) ::unsetenv(name.c_str());
    }

    void set(const std::string& name, const std::string& value)
    {
        ::setenv(name.c_str(), value.c_str(), 1);
        set_.push_back(name);
    }

    // Not the test's child: known by the identity taken as it is found.
    std::optional<ProcessIdentity> supervisor() const
    {
        const auto socket = (dir / "l" / "control.sock").string();
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // A process that ends between the open and the read fails the
            // read (ESRCH), which the standard library throws for: not ours.
            std::string text;
            try {
                std::ifstream cmdline(entry.path() / "cmdline");
                text.assign(std::istreambuf_iterator<char>(cmdline), {});
            } catch (const std::ios_base::failure&) {
                continue;
            }
            if (text.find("tolvan-launchd") != std::string::npos && text.find(socket) != std::string::npos)
                return identityOf(static_cast<pid_t>(std::stoi(name)));
        }
        return std::nullopt;
    }

    tolvan::ServiceBootstrap bootstrap()
    {
        tolvan::BootstrapContext c;
        c.bundlePath = bundle;
        const TolvanHomeFolders folders(dir / "h");
        c.configFolder = folders.configuration;
        c.stateFolder = folders.state;
        c.runtimeFolder = folders.runtime;
        c.uid = ::getuid();
        c.applicationsFolder = dir / "Applications";
        auto ports = tolvan::ServiceBootstrap::livePorts(c, [] {});
        auto live = ports.run;
        ports.run = [this, live](const std::vector<std::string>& a) {
            calls.push_back(a);
            return live(a);
        };
        // This machine's user instance, if any, is not the test's.
        ports.systemdUserAvailable = [] { return false; };
        ports.log = [this](const std::string& line) { logs.push_back(line); };
        return tolvan::ServiceBootstrap(c, ports);
    }

    int launchctl(const std::string& verb)
    {
        return tolvan::runProgram({"/bin/launchctl", verb, "gui/" + std::to_string(::getuid()) + "/com.quorvanetlabs.tolvan.service"}, {});
    }

    long count(const std::string& verb) const
    {
        return std::count_if(calls.begin(), calls.end(), [&](const auto& c) { return c.size() > 1 && c[1] == verb; });
    }

    TempDir dir;
    fs::path bundle;
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> logs;

private:
    ScopedHome scopedHome_;
    std::vector<std::string> set_;
};

TEST_F(ServiceBootstrapSupervisorTest, InstallFindCurrentRepairAndStopAtAUserQuit)
{
    auto b = bootstrap();
    ASSERT_TRUE(b.ensureRunning(false)) << (logs.empty() ? "" : logs.back());
    EXPECT_TRUE(b.agentInstalled());
    EXPECT_EQ(launchctl("print"), 0);
    EXPECT_EQ(count("bootstrap"), 1);

    calls.clear();
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_TRUE(calls.empty()) << "the agent is current and the service answers";

    EXPECT_TRUE(b.ensureRunning(true));
    EXPECT_EQ(count("bootstrap"), 1) << "a repair reinstalls";

    calls.clear();
    b.stopForUserQuit();
    EXPECT_NE(launchctl("print"), 0) << "booted out";
    EXPECT_FALSE(fs::exists(b.agentPropertyListPath()));
    EXPECT_FALSE(fs::exists(b.controlSocket()));
    const std::vector<std::string> order = {"disable", "bootout", "print"};
    ASSERT_GE(calls.size(), 3u);
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(calls[i][1], order[i]);

    // Disabled until the next launch enables and bootstraps it again.
    EXPECT_EQ(launchctl("kickstart"), 113);
    EXPECT_TRUE(b.ensureRunning(false));
    EXPECT_EQ(launchctl("print"), 0);
}

} // namespace
} // namespace tolvan_test
