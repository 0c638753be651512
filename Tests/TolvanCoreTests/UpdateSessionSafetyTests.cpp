#include "TolvanCore/UpdateSessionSafety.hpp"

#include "TolvanCore/TolvanStatus.hpp"
#include "TolvanCore/UpdateInstallRecovery.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tolvan::AppLiveStatus;
using tolvan::TolvanStatus;
using tolvan::UpdateInstallRecovery;
using tolvan::UpdateSessionSafety;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

AppLiveStatus app(const std::string& name, bool running, bool playing, std::optional<bool> capturing, bool engaged,
                  std::optional<bool> recentSignal)
{
    AppLiveStatus a;
    a.id = "com.example." + name;
    a.displayName = name;
    a.isRunning = running;
    a.isPlayingAudio = playing;
    a.isCapturingAudio = capturing;
    a.engaged = engaged;
    a.hasRecentAudioSignal = recentSignal;
    return a;
}

TolvanStatus status(std::vector<AppLiveStatus> apps = {})
{
    TolvanStatus s;
    s.apps = std::move(apps);
    return s;
}

const TolvanStatus quiet = status({app("Idle", false, false, false, false, false)});
const TolvanStatus busy = status({app("Recorder", true, false, true, false, false)});

struct BlockingCase {
    std::string label;
    AppLiveStatus app;
    bool blocks;
};

class UpdateBlockingApp : public ::testing::TestWithParam<BlockingCase> {};

TEST_P(UpdateBlockingApp, CaptureOrRecentSignalBlocks)
{
    UpdateSessionSafety safety;
    safety.observe(status({GetParam().app}), 0);
    EXPECT_EQ(!safety.blockingAppNames.empty(), GetParam().blocks);
    EXPECT_EQ(!safety.quietSince.has_value(), GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateBlockingApp,
    ::testing::Values(
        BlockingCase{"capturing", app("a", false, false, true, false, false), true},
        BlockingCase{"captureUnknownWhileRunning", app("a", true, false, std::nullopt, false, false), true},
        BlockingCase{"captureUnknownNotRunning", app("a", false, false, std::nullopt, false, false), false},
        BlockingCase{"notCapturingDespiteRunning", app("a", true, false, false, false, false), false},
        BlockingCase{"recentSignal", app("a", false, false, false, false, true), true},
        BlockingCase{"signalUnknownEngaged", app("a", false, false, false, true, std::nullopt), true},
        BlockingCase{"signalUnknownPlaying", app("a", false, true, false, false, std::nullopt), true},
        BlockingCase{"signalUnknownSilent", app("a", false, false, false, false, std::nullopt), false},
        BlockingCase{"noSignalWhilePlaying", app("a", false, true, false, false, false), false},
        BlockingCase{"noSignalWhileEngaged", app("a", false, false, false, true, false), false}),
    [](const auto& info) { return info.param.label; });

// One step of a scripted session: observe a status (or a failed poll) at a
// time, or ask whether a restart may happen.
struct Step {
    enum Kind { quietPoll, busyPoll, failedPoll, ask } kind;
    double at;
    bool expected = false; // for `ask`
};

struct SessionCase {
    std::string label;
    std::vector<Step> steps;
};

class UpdateSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(UpdateSession, AllowsARestartOnlyAfterTenFreshQuietSeconds)
{
    UpdateSessionSafety safety;
    for (const auto& step : GetParam().steps) {
        switch (step.kind) {
        case Step::quietPoll: safety.observe(quiet, step.at); break;
        case Step::busyPoll: safety.observe(busy, step.at); break;
        case Step::failedPoll: safety.observe(std::nullopt, step.at); break;
        case Step::ask: EXPECT_EQ(safety.mayRestart(step.at), step.expected) << "at " << step.at; break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateSession,
    ::testing::Values(
        SessionCase{"newValue", {{Step::ask, 0}, {Step::ask, 100}}},
        SessionCase{"quietRun",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 4}, {Step::quietPoll, 8}, {Step::ask, 9.9, false},
                     {Step::quietPoll, 10.5}, {Step::ask, 10.5, true}}},
        SessionCase{"gapRestartsTheRun",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 7}, {Step::ask, 12, false}, {Step::ask, 17, false},
                     {Step::quietPoll, 12}, {Step::quietPoll, 16}, {Step::ask, 17, true}}},
        SessionCase{"staleLastStatus",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 2}, {Step::quietPoll, 4}, {Step::quietPoll, 6},
                     {Step::quietPoll, 8}, {Step::quietPoll, 10}, {Step::ask, 15, true}, {Step::ask, 16, false}}},
        SessionCase{"busyResets",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 4}, {Step::busyPoll, 8}, {Step::quietPoll, 9},
                     {Step::quietPoll, 12}, {Step::ask, 12, false}, {Step::quietPoll, 16}, {Step::quietPoll, 19},
                     {Step::ask, 19, true}}},
        SessionCase{"failedPollResets",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 4}, {Step::failedPoll, 8}, {Step::quietPoll, 10},
                     {Step::ask, 10, false}, {Step::quietPoll, 14}, {Step::quietPoll, 18}, {Step::ask, 20, true}}},
        SessionCase{"clockBackwards",
                    {{Step::quietPoll, 10}, {Step::quietPoll, 14}, {Step::quietPoll, 3}, {Step::quietPoll, 7},
                     {Step::ask, 7, false}, {Step::quietPoll, 11}, {Step::ask, 13, true}}},
        SessionCase{"nonFiniteTimes",
                    {{Step::quietPoll, 0}, {Step::quietPoll, 4}, {Step::quietPoll, 8}, {Step::quietPoll, 11},
                     {Step::ask, nan, false}, {Step::ask, INFINITY, false}, {Step::quietPoll, nan},
                     {Step::ask, 11, false}}}),
    [](const auto& info) { return info.param.label; });

