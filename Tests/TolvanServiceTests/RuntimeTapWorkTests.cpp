// Reconciliations and tap refreshes: coalesced per key on the tap-lifecycle
// queue, and rebuilt only when the worker's route says so.

#include "RuntimeFixture.hpp"
#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace tolvan::test {
namespace {

using platform::dispatch::Semaphore;

class TapWorkTest : public RuntimeTest {
public:
    // Holds the tap-lifecycle queue until release() so requests pile up.
    void holdQueue()
    {
        runtime->tapWorkQueue().async([this] {
            entered_.signal();
            gate_.wait(10);
        });
        entered_.wait(10);
    }
    void release() { gate_.signal(); }

private:
    Semaphore entered_;
    Semaphore gate_;
};

TEST_F(TapWorkTest, requestsWhileAPassRunsCauseExactlyOneMorePass)
{
    start();
    std::atomic<int> passes{0};
    Semaphore inPass, leave;
    runtime->scheduleTapWork("key", [&] {
        if (++passes == 1) {
            inPass.signal();
            leave.wait(10);
        }
    });
    ASSERT_TRUE(inPass.wait(10));
    for (int i = 0; i < 10; ++i) runtime->scheduleTapWork("key", [&] { ++passes; });
    leave.signal();
    drain();
    EXPECT_EQ(passes.load(), 2);
}

TEST_F(TapWorkTest, requestsBeforeThePassStartsAreOnePass)
{
    start();
    holdQueue();
    std::atomic<int> passes{0};
    for (int i = 0; i < 10; ++i) runtime->scheduleTapWork("key", [&] { ++passes; });
    release();
    drain();
    EXPECT_EQ(passes.load(), 1);
}

TEST_F(TapWorkTest, keysRunInTheOrderOfTheirFirstRequests)
{
    start();
    holdQueue();
    std::mutex lock;
    std::vector<std::string> order;
    const auto work = [&](std::string key) {
        return [&, key] {
            const std::lock_guard guard(lock);
            order.push_back(key);
        };
    };
    runtime->scheduleTapWork("b", work("b"));
    runtime->scheduleTapWork("a", work("a"));
    runtime->scheduleTapWork("b", work("b"));
    release();
    drain();
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

// Many applications taken under control at once reach the engine one
// request after another, the later ones while a pass is still making the
// first one's tap: each starts as soon as the provider has room for it, not
// once the whole pass has ended.
TEST_F(TapWorkTest, tapsWantedWhileAPassCreatesStartBeforeItEnds)
{
    const std::vector<std::string> apps{
        "com.example.app0", "com.example.app1", "com.example.app2", "com.example.app3", "com.example.app4"};
    taps->concurrent = 8;
    Semaphore firstStarted, finishFirst;
    taps->duringCreate = [&](const std::string& id) {
        if (id != apps.front()) return;
        firstStarted.signal();
        finishFirst.wait(10);
    };
    start();
    warmUp();
    std::map<std::string, TolvanRuntime::Activity> playing;
    for (const auto& id : apps) playing[id] = {true, false};
    discover(playing);

    runtime->engine().updateApp(engagedApp(apps.front()));
    ASSERT_TRUE(firstStarted.wait(10));
    for (std::size_t i = 1; i < apps.size(); ++i) runtime->engine().updateApp(engagedApp(apps[i]));
    const auto startedMeanwhile = [&] {
        return std::count_if(apps.begin() + 1, apps.end(), [&](const auto& id) { return taps->createdCount(id) > 0; });
    };
    // Well within the 10 s the first tap is held for.
    eventually([&] { return startedMeanwhile() == std::ssize(apps) - 1; }, 5.0);
    const auto started = startedMeanwhile();
    finishFirst.signal();
    drain();

    EXPECT_EQ(started, std::ssize(apps) - 1) << "started while the first tap was still being made";
    for (const auto& id : apps) {
        EXPECT_TRUE(runtime->engine().hasTap(id)) << id;
        EXPECT_EQ(taps->createdCount(id), 1u) << id;
    }
}

TEST_F(TapWorkTest, aRefreshOfAnApplicationWithoutATapAsksTheEngine)
{
    start();
    EXPECT_TRUE(runtime->routeNeedsRefresh(player, false));
}

// One application with a tap, its worker's facts, and the answer of the
// route check.
struct RouteCase {
    const char* name;
    std::optional<std::string> systemDefault;
    std::string redirect; // the application's chosen output ("" follows the default)
    std::string source;
    std::string target;
    bool stale = false;
    bool groupChanged = false;
    bool forced = false;
    bool expected = false;
};

class RouteCheckTest : public RuntimeTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteCheckTest, decidesWhetherTheWorkerIsRebuilt)
{
    const auto& c = GetParam();
    devices = {"speakers", "usb"};
    TolvanConfig config;
    AppAudioState app = engagedApp(player);
    app.redirectUID = c.redirect;
    config.apps = {app};
    writeConfig(config);
    start();
    warmUp();
    discover({{player, {true, false}}});
    ASSERT_TRUE(runtime->engine().hasTap(player));

    defaultOutput = c.systemDefault;
    taps->facts[player] = {true, c.source, c.target, time.now, time.now, time.now};
    if (c.stale) taps->stale.insert(player);
    if (c.groupChanged) taps->groupChanged.insert(player);
    EXPECT_EQ(runtime->routeNeedsRefresh(player, c.forced), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RouteCheckTest,
    ::testing::Values(
        RouteCase{"inPlace", "speakers", "", "speakers", "speakers"},
        RouteCase{"forced", "speakers", "", "speakers", "speakers", false, false, true, true},
        RouteCase{"stale", "speakers", "", "speakers", "speakers", true, false, false, true},
        RouteCase{"groupChanged", "speakers", "", "speakers", "speakers", false, true, false, true},
        RouteCase{"sourceIsOldDefault", "usb", "", "speakers", "usb", false, false, false, true},
        RouteCase{"playsToWrongDevice", "speakers", "usb", "speakers", "speakers", false, false, false, true},
        RouteCase{"redirectInPlace", "speakers", "usb", "speakers", "usb"},
        RouteCase{"redirectVanishedFollowsDefault", "speakers", "gone", "speakers", "speakers"},
        RouteCase{"noSystemDefault", std::nullopt, "", "speakers", "speakers", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TapWorkTest, aForcedRefreshRebuildsOnceAndItsMarkIsConsumed)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    discover({{player, {true, false}}});
    taps->facts[player] = {true, "speakers", "speakers", time.now, time.now, time.now};
    ASSERT_EQ(taps->createdCount(player), 1u);

    runtime->scheduleTapRefresh(player, true);
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u);

    runtime->scheduleTapRefresh(player, false);
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u);
}

TEST_F(TapWorkTest, theEnginesRefreshRequestsGoThroughTheRouteCheck)
{
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    start();
    warmUp();
    discover({{player, {true, false}}});
    taps->facts[player] = {true, "speakers", "old-device", time.now, time.now, time.now};

    runtime->engine().refreshTaps({player});
    drain();
    EXPECT_EQ(taps->createdCount(player), 2u);
}

} // namespace
} // namespace tolvan::test
