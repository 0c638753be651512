#include "Platform/Autostart/AppService.hpp"

#include "Platform/Desktop/DesktopEntry.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sm = platform::autostart;

namespace {

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

class AppServiceTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path autostart = dir / "config/autostart";
    sm::AppService service{dir / "Applications/Tolvan.app", "com.quorvanetlabs.tolvan", "Tolvan", autostart};
};

} // namespace

TEST_F(AppServiceTest, RegisterWritesAnEntryThatRunsTheBundleProgramAndUnregisterRemovesIt)
{
    EXPECT_EQ(service.status(), sm::Status::notRegistered);
    service.registerService();
    EXPECT_EQ(service.entryPath(), autostart / "com.quorvanetlabs.tolvan.desktop");
    const std::string text = readAll(service.entryPath());
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + (dir / "Applications/Tolvan.app/Contents/MacOS/Tolvan").string() + "\"\n"),
              std::string::npos);
    EXPECT_EQ(service.status(), sm::Status::enabled);

    service.registerService(); // again: still one entry, still enabled
    EXPECT_EQ(service.status(), sm::Status::enabled);

    service.unregisterService();
    EXPECT_FALSE(std::filesystem::exists(service.entryPath()));
    EXPECT_EQ(service.status(), sm::Status::notRegistered);
    EXPECT_NO_THROW(service.unregisterService()); // nothing registered: nothing to remove
}

TEST_F(AppServiceTest, StatusReadsTheEntryOnDisk)
{
    const std::string program = service.program().string();
    struct Case {
        const char* what;
        std::string contents;
        sm::Status expected;
    };
    const Case cases[] = {
        {"ours", "[Desktop Entry]\nExec=\"" + program + "\"\n", sm::Status::enabled},
        {"unquoted path", "[Desktop Entry]\nExec=" + program + "\n", sm::Status::enabled},
        {"hidden by a settings panel", "[Desktop Entry]\nExec=\"" + program + "\"\nHidden=true\n",
         sm::Status::notRegistered},
        {"hidden false", "[Desktop Entry]\nHidden=false\nExec=\"" + program + "\"\n", sm::Status::enabled},
        {"another copy's program", "[Desktop Entry]\nExec=\"/opt/Tolvan.app/Contents/MacOS/Tolvan\"\n",
         sm::Status::notRegistered},
        {"no Exec", "[Desktop Entry]\nName=Tolvan\n", sm::Status::notRegistered},
        {"Exec in another group", "[Desktop Action x]\nExec=\"" + program + "\"\n", sm::Status::notRegistered},
        {"CRLF lines", "[Desktop Entry]\r\nExec=\"" + program + "\"\r\n", sm::Status::enabled},
        {"empty file", "", sm::Status::notRegistered},
    };
    std::filesystem::create_directories(autostart);
    for (const auto& c : cases) {
        writeAll(service.entryPath(), c.contents);
        EXPECT_EQ(service.status(), c.expected) << c.what;
    }
}

TEST(AppService, ExecLinesQuoteAndEscapeWhatTheDesktopEntryRulesReserve)
{
    TempDir dir;
    const struct {
        std::string bundle;
        std::string exec;
    } cases[] = {
        {"/A b/Tolvan.app", R"("/A b/Tolvan.app/Contents/MacOS/Tolvan")"},
        {"/100%/Tolvan.app", R"("/100%%/Tolvan.app/Contents/MacOS/Tolvan")"},
        {"/a\"b$c`d/Tolvan.app", R"("/a\\"b\\$c\\`d/Tolvan.app/Contents/MacOS/Tolvan")"},
        {"/back\\slash/Tolvan.app", R"("/back\\\\slash/Tolvan.app/Contents/MacOS/Tolvan")"},
    };
    for (const auto& c : cases) {
        sm::AppService service(dir.path() / c.bundle.substr(1), "com.quorvanetlabs.tolvan", "Tolvan", dir / "autostart");
        const std::string expected = c.exec.substr(0, 1) + dir.path().string() + c.exec.substr(1);
        EXPECT_EQ(sm::execLine(service.program()), expected) << c.bundle;
        service.registerService();
        EXPECT_EQ(service.status(), sm::Status::enabled) << c.bundle << " reads back as the same program";
        // Once the program is uninstalled, the desktop passes the entry over.
        const auto entry = platform::desktop::DesktopEntry::read(service.entryPath());
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->string("TryExec"), service.program().string()) << c.bundle;
    }
    EXPECT_THROW(sm::execLine("/a\nb/Tolvan"), sm::ServiceManagementError);
}

TEST(AppService, AutostartFolderFollowsXDGConfigHome)
{
    TempDir dir;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ScopedHome home(dir.path());
    ::setenv("XDG_CONFIG_HOME", (dir / "cfg").c_str(), 1);
    EXPECT_EQ(sm::autostartFolder(), dir / "cfg/autostart");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(sm::autostartFolder(), dir.path() / ".config/autostart");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(sm::autostartFolder(), dir.path() / ".config/autostart");
    if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
}

TEST(AppService, AFolderThatCannotBeWrittenIsAFailureWithTheSystemsText)
{
    TempDir dir;
    writeAll(dir / "autostart", "a file where the folder should be");
    sm::AppService service(dir / "Tolvan.app", "com.quorvanetlabs.tolvan", "Tolvan", dir / "autostart");
    try {
        service.registerService();
        FAIL() << "registered into a file";
    } catch (const sm::ServiceManagementError& error) {
        EXPECT_STRNE(error.what(), "");
    }
    EXPECT_EQ(service.status(), sm::Status::notRegistered);
}
