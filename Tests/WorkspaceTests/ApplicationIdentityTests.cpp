#include "Platform/Workspace/ApplicationIdentity.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ws = platform::workspace;

namespace {

TEST(DesktopEntryLookup, FindsTheEntryWhoseExecRunsTheBinary)
{
    TempDir folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
    };
    write("org.example.Radio.desktop", "[Desktop Entry]\nName=Radio\nExec=env LANG=C /usr/bin/radio --play %U\n");
    write("other.desktop", "[Desktop Action x]\nExec=radio\n[Desktop Entry]\nExec=other\n");
    write("broken.desktop", "Exec=\n");
    const auto lookup = ws::desktopEntryLookup({folder.path(), folder / "missing"});
    EXPECT_EQ(lookup("radio"), "org.example.Radio");
    EXPECT_EQ(lookup("other"), "other");
    EXPECT_EQ(lookup("absent"), std::nullopt);
}

TEST(FlatpakApplicationID, ReadsTheApplicationGroupsName)
{
    const struct {
        const char* description;
        std::optional<std::string> expected;
    } cases[] = {
        {"[Application]\nname=org.flat.Pak\nruntime=x\n", "org.flat.Pak"},
        {"[Instance]\nname=other\n[Application]\nruntime=x\nname=org.flat.Pak\n", "org.flat.Pak"},
        {"[Runtime]\nname=org.flat.Runtime\n", std::nullopt},
        {"[Application]\nname=\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ws::flatpakApplicationID(c.description), c.expected) << c.description;
}

// A process table of the test's own: one folder per process.
class ProcessTable : public ::testing::Test {
protected:
    std::filesystem::path process(int pid)
    {
        const auto folder = table / std::to_string(pid);
        std::filesystem::create_directories(folder / "root");
        return folder;
    }
    TempDir table;
};

TEST_F(ProcessTable, ProcessFactsComeFromTheExecutableTheSandboxAndTheCommandName)
{
    std::filesystem::create_symlink("/usr/bin/radio", process(10) / "exe");
    std::filesystem::create_symlink("/usr/lib/player (deleted)", process(11) / "exe");
    std::ofstream(process(12) / "comm") << "daemon\n";
    std::filesystem::create_symlink("/app/bin/pak", process(13) / "exe");
    std::ofstream(process(13) / "root/.flatpak-info") << "[Application]\nname=org.flat.Pak\n";

    EXPECT_EQ(ws::processFacts(10, table.path()), (ws::ApplicationFacts{std::nullopt, std::nullopt, "/usr/bin/radio"}));
    EXPECT_EQ(ws::processFacts(11, table.path()), (ws::ApplicationFacts{std::nullopt, std::nullopt, "/usr/lib/player"}));
    EXPECT_EQ(ws::processFacts(12, table.path()), (ws::ApplicationFacts{std::nullopt, std::nullopt, "daemon"}));
    EXPECT_EQ(ws::processFacts(13, table.path()), (ws::ApplicationFacts{std::nullopt, "org.flat.Pak", "/app/bin/pak"}));
    EXPECT_EQ(ws::processFacts(14, table.path()), std::nullopt);
    EXPECT_EQ(ws::processFacts(0, table.path()), std::nullopt);
    EXPECT_EQ(ws::processFacts(-1, table.path()), std::nullopt);
}

TEST(ProcessFacts, OfThisProcessNameItsBinary)
{
    const auto facts = ws::processFacts(::getpid());
    ASSERT_TRUE(facts);
    EXPECT_EQ(ws::bundleIdentifier(*facts, {}), "WorkspaceTests");
}

} // namespace