TEST(UpdateSessionSafety, BlockingNamesAreSortedByCodePointsWithDuplicates)
{
    UpdateSessionSafety safety;
    safety.observe(status({app("b", false, false, true, false, std::nullopt), app("Z", true, false, std::nullopt,
                                                                                  false, false),
                           app("quiet", false, false, false, false, false),
                           app("b", false, false, false, false, true)}),
                   1);
    EXPECT_EQ(safety.blockingAppNames, (std::vector<std::string>{"Z", "b", "b"}));
    safety.observe(quiet, 2);
    EXPECT_TRUE(safety.blockingAppNames.empty());
    EXPECT_EQ(safety.quietSince, 2);
}

TEST(UpdateSessionSafety, FailedPollClearsTheRunAndTheNames)
{
    UpdateSessionSafety safety;
    safety.observe(busy, 1);
    safety.observe(std::nullopt, 2);
    EXPECT_EQ(safety.observedAt, 2);
    EXPECT_FALSE(safety.quietSince);
    EXPECT_TRUE(safety.blockingAppNames.empty());
}

TEST(UpdateSessionSafety, NonFiniteTimeForgetsTimesButKeepsNames)
{
    UpdateSessionSafety safety;
    safety.observe(busy, 1);
    safety.observe(busy, nan);
    EXPECT_FALSE(safety.observedAt);
    EXPECT_FALSE(safety.quietSince);
    EXPECT_EQ(safety.blockingAppNames, std::vector<std::string>{"Recorder"});
}

TEST(UpdateInstallRecovery, PendingActionsAreTakenOnceWhenSafe)
{
    UpdateInstallRecovery recovery;
    EXPECT_FALSE(recovery.takeDeferredInstallIfSafe(true));
    recovery.deferInstall();
    EXPECT_FALSE(recovery.takeDeferredInstallIfSafe(false));
    EXPECT_TRUE(recovery.deferredInstallPending);
    EXPECT_TRUE(recovery.takeDeferredInstallIfSafe(true));
    EXPECT_FALSE(recovery.takeDeferredInstallIfSafe(true));

    recovery.terminationWasCancelled();
    EXPECT_FALSE(recovery.takeTerminationRetryIfSafe(false));
    EXPECT_TRUE(recovery.takeTerminationRetryIfSafe(true));
    EXPECT_FALSE(recovery.takeTerminationRetryIfSafe(true));

    recovery.deferInstall();
    recovery.terminationWasCancelled();
    recovery.installationAborted();
    EXPECT_EQ(recovery, UpdateInstallRecovery{});
}

} // namespace
