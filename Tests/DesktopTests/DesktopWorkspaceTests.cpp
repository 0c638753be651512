// The desktop's workspace against a display and a system bus of the test's
// own: Xvfb, where the test plays the window manager (it sets the root's
// _NET_ACTIVE_WINDOW and its windows' _NET_WM_PID), and a dbus-daemon where
// it plays logind.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/Desktop/DesktopWorkspace.hpp"

#include "TestSupport/BusPeer.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/PrivateBus.hpp"
#include "TestSupport/SpawnedProcess.hpp"
#include "TestSupport/VirtualDisplay.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace desktop = platform::desktop;
namespace ws = platform::desktop;

namespace {

// What a workspace said and logged, waited for from the test's thread.
class Seen {
public:
    void add(std::string item)
    {
        {
            const std::lock_guard guard(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    // Whether `times` items containing `text` have come within 5 s.
    bool waitFor(const std::string& text, std::size_t times = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return countLocked(text) >= times; });
    }
    bool contains(const std::string& text)
    {
        const std::lock_guard guard(mutex_);
        return countLocked(text) > 0;
    }
    std::size_t count()
    {
        const std::lock_guard guard(mutex_);
        return items_.size();
    }

private:
    std::size_t countLocked(const std::string& text) const
    {
        return std::count_if(items_.begin(), items_.end(),
            [&](const std::string& item) { return item.find(text) != std::string::npos; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

// Two processes the audio system knows.
std::optional<desktop::RunningApplication> known(std::int32_t pid)
{
    if (pid == 1001) return desktop::RunningApplication{1001, "org.example.Music", "Music"};
    if (pid == 1002) return desktop::RunningApplication{1002, "org.example.Browser", "Browser"};
    return std::nullopt;
}

class DesktopWorkspaceTest : public ::testing::Test {
protected:
    ws::DesktopWorkspace::Options options(const std::string& display, const std::string& bus)
    {
        ws::DesktopWorkspace::Options o;
        o.log = [this](const std::string& line) { logged.add(line); };
        o.knownApplication = known;
        o.desktopEntry = [](const std::string&) { return std::nullopt; };
        o.displayName = display;
        o.systemBusAddress = bus;
        return o;
    }

    void observe(ws::DesktopWorkspace& workspace)
    {
        workspace.addObserver(desktop::WorkspaceNotification::didActivateApplication, nullptr, [this](const desktop::WorkspaceEvent& e) {
            events.add("activated " + (e.application ? e.application->bundleIdentifier.value_or("?") : "none"));
        });
        workspace.addObserver(desktop::WorkspaceNotification::willSleep, nullptr, [this](const desktop::WorkspaceEvent&) {
            events.add("will sleep");
        });
        workspace.addObserver(desktop::WorkspaceNotification::didWake, nullptr, [this](const desktop::WorkspaceEvent&) {
            events.add("did wake");
        });
    }

    Seen logged, events;
};

// ---- the active window

class ActiveWindowTest : public DesktopWorkspaceTest {
protected:
    void SetUp() override
    {
        screen = VirtualDisplay::start();
        if (!screen) GTEST_SKIP() << "Xvfb cannot start here";
        x = screen->display();
        activeAtom = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
        pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    }

    Window window(std::optional<unsigned long> pid)
    {
        const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
        if (pid) XChangeProperty(x, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&*pid), 1);
        XSync(x, False);
        return w;
    }

    void activate(unsigned long value, Atom type = XA_WINDOW)
    {
        XChangeProperty(x, DefaultRootWindow(x), activeAtom, type, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(&value), 1);
        XSync(x, False);
    }

    std::unique_ptr<VirtualDisplay> screen;
    Display* x = nullptr;
    Atom activeAtom = None, pidAtom = None;
};

TEST_F(ActiveWindowTest, TheFrontmostApplicationFollowsTheActiveWindow)
{
    const Window music = window(1001), browser = window(1002);
    activate(music);
    ws::DesktopWorkspace workspace(options(screen->name(), "unix:path=/nonexistent"));
    observe(workspace);
    ASSERT_TRUE(events.waitFor("activated org.example.Music"));
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, "org.example.Music");

    activate(browser);
    ASSERT_TRUE(events.waitFor("activated org.example.Browser"));
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, "org.example.Browser");

    // A process the audio system does not know is named by the same rule
    // from the process table: this test program's binary.
    activate(window(static_cast<unsigned long>(::getpid())));
    ASSERT_TRUE(events.waitFor("activated DesktopTests"));
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, ::getpid());
}

TEST_F(ActiveWindowTest, ReportsAreNotWantedWhileTheActiveWindowIsFollowed)
{
    activate(window(1001));
    ws::DesktopWorkspace workspace(options(screen->name(), "unix:path=/nonexistent"));
    observe(workspace);
    ASSERT_TRUE(events.waitFor("activated org.example.Music"));
    EXPECT_FALSE(workspace.wantsFrontmostReports());
    EXPECT_EQ(workspace.reportFrontmost(::getpid()), desktop::FrontmostReport::notWanted);
    EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, "org.example.Music");
    EXPECT_EQ(workspace.reportedFrontmostProcess(), std::nullopt);
    EXPECT_FALSE(events.contains("activated DesktopTests"));
}

TEST_F(ActiveWindowTest, UnusableValuesAreLoggedAndLeaveTheFrontmostAlone)
{
    activate(window(1001));
    ws::DesktopWorkspace workspace(options(screen->name(), "unix:path=/nonexistent"));
    observe(workspace);
    ASSERT_TRUE(events.waitFor("activated org.example.Music"));

    const struct {
        const char* name;
        std::function<void()> change;
        const char* logged;
    } cases[] = {
        {"no window", [&] { activate(None); }, "no window is active"},
        {"not a window", [&] { activate(window(1002), XA_CARDINAL); }, "not a window"},
        {"no process", [&] { activate(window(std::nullopt)); }, "has no _NET_WM_PID"},
        {"process 0", [&] { activate(window(0)); }, "_NET_WM_PID is 0"},
        {"no such process", [&] { activate(window(0x7ffffff0)); }, "is gone"},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_TRUE(logged.waitFor(c.logged)) << c.name;
        EXPECT_EQ(workspace.frontmostApplication()->bundleIdentifier, "org.example.Music") << c.name;
    }
    EXPECT_FALSE(events.contains("activated org.example.Browser"));
}

// ---- reports, where no display can be reached

// A live process of another user: a child that gave up root's identity, or,
// for a test run by an ordinary user, the first process. None when neither
// can be had.
class OtherUsersProcess {
public:
    OtherUsersProcess()
    {
        if (::geteuid() != 0) {
            if (owner(1) != static_cast<int>(::geteuid())) pid_ = 1;
            return;
        }
        child_ = ::fork();
        if (child_ == 0) {
            if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::pause();
            ::_exit(1);
        }
        // Its entry in the process table changes owner with its setuid.
        if (child_ > 0 && eventually([&] { return owner(child_) == 65534; })) pid_ = child_;
    }
    ~OtherUsersProcess()
    {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

    pid_t pid() const { return pid_; }

private:
    static int owner(pid_t pid)
    {
        struct stat st {};
        return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? static_cast<int>(st.st_uid) : -1;
    }
    pid_t pid_ = -1;
    pid_t child_ = -1;
};

TEST_F(DesktopWorkspaceTest, WithoutADisplayReportsOfLiveProcessesOfThisUserMoveTheFrontmost)
{
    TempDir folder;
    ws::DesktopWorkspace workspace(options(":nowhere", "unix:path=" + (folder / "none").string()));
    observe(workspace);
    ASSERT_TRUE(logged.waitFor("no X display can be reached"));
    ASSERT_TRUE(workspace.wantsFrontmostReports());

    // A process of this user is named by the same rule as the active
    // window's: this test program, then a program it starts.
    EXPECT_EQ(workspace.reportFrontmost(::getpid()), desktop::FrontmostReport::taken);
    ASSERT_TRUE(events.waitFor("activated DesktopTests"));
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, ::getpid());
    EXPECT_EQ(workspace.reportedFrontmostProcess(), ::getpid());
    SpawnedProcess sleeper({"sleep", "30"}, {}, folder / "sleep.out");
    ASSERT_GT(sleeper.pid(), 0);
    // Named once it runs the program, not the copy of this one it starts as.
    const auto runsSleep = [&] {
        std::ifstream comm("/proc/" + std::to_string(sleeper.pid()) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    };
    ASSERT_TRUE(eventually(runsSleep));
    EXPECT_EQ(workspace.reportFrontmost(sleeper.pid()), desktop::FrontmostReport::taken);
    ASSERT_TRUE(events.waitFor("activated sleep"));
    EXPECT_EQ(workspace.reportedFrontmostProcess(), sleeper.pid());

    // The same process again is taken but is no new activation.
    const std::size_t seen = events.count();
    EXPECT_EQ(workspace.reportFrontmost(sleeper.pid()), desktop::FrontmostReport::taken);

    // A process that has ended, or another user's, is ignored and logged.
    OtherUsersProcess stranger;
    std::vector<std::pair<const char*, pid_t>> ignored{{"ended", 0x7ffffff0}};
    if (stranger.pid() > 0) ignored.emplace_back("another user's", stranger.pid());
    else ADD_FAILURE() << "no process of another user to report";
    for (const auto& [name, pid] : ignored) {
        EXPECT_EQ(workspace.reportFrontmost(pid), desktop::FrontmostReport::notOwnProcess) << name;
        EXPECT_TRUE(logged.waitFor("report of process " + std::to_string(pid) + ", which is no live process of this user"))
            << name;
        EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, sleeper.pid()) << name;
        EXPECT_EQ(workspace.reportedFrontmostProcess(), sleeper.pid()) << name;
    }
    EXPECT_EQ(events.count(), seen);
}

// ---- sleep and wake

class SleepWakeTest : public DesktopWorkspaceTest {
protected:
    void SetUp() override
    {
        std::string error;
        bus = PrivateBus::start(error);
        if (!bus) GTEST_SKIP() << error;
        startLogind();
    }

