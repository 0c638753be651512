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

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

AppLiveStatus sessionApp(const std::string& name, bool running, bool playing, std::optional<bool> capturing, bool engaged,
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

const TolvanStatus quiet = status({sessionApp("Idle", false, false, false, false, false)});
const TolvanStatus busy = status({sessionApp("Recorder", true, false, true, false, false)});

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
        BlockingCase{"capturing", sessionApp("a", false, false, true, false, false), true},
        BlockingCase{"captureUnknownWhileRunning", sessionApp("a", true, false, std::nullopt, false, false), true},
        BlockingCase{"captureUnknownNotRunning", sessionApp("a", false, false, std::nullopt, false, false), false},
        BlockingCase{"notCapturingDespiteRunning", sessionApp("a", true, false, false, false, false), false},
        BlockingCase{"recentSignal", sessionApp("a", false, false, false, false, true), true},
        BlockingCase{"signalUnknownEngaged", sessionApp("a", false, false, false, true, std::nullopt), true},
        BlockingCase{"signalUnknownPlaying", sessionApp("a", false, true, false, false, std::nullopt), true},
        BlockingCase{"signalUnknownSilent", sessionApp("a", false, false, false, false, std::nullopt), false},
        BlockingCase{"noSignalWhilePlaying", sessionApp("a", false, true, false, false, false), false},
        BlockingCase{"noSignalWhileEngaged", sessionApp("a", false, false, false, true, false), false}),
    [](const auto& info) { return info.param.label; });

// One step of a scripted session: observe a status (or a failed poll) at a
// time, or ask whether a restart may happen.
struct SafetyStep {
    enum Kind { quietPoll, busyPoll, failedPoll, ask } kind;
    double at;
    bool expected = false; // for `ask`
};

struct SessionCase {
    std::string label;
    std::vector<SafetyStep> steps;
};

class UpdateSession : public ::testing::TestWithParam<SessionCase> {};

TEST_P(UpdateSession, AllowsARestartOnlyAfterTenFreshQuietSeconds)
{
    UpdateSessionSafety safety;
    for (const auto& step : GetParam().steps) {
        switch (step.kind) {
        case SafetyStep::quietPoll: safety.observe(quiet, step.at); break;
        case SafetyStep::busyPoll: safety.observe(busy, step.at); break;
        case SafetyStep::failedPoll: safety.observe(std::nullopt, step.at); break;
        case SafetyStep::ask: EXPECT_EQ(safety.mayRestart(step.at), step.expected) << "at " << step.at; break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdateSession,
    ::testing::Values(
        SessionCase{"newValue", {{SafetyStep::ask, 0}, {SafetyStep::ask, 100}}},
        SessionCase{"quietRun",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 4}, {SafetyStep::quietPoll, 8}, {SafetyStep::ask, 9.9, false},
                     {SafetyStep::quietPoll, 10.5}, {SafetyStep::ask, 10.5, true}}},
        SessionCase{"gapRestartsTheRun",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 7}, {SafetyStep::ask, 12, false}, {SafetyStep::ask, 17, false},
                     {SafetyStep::quietPoll, 12}, {SafetyStep::quietPoll, 16}, {SafetyStep::ask, 17, true}}},
        SessionCase{"staleLastStatus",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 2}, {SafetyStep::quietPoll, 4}, {SafetyStep::quietPoll, 6},
                     {SafetyStep::quietPoll, 8}, {SafetyStep::quietPoll, 10}, {SafetyStep::ask, 15, true}, {SafetyStep::ask, 16, false}}},
        SessionCase{"busyResets",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 4}, {SafetyStep::busyPoll, 8}, {SafetyStep::quietPoll, 9},
                     {SafetyStep::quietPoll, 12}, {SafetyStep::ask, 12, false}, {SafetyStep::quietPoll, 16}, {SafetyStep::quietPoll, 19},
                     {SafetyStep::ask, 19, true}}},
        SessionCase{"failedPollResets",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 4}, {SafetyStep::failedPoll, 8}, {SafetyStep::quietPoll, 10},
                     {SafetyStep::ask, 10, false}, {SafetyStep::quietPoll, 14}, {SafetyStep::quietPoll, 18}, {SafetyStep::ask, 20, true}}},
        SessionCase{"clockBackwards",
                    {{SafetyStep::quietPoll, 10}, {SafetyStep::quietPoll, 14}, {SafetyStep::quietPoll, 3}, {SafetyStep::quietPoll, 7},
                     {SafetyStep::ask, 7, false}, {SafetyStep::quietPoll, 11}, {SafetyStep::ask, 13, true}}},
        SessionCase{"nonFiniteTimes",
                    {{SafetyStep::quietPoll, 0}, {SafetyStep::quietPoll, 4}, {SafetyStep::quietPoll, 8}, {SafetyStep::quietPoll, 11},
                     {SafetyStep::ask, notANumber, false}, {SafetyStep::ask, INFINITY, false}, {SafetyStep::quietPoll, notANumber},
                     {SafetyStep::ask, 11, false}}}),
    [](const auto& info) { return info.param.label; });

TEST(UpdateSessionSafety, BlockingNamesAreSortedByCodePointsWithDuplicates)
{
    UpdateSessionSafety safety;
    safety.observe(status({sessionApp("b", false, false, true, false, std::nullopt), sessionApp("Z", true, false, std::nullopt,
                                                                                  false, false),
                           sessionApp("quiet", false, false, false, false, false),
                           sessionApp("b", false, false, false, false, true)}),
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
    safety.observe(busy, notANumber);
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
