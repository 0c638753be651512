// The desktop's workspace against a display and a system bus of the test's
// own: Xvfb, where the test plays the window manager (it sets the root's
// _NET_ACTIVE_WINDOW and its windows' _NET_WM_PID), and a dbus-daemon where
// it plays logind.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/Workspace/DesktopWorkspace.hpp"

#include "TestSupport/BusPeer.hpp"
#include "TestSupport/PrivateBus.hpp"
#include "TestSupport/VirtualDisplay.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace ca = platform::coreaudio;
namespace ws = platform::workspace;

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
std::optional<ca::RunningApplication> known(std::int32_t pid)
{
    if (pid == 1001) return ca::RunningApplication{1001, "org.example.Music", "Music"};
    if (pid == 1002) return ca::RunningApplication{1002, "org.example.Browser", "Browser"};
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
        workspace.addObserver(ca::WorkspaceNotification::didActivateApplication, nullptr, [this](const ca::WorkspaceEvent& e) {
            events.add("activated " + (e.application ? e.application->bundleIdentifier.value_or("?") : "none"));
        });
        workspace.addObserver(ca::WorkspaceNotification::willSleep, nullptr, [this](const ca::WorkspaceEvent&) {
            events.add("will sleep");
        });
        workspace.addObserver(ca::WorkspaceNotification::didWake, nullptr, [this](const ca::WorkspaceEvent&) {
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
    ASSERT_TRUE(events.waitFor("activated WorkspaceTests"));
    EXPECT_EQ(workspace.frontmostApplication()->processIdentifier, ::getpid());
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
