#include "TolvanService/FrontmostAppTracker.hpp"

#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {
namespace {

namespace audio = platform::audio;
using platform::dispatch::SerialQueue;

// A simulated machine with a few applications, whose workspace the tracker
// follows, and a main queue.
class FrontmostAppTrackerTest : public ::testing::Test {
protected:
    ~FrontmostAppTrackerTest() override { drain(); }

    std::int32_t addApp(std::optional<std::string> bundleID, std::string name)
    {
        audio::ApplicationSpec spec;
        spec.bundleID = std::move(bundleID);
        spec.name = std::move(name);
        return world->addApplication(spec);
    }

    void start(FrontmostAppTracker& tracker)
    {
        tracker.startActiveAppTracking(mainQueue, [this] { ++nudges; });
        drain();
    }

    void drain() { mainQueue->sync([] {}); }

    std::shared_ptr<audio::World> world = std::make_shared<audio::World>();
    std::shared_ptr<audio::LocalHardware> workspace = std::make_shared<audio::LocalHardware>(world);
    std::shared_ptr<SerialQueue> mainQueue = std::make_shared<SerialQueue>("test.main");
    std::atomic<int> nudges{0};
};

TEST_F(FrontmostAppTrackerTest, StartingTakesTheCurrentFrontmostApplicationWithoutANudge)
{
    const auto editor = addApp("com.example.editor", "Editor");
    addApp("com.example.player", "Player");
    world->activateApplication(editor);

    FrontmostAppTracker tracker(workspace);
    start(tracker);
    EXPECT_EQ(tracker.activeAppBundleID(), "com.example.editor");
    EXPECT_EQ(nudges, 0);
}

TEST_F(FrontmostAppTrackerTest, EachActivationWithAnIdentifierIsRecordedAndNudges)
{
    const auto editor = addApp("com.example.editor", "Editor");
    const auto player = addApp("com.example.player", "Player");
    const auto helper = addApp(std::nullopt, "Helper");
    FrontmostAppTracker tracker(workspace);
    start(tracker);
    EXPECT_EQ(tracker.activeAppBundleID(), std::nullopt);

    world->activateApplication(player);
    drain();
    EXPECT_EQ(tracker.activeAppBundleID(), "com.example.player");
    EXPECT_EQ(nudges, 1);

    // No identifier: the previous application stays and nothing is nudged.
    world->activateApplication(helper);
    drain();
    EXPECT_EQ(tracker.activeAppBundleID(), "com.example.player");
    EXPECT_EQ(nudges, 1);

    world->activateApplication(editor);
    drain();
    EXPECT_EQ(tracker.activeAppBundleID(), "com.example.editor");
    EXPECT_EQ(nudges, 2);
}

TEST_F(FrontmostAppTrackerTest, StartingFromAnotherThreadInstallsOnTheMainQueue)
{
    const auto editor = addApp("com.example.editor", "Editor");
    world->activateApplication(editor);
    FrontmostAppTracker tracker(workspace);
    std::optional<std::string> seenOnMain;
    // Keep the main queue busy until the start call has returned.
    platform::dispatch::Semaphore started;
    mainQueue->async([&] { started.wait(5); });
    tracker.startActiveAppTracking(mainQueue, [] {});
    EXPECT_EQ(tracker.activeAppBundleID(), std::nullopt) << "not installed before the main queue runs it";
    started.signal();
    drain();
    EXPECT_EQ(tracker.activeAppBundleID(), "com.example.editor");
}

TEST_F(FrontmostAppTrackerTest, WithoutAReportTheFrontmostWindowsOwnerAnswers)
{
    const auto editor = addApp("com.example.editor", "Editor");
    const auto player = addApp("com.example.player", "Player");
    world->activateApplication(player);
    world->activateApplication(editor);
    FrontmostAppTracker tracker(workspace);
    EXPECT_EQ(FrontmostAppTracker::currentFrontmostBundleID(*workspace), "com.example.editor");
    EXPECT_EQ(tracker.frontmostBundleID(), "com.example.editor");

    // A report wins over the windows.
    start(tracker);
    world->activateApplication(player);
    drain();
    EXPECT_EQ(tracker.frontmostBundleID(), "com.example.player");
}

TEST_F(FrontmostAppTrackerTest, AFrontWindowOwnedByAnApplicationWithoutIdentifierAnswersNone)
{
    const auto editor = addApp("com.example.editor", "Editor");
    const auto helper = addApp(std::nullopt, "Helper");
    world->activateApplication(editor);
    world->activateApplication(helper);
    EXPECT_EQ(FrontmostAppTracker::currentFrontmostBundleID(*workspace), std::nullopt);
}

TEST_F(FrontmostAppTrackerTest, NothingHappensOnceTheTrackerIsGone)
{
    const auto editor = addApp("com.example.editor", "Editor");
    {
        FrontmostAppTracker tracker(workspace);
        start(tracker);
    }
    world->activateApplication(editor);
    drain();
    EXPECT_EQ(nudges, 0);
}

// ---- the window rule ------------------------------------------------------

using Windows = std::optional<std::vector<audio::WindowInfo>>;

audio::RunningApplication running(std::int32_t pid, std::optional<std::string> bundleID)
{
    return audio::RunningApplication{pid, std::move(bundleID), "App", audio::ApplicationActivationPolicy::regular};
}

struct WindowCase {
    const char* name;
    Windows windows;
    std::optional<std::string> expected;
};

class WindowRule : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowRule, TheFirstNormalLayerWindowDecides)
{
    auto byPID = [](std::int32_t pid) -> std::optional<audio::RunningApplication> {
        switch (pid) {
        case 10: return running(10, "com.example.ten");
        case 20: return running(20, "com.example.twenty");
        case 30: return running(30, std::nullopt);
        default: return std::nullopt;
        }
    };
    auto frontmost = [] { return std::optional(running(99, "com.example.frontmost")); };
    EXPECT_EQ(FrontmostAppTracker::frontmostBundleID(GetParam().windows, byPID, frontmost), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(FrontmostAppTracker, WindowRule,
    ::testing::Values(WindowCase{"FirstWindow", Windows{{{0, 10}, {0, 20}}}, "com.example.ten"},
        WindowCase{"OtherLayersAreSkipped", Windows{{{25, 10}, {-20, 10}, {0, 20}}}, "com.example.twenty"},
        WindowCase{"OwnerWithoutIdentifier", Windows{{{0, 30}, {0, 10}}}, std::nullopt},
        WindowCase{"OwnerNotAnApplication", Windows{{{0, 4242}, {0, 10}}}, std::nullopt},
        WindowCase{"NoNormalLayerWindow", Windows{{{3, 10}}}, std::nullopt},
        WindowCase{"EmptyList", Windows{std::vector<audio::WindowInfo>{}}, std::nullopt},
        WindowCase{"NoListAtAll", std::nullopt, "com.example.frontmost"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