    void startLogind()
    {
        std::string error;
        logind = BusPeer::connect(bus->address(), error);
        ASSERT_TRUE(logind) << error;
        ASSERT_TRUE(logind->own("org.freedesktop.login1"));
    }

    // Another client sends logind's signal to everyone, and to each client
    // alone, even after telling each that it owns logind's name now: only
    // logind's own signal counts.
    void expectOnlyLogindCounts()
    {
        std::string error;
        auto impostor = BusPeer::connect(bus->address(), error);
        ASSERT_TRUE(impostor) << error;
        impostor->prepareForSleep(true);
        const std::string self = impostor->uniqueName();
        for (const auto& other : impostor->others()) {
            impostor->signal("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                [&](sd_bus_message* message) {
                    return sd_bus_message_append(message, "sss", "org.freedesktop.login1", "", self.c_str());
                },
                other);
            impostor->prepareForSleep(true, other);
        }
        EXPECT_TRUE(logged.waitFor("which is not logind"));
        // Seen after anything sent before it.
        logind->prepareForSleep(false);
        ASSERT_TRUE(events.waitFor("did wake"));
        EXPECT_FALSE(events.contains("will sleep"));
    }

    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<BusPeer> logind;
};

TEST_F(SleepWakeTest, LogindsPrepareForSleepIsWillSleepThenDidWake)
{
    ws::DesktopWorkspace workspace(options(":nowhere", bus->address()));
    observe(workspace);
    ASSERT_TRUE(logged.waitFor("sleep and wake follow logind"));

    logind->prepareForSleep(true);
    EXPECT_TRUE(events.waitFor("will sleep"));
    logind->prepareForSleep(false);
    EXPECT_TRUE(events.waitFor("did wake"));
}

