#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace ws = platform::desktop;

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

TEST(BundleIdentifier, IsTheFirstFactThatCanNameAnApplication)
{
    const ws::DesktopEntryLookup entries = [](const std::string& binary) -> std::optional<std::string> {
        if (binary == "radio") return "org.example.Radio";
        if (binary == "noisy") return "org.example.Noisy\x01";
        return std::nullopt;
    };
    const struct {
        const char* name;
        ws::ApplicationFacts facts;
        std::optional<std::string> expected;
    } cases[] = {
        {"its own id", {"org.example.Own", "org.flat.Pak", "/usr/bin/radio"}, "org.example.Own"},
        {"a line ending trimmed", {"org.example.Own\r\n", std::nullopt, "radio"}, "org.example.Own"},
        {"a sandbox id from CRLF lines", {std::nullopt, "org.flat.Pak\r", "radio"}, "org.flat.Pak"},
        {"an id of 255 bytes", {std::string(255, 'a'), std::nullopt, "player"}, std::string(255, 'a')},
        {"an entry with a control character", {std::nullopt, std::nullopt, "/usr/bin/noisy"}, "noisy"},
        {"a binary with a control character", {std::nullopt, std::nullopt, "/usr/bin/pla\x7fyer"}, std::nullopt},
        {"a binary of 256 bytes", {"\n", std::nullopt, std::string(256, 'b')}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ws::bundleIdentifier(c.facts, entries), c.expected) << c.name;
}

// An application id that is stated but cannot be stored names the program
// by its binary and its sandbox or desktop entry: programs that both state
// such ids, or run one interpreter, stay apart, and none takes the name of
// an application that states nothing (one the user may control already).
TEST(BundleIdentifier, OfARefusedIdKeepsProgramsApartAndJoinsNoOther)
{
    const ws::DesktopEntryLookup entries = [](const std::string& binary) -> std::optional<std::string> {
        if (binary == "radio") return "org.example.Radio";
        if (binary == "noisy") return "org.example.Noisy\x01";
        if (binary == "tool") return "tool";
        return std::nullopt;
    };
    const std::string huge(1u << 20, 'x');
    const struct {
        const char* name;
        ws::ApplicationFacts facts;
        std::optional<std::string> expected;
    } cases[] = {
        {"an id of a megabyte", {huge, std::nullopt, "/usr/bin/radio"}, "radio/org.example.Radio"},
        {"an id of 256 bytes", {std::string(256, 'a'), std::nullopt, "player"}, "player/"},
        {"an id with a control character", {"org.example.\x1b[2J", "org.flat.\tPak", "player"}, "player/"},
        {"one interpreter in one sandbox", {huge, "org.flat.One", "/usr/bin/python3"}, "python3/org.flat.One"},
        {"the same interpreter in another", {"\x07", "org.flat.Two", "python3"}, "python3/org.flat.Two"},
        {"a sandbox before the entry", {huge, "org.flat.Pak", "/usr/bin/radio"}, "radio/org.flat.Pak"},
        {"an entry that is not reverse-DNS", {huge, std::nullopt, "tool"}, "tool/tool"},
        {"an entry with a control character", {huge, std::nullopt, "/usr/bin/noisy"}, "noisy/"},
        {"a sandbox but no usable binary", {huge, "org.flat.Pak", std::string(256, 'b')}, "/org.flat.Pak"},
        {"a line ending only", {"\r\n", std::nullopt, "player"}, "player/"},
        {"nothing else known", {huge, std::nullopt, std::nullopt}, std::nullopt},
        {"too long together", {huge, std::string(200, 's'), std::string(100, 'b')}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto id = ws::bundleIdentifier(c.facts, entries);
        EXPECT_EQ(id, c.expected) << c.name;
        // Never the application the same program is when it states nothing.
        auto stating = c.facts;
        stating.applicationID.reset();
        if (id) {
            EXPECT_NE(id, ws::bundleIdentifier(stating, entries)) << c.name;
        }
    }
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
        {"[Application]\r\nname=org.flat.Pak\r\nruntime=x\r\n", "org.flat.Pak"},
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
    // A sandbox description that is a pipe or a device is not read.
    std::filesystem::create_symlink("/usr/bin/radio", process(15) / "exe");
    ASSERT_EQ(::mkfifo((process(15) / "root/.flatpak-info").c_str(), 0600), 0);
    std::filesystem::create_symlink("/usr/bin/radio", process(16) / "exe");
    std::filesystem::create_symlink("/dev/zero", process(16) / "root/.flatpak-info");
    for (const int pid : {15, 16})
        EXPECT_EQ(ws::processFacts(pid, table.path()), (ws::ApplicationFacts{std::nullopt, std::nullopt, "/usr/bin/radio"}))
            << pid;
    EXPECT_EQ(ws::processFacts(0, table.path()), std::nullopt);
    EXPECT_EQ(ws::processFacts(-1, table.path()), std::nullopt);
}

TEST(ProcessFacts, OfThisProcessNameItsBinary)
{
    const auto facts = ws::processFacts(::getpid());
    ASSERT_TRUE(facts);
    EXPECT_EQ(ws::bundleIdentifier(*facts, {}), "DesktopTests");
}

} // namespace
