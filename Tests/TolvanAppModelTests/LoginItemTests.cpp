#include "TolvanAppModel/LoginItem.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <vector>

namespace {

using namespace tolvan;

constexpr const char* bareBinaryLine =
    "Tolvan: start-at-login needs the packaged app bundle; ignored from a bare binary";

// A temporary XDG config folder and a captured system log for one test.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previousConfig = old;
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        previousSink = platform::syslog::setSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override
    {
        platform::syslog::setSink(previousSink);
        if (previousConfig) ::setenv("XDG_CONFIG_HOME", previousConfig->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path makeBundle(const std::string& name, const std::string& info)
    {
        const auto bundle = dir / name;
        std::filesystem::create_directories(bundle / "Contents/MacOS");
        std::ofstream(bundle / "Contents/Info.json") << info;
        return bundle;
    }

    std::filesystem::path entry() const { return dir / "config/autostart/com.quorvanetlabs.tolvan.desktop"; }

    TempDir dir;
    std::vector<std::string> log;
    std::optional<std::string> previousConfig;
    platform::syslog::Sink previousSink;
};

const std::string packagedInfo =
    R"({"CFBundleIdentifier": "com.quorvanetlabs.tolvan", "CFBundleExecutable": "Tolvan"})";

} // namespace

TEST_F(LoginItemTest, APackagedBundleIsWrittenAndRemoved)
{
    const auto bundle = makeBundle("Tolvan.app", packagedInfo);
    EXPECT_FALSE(LoginItem::isEnabled(bundle));
    EXPECT_TRUE(LoginItem::set(true, bundle));
    EXPECT_TRUE(std::filesystem::exists(entry()));
    EXPECT_TRUE(LoginItem::isEnabled(bundle));
    EXPECT_TRUE(LoginItem::set(false, bundle));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(LoginItem::isEnabled(bundle));
    // Unregistering what is not registered (the uninstaller does) still succeeds.
    EXPECT_TRUE(LoginItem::set(false, bundle));
    EXPECT_TRUE(log.empty());
}

TEST_F(LoginItemTest, AnythingButAPackagedBundleIsRefusedWithoutTouchingTheSystem)
{
    const struct {
        const char* name;
        std::string info;
    } cases[] = {
        {"build", packagedInfo},                          // a bare binary's folder
        {"Tolvan.App", packagedInfo},                     // the suffix test is case-sensitive
        {"NoIdentifier.app", R"({"CFBundleName": "Tolvan"})"},
        {"Unreadable.app", "not json"},
    };
    for (const auto& c : cases) {
        log.clear();
        const auto bundle = makeBundle(c.name, c.info);
        EXPECT_FALSE(LoginItem::isPackaged(bundle)) << c.name;
        EXPECT_FALSE(LoginItem::set(true, bundle)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(entry())) << c.name;
        EXPECT_FALSE(LoginItem::isEnabled(bundle)) << c.name;
        EXPECT_EQ(log, std::vector<std::string>{bareBinaryLine}) << c.name;
    }
}

// A copy run from an AppImage's mount (or removable media) would write an
// entry that starts a program inside the mount: it registers nothing, says
// why, and may still take away an entry an earlier copy wrote.
TEST_F(LoginItemTest, ACopyRunFromAMountRegistersNothingAndSaysWhy)
{
    // Where an AppImage is mounted, whatever TMPDIR says.
    std::string pattern = "/tmp/.mount_TolvanXXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path mount = pattern;
    const auto bundle = mount / "Tolvan.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/Info.json") << packagedInfo;
    ASSERT_TRUE(LoginItem::runsFromMount(bundle)) << bundle;

    EXPECT_FALSE(LoginItem::set(true, bundle));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(log, std::vector<std::string>{"Tolvan: start-at-login is not registered from removable media or a "
                                            "mounted image; install the package"});
    EXPECT_STREQ(LoginItem::failureMessage(bundle), LoginItem::mountedCopyMessage);
    EXPECT_TRUE(LoginItem::set(false, bundle));

    const auto installed = makeBundle("Tolvan.app", packagedInfo);
    EXPECT_FALSE(LoginItem::runsFromMount(installed));
    EXPECT_STREQ(LoginItem::failureMessage(installed), LoginItem::changeFailedMessage);
    std::filesystem::remove_all(mount);
}

TEST_F(LoginItemTest, ASystemRefusalIsLoggedAndReportedAsFalse)
{
    const auto bundle = makeBundle("Tolvan.app", packagedInfo);
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "config/autostart") << "a file where the folder should be";
    EXPECT_FALSE(LoginItem::set(true, bundle));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Tolvan: start-at-login change failed: ", 0), 0u) << log[0];
    EXPECT_GT(log[0].size(), std::string("Tolvan: start-at-login change failed: ").size());
    EXPECT_FALSE(LoginItem::isEnabled(bundle));
    EXPECT_STREQ(LoginItem::changeFailedMessage,
                 "Couldn't change Start at Login. It needs Tolvan installed from its package and a writable "
                 "~/.config/autostart folder; check both and try again.");
}