TEST_F(SleepWakeTest, OnlyLogindsWellFormedSignalCounts)
{
    ws::DesktopWorkspace workspace(options(":nowhere", bus->address()));
    observe(workspace);
    ASSERT_TRUE(logged.waitFor("sleep and wake follow logind"));

    ASSERT_TRUE(logind->signal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", 's', "yes"));
    EXPECT_TRUE(logged.waitFor("not a boolean"));
    expectOnlyLogindCounts();
}

// The machine's bus restarts, logind with it: its signal is seen on the new
// bus, and the sender is still checked there.
TEST_F(SleepWakeTest, ARestartedBusIsFollowedAgainWithLogindsNewName)
{
    ws::DesktopWorkspace workspace(options(":nowhere", bus->address()));
    observe(workspace);
    ASSERT_TRUE(logged.waitFor("sleep and wake follow logind"));

    logind.reset();
    ASSERT_EQ(bus->restart(), "");
    EXPECT_TRUE(logged.waitFor("the system bus went away"));
    startLogind();
    ASSERT_TRUE(logged.waitFor("sleep and wake follow logind", 2));
    expectOnlyLogindCounts();
    logind->prepareForSleep(true);
    EXPECT_TRUE(events.waitFor("will sleep"));
}

TEST(DesktopWorkspace, WithoutDisplayOrSystemBusSaysSoAndStaysQuiet)
{
    Seen logged;
    ws::DesktopWorkspace::Options o;
    o.log = [&](const std::string& line) { logged.add(line); };
    o.displayName = ":nowhere";
    TempDir folder;
    o.systemBusAddress = "unix:path=" + (folder / "none").string();
    ws::DesktopWorkspace workspace(o);
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
    EXPECT_TRUE(logged.waitFor("no X display can be reached"));
    EXPECT_TRUE(logged.waitFor("no system bus"));
    EXPECT_EQ(workspace.frontmostApplication(), std::nullopt);
}

} // namespace
