// The application's report of the focus, on an X server of the test's own
// (Xvfb, where the test plays the window manager) to a scripted service
// whose status asks for reports or not.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "ScriptedService.hpp"

#include "TolvanAppModel/FrontmostReporter.hpp"

#include "TestSupport/VirtualDisplay.hpp"

#include <X11/Xatom.h>

using namespace tolvan;
using R = TolvanRequest;

namespace {

class FrontmostReporterTest : public ::testing::Test {
protected:
    FrontmostReporterTest() : service((home.path() / "s.sock").string())
    {
        service.setScript([this](const TolvanRequest& r) -> std::optional<TolvanReply> {
            std::lock_guard lock(mutex);
            if (const auto* report = r.get<R::ReportFrontmost>()) {
                if (takesReports) status.reportedFrontmostPID = static_cast<std::int32_t>(report->pid);
                return TolvanReply{true, "", std::nullopt, std::nullopt};
            }
            return TolvanReply{true, "", status, std::nullopt};
        });
    }

    void SetUp() override
    {
        screen = VirtualDisplay::start();
        if (!screen) GTEST_SKIP() << "Xvfb cannot start here";
        x = screen->display();
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = sendTo(service.path());
        environment.pollsOnTimer = false;
        client = std::make_unique<TolvanClient>(std::move(environment));
        ASSERT_TRUE(spinUntil([&] { return client->connected() && !client->refreshInFlight(); }));
    }

    // The service's status changes, and the client reads it.
    void serviceSays(bool wanted, std::optional<std::int32_t> reported)
    {
        {
            std::lock_guard lock(mutex);
            status.frontmostReportsWanted = wanted;
            status.reportedFrontmostPID = reported;
        }
        refresh();
    }
    void refresh()
    {
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    }

    // The window manager makes a window of process `pid` the active one.
    void activate(unsigned long pid)
    {
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 10, 10, 0, 0, 0);
        XChangeProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
            reinterpret_cast<unsigned char*>(&pid), 1);
        XChangeProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
            PropModeReplace, reinterpret_cast<unsigned char*>(&w), 1);
        XSync(x, False);
    }

    std::vector<std::int64_t> reports() const
    {
        std::vector<std::int64_t> pids;
        for (const auto& r : service.requests("reportFrontmost")) pids.push_back(r.get<R::ReportFrontmost>()->pid);
        return pids;
    }
    bool reportsBecome(const std::vector<std::int64_t>& expected)
    {
        return spinUntil([&] { return reports() == expected; }, 5);
    }
    // The service took the report of `pid`, and the client read so.
    void taken(std::int32_t pid)
    {
        ASSERT_TRUE(spinUntil([&] {
            std::lock_guard lock(mutex);
            return status.reportedFrontmostPID == pid;
        }));
        refresh();
    }

    TempDir home;
    std::mutex mutex;
    TolvanStatus status;
    bool takesReports = true;
    std::unique_ptr<VirtualDisplay> screen;
    Display* x = nullptr;
    std::unique_ptr<TolvanClient> client;
    // Last, so that it goes first: its scripts read the members above.
    ScriptedService service;
};

TEST_F(FrontmostReporterTest, ReportsTheActiveWindowsProcessOnlyWhileTheServiceAsks)
{
    activate(4101);
    FrontmostReporter reporter(*client, screen->name());
    // The service sees the focus itself: nothing is watched or reported.
    spinFor(0.3);
    EXPECT_FALSE(reporter.watching());
    activate(4102);
    spinFor(0.3);
    EXPECT_TRUE(reports().empty());

    // It asks: the window that is active now, then each that becomes active.
    serviceSays(true, std::nullopt);
    EXPECT_TRUE(reporter.watching());
    ASSERT_TRUE(reportsBecome({4102}));
    taken(4102);
    activate(4103);
    ASSERT_TRUE(reportsBecome({4102, 4103}));
    taken(4103);
    spinFor(0.3);
    EXPECT_EQ(reports(), (std::vector<std::int64_t>{4102, 4103}));

    // The service started again and has taken nothing: told once more.
    serviceSays(true, std::nullopt);
    ASSERT_TRUE(reportsBecome({4102, 4103, 4103}));

    // It sees the focus itself again: the watch stops and nothing more goes.
    serviceSays(false, std::nullopt);
    EXPECT_FALSE(reporter.watching());
    activate(4104);
    spinFor(0.3);
    EXPECT_EQ(reports(), (std::vector<std::int64_t>{4102, 4103, 4103}));
}

TEST_F(FrontmostReporterTest, AReportTheServiceDoesNotTakeIsNotRepeatedAtEveryStatus)
{
    takesReports = false;
    activate(4201);
    serviceSays(true, 17);
    FrontmostReporter reporter(*client, screen->name());
    ASSERT_TRUE(reportsBecome({4201}));
    // Statuses that change elsewhere, each still naming another process.
    for (int i = 1; i <= 3; ++i) {
        {
            std::lock_guard lock(mutex);
            status.outputVolume = 0.1 * i;
        }
        refresh();
    }
    spinFor(0.3);
    EXPECT_EQ(reports(), (std::vector<std::int64_t>{4201}));
    // A new focus is told.
    activate(4202);
    EXPECT_TRUE(reportsBecome({4201, 4202}));
}

TEST(FrontmostReporter, WithoutAnXDisplayNothingIsReported)
{
    TempDir home;
    ScriptedService service((home.path() / "s.sock").string());
    TolvanStatus status;
    status.frontmostReportsWanted = true;
    service.setScript([status](const TolvanRequest&) -> std::optional<TolvanReply> {
        return TolvanReply{true, "", status, std::nullopt};
    });
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    environment.send = sendTo(service.path());
    environment.pollsOnTimer = false;
    TolvanClient client(std::move(environment));
    ASSERT_TRUE(spinUntil([&] { return client.connected() && !client.refreshInFlight(); }));
    // A Wayland session without XWayland: no display to follow.
    FrontmostReporter reporter(client, ":nowhere");
    spinFor(0.3);
    EXPECT_FALSE(reporter.watching());
    EXPECT_TRUE(service.requests("reportFrontmost").empty());
}

} // namespace
