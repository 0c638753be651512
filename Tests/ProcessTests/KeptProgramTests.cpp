// A program kept open starts as it was when kept, also once a package
// upgrade has replaced its file the way dpkg does (the new file written
// beside it, then renamed over it), and says that it was replaced.

#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/KeptProgram.hpp"
#include "Platform/Process/ProcessName.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>

namespace platform::process {
namespace {

// Generous: only for liveness, never for speed.
constexpr double keptLiveness = 10.0;

void writeProgram(const std::filesystem::path& path, const std::string& text)
{
    writeText(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Replaces the file at `path` as a package upgrade does.
void upgrade(const std::filesystem::path& path, const std::string& text)
{
    const auto beside = path.string() + ".dpkg-new";
    writeProgram(beside, text);
    std::filesystem::rename(beside, path);
}

// What the program (a script, read by its interpreter through the kept
// descriptor) writes when started with one argument.
std::string outputOf(const std::filesystem::path& program)
{
    std::mutex mutex;
    std::string text;
    bool ended = false;
    ChildProcess child(program, {"argument"});
    child.setReadabilityHandler([&](std::span<const std::uint8_t> chunk) {
        std::lock_guard guard(mutex);
        text.append(chunk.begin(), chunk.end());
        ended = ended || chunk.empty();
    });
    child.launch();
    eventually([&] {
        std::lock_guard guard(mutex);
        return ended;
    }, keptLiveness);
    child.waitForExit(keptLiveness);
    child.setReadabilityHandler(nullptr);
    std::lock_guard guard(mutex);
    return text;
}

TEST(KeptProgram, StartsAsItWasKeptAfterAnUpgradeReplacedItsFile)
{
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    const auto path = dir / "worker";
    writeProgram(path, "#!/bin/sh\necho \"kept $1\"\n");
    const KeptProgram kept(path);
    EXPECT_EQ(kept.path(), path);
    EXPECT_FALSE(kept.replaced());
    EXPECT_EQ(outputOf(kept.launchPath()), "kept argument\n");

    upgrade(path, "#!/bin/sh\necho \"new $1\"\n");
    EXPECT_TRUE(kept.replaced());
    EXPECT_EQ(outputOf(kept.launchPath()), "kept argument\n") << "started from the file an upgrade replaced";
    EXPECT_EQ(outputOf(path), "new argument\n");

    std::filesystem::remove(path);
    EXPECT_TRUE(kept.replaced()) << "gone is replaced too";
    EXPECT_EQ(outputOf(kept.launchPath()), "kept argument\n");
}

TEST(KeptProgram, ThatCannotBeOpenedIsAnError)
{
    TempDir dir;
    EXPECT_THROW(KeptProgram(dir / "missing"), ProcessError);
}

// A running program whose file an upgrade replaced says so; one whose file
// is still its own does not.
TEST(ProcessName, ARunningProgramWhoseFileWasReplacedIsKnown)
{
    TempDir dir;
    const auto path = dir / "sleeper";
    std::filesystem::copy_file("/bin/sleep", path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    ChildProcess sleeper(path, {"30"});
    sleeper.launch();
    // Once the child runs the program (not yet the copy it was forked from).
    ASSERT_TRUE(eventually([&] { return programOf(sleeper.processIdentifier()) == path.string(); }, keptLiveness));
    EXPECT_FALSE(programReplaced(sleeper.processIdentifier()));
    upgrade(path, "#!/bin/sh\n");
    EXPECT_TRUE(programReplaced(sleeper.processIdentifier()));
    EXPECT_EQ(programOf(sleeper.processIdentifier()), path.string()) << "still known by its path";
    sleeper.signal(SIGKILL);
    EXPECT_TRUE(sleeper.waitForExit(keptLiveness));
}

} // namespace
} // namespace platform::process
