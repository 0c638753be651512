// Whether the user's systemd instance runs the service is asked of
// `systemctl --user` once per instance, not at every question: the setup
// assistant asks whether the service agent is installed about once a second.

#include "BootstrapFixture.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tolvan_test {
namespace {

TEST(SystemdUserInstance, IsAskedOnceEachTimeItStartsNotAtEveryQuestion)
{
    TempDir dir;
    const fs::path asked = dir / "asked", answer = dir / "answer";
    // A stand-in `systemctl` first in the search path: it notes each call and
    // answers the status the test leaves in `answer`.
    writeFile(dir / "bin/systemctl",
        "#!/bin/sh\necho \"$*\" >> '" + asked.string() + "'\nexit \"$(cat '" + answer.string() + "')\"\n", 0755);
    writeFile(answer, "0");
    const char* path = std::getenv("PATH");
    const ScopedEnvironment session({"PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"),
        "XDG_RUNTIME_DIR=" + (dir / "run").string()});
    const auto calls = [&] {
        std::ifstream in(asked);
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n');
    };
    tolvan::BootstrapContext context;
    context.bundlePath = dir / "Tolvan.app";
    context.systemdUnitFolder = dir / "units";

    for (int second = 0; second < 5; ++second) {
        EXPECT_TRUE(tolvan::ServiceBootstrap::livePorts(context, {}).systemdUserAvailable());
        tolvan::ServiceBootstrap::live(context, {}).agentInstalled();
    }
    EXPECT_EQ(calls(), 1);

    // The instance starts (anew): its socket is made, and asked once more.
    writeFile(answer, "1");
    writeFile(dir / "run/systemd/private", "");
    for (int second = 0; second < 5; ++second)
        EXPECT_FALSE(tolvan::ServiceBootstrap::livePorts(context, {}).systemdUserAvailable());
    EXPECT_EQ(calls(), 2);
}

} // namespace
} // namespace tolvan_test
