#include "TapWorker/MetricsGate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tolvan {
namespace {

// A tick of a worker that plays and hears its application.
TapWorkerEvent playing()
{
    TapWorkerEvent tick;
    tick.kind = std::string(TapWorkerEvent::metricsKind);
    tick.level = 0.42f;
    tick.tapBufferFrames = 256;
    tick.outputBufferFrames = 256;
    tick.latencySamples = 0;
    tick.targetDeviceUID = "speakers";
    tick.lastIOAt = 1000.0;
    tick.lastRawAudioAt = 1000.0;
    return tick;
}

struct Tick {
    const char* what;
    std::function<void(TapWorkerEvent&)> change;
    double after; // seconds after the line before
    bool sent;
};

class MetricsGateTick : public ::testing::TestWithParam<Tick> {};

// What the service keeps from the last line; only a tick that changes it
// goes out, the times of the I/O and the raw audio at most once a refresh.
TEST_P(MetricsGateTick, GoesOutOnlyWhenItChangesWhatTheServiceKnows)
{
    MetricsGate gate(1.0);
    ASSERT_TRUE(gate.pass(playing(), 10.0)) << "the first tick always goes out";
    TapWorkerEvent tick = playing();
    GetParam().change(tick);
    EXPECT_EQ(gate.pass(tick, 10.0 + GetParam().after), GetParam().sent) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Changes, MetricsGateTick,
    ::testing::Values(
        Tick{"nothing changed, long after", [](TapWorkerEvent&) {}, 60.0, false},
        Tick{"the I/O ran again, within the refresh", [](TapWorkerEvent& t) { t.lastIOAt = 1000.5; }, 0.5, false},
        Tick{"the I/O ran again, a refresh later", [](TapWorkerEvent& t) { t.lastIOAt = 1001.0; }, 1.0, true},
        Tick{"raw audio again, a refresh later", [](TapWorkerEvent& t) { t.lastRawAudioAt = 1001.0; }, 1.0, true},
        Tick{"the level moved within its meter segment", [](TapWorkerEvent& t) { t.level = 0.47f; }, 0.5, false},
        Tick{"the level moved within its segment, a refresh later", [](TapWorkerEvent& t) { t.level = 0.47f; }, 1.0,
            true},
        Tick{"the level reached another meter segment", [](TapWorkerEvent& t) { t.level = 0.5f; }, 0.5, true},
        Tick{"the level fell below what counts as audible",
            [](TapWorkerEvent& t) { t.level = TapWorkerEvent::audibleLevel / 2; }, 0.5, true},
        Tick{"the tap's buffer changed", [](TapWorkerEvent& t) { t.tapBufferFrames = 512; }, 0.5, true},
        Tick{"the output's buffer changed", [](TapWorkerEvent& t) { t.outputBufferFrames = 512; }, 0.5, true},
        Tick{"the latency changed", [](TapWorkerEvent& t) { t.latencySamples = 64; }, 0.5, true},
        Tick{"the device changed", [](TapWorkerEvent& t) { t.targetDeviceUID = "headphones"; }, 0.5, true}),
    [](const ::testing::TestParamInfo<Tick>& info) { return "case" + std::to_string(info.index); });

// The first raw audio is news at once; before it a level that stays within
// what counts as silent, with the I/O running, goes out once a refresh.
TEST(MetricsGate, TheFirstRawAudioGoesOutAtOnceAndASilentTapOnlyOnceARefresh)
{
    MetricsGate gate(1.0);
    TapWorkerEvent silent = playing();
    silent.level = 0.0f;
    silent.lastRawAudioAt = 0.0;
    ASSERT_TRUE(gate.pass(silent, 0.0));
    silent.lastIOAt = 1000.5;
    EXPECT_FALSE(gate.pass(silent, 0.5));
    silent.lastIOAt = 1001.0;
    EXPECT_TRUE(gate.pass(silent, 1.0));
    TapWorkerEvent heard = silent;
    heard.lastRawAudioAt = 1001.5;
    heard.lastIOAt = 1001.5;
    EXPECT_TRUE(gate.pass(heard, 1.5)) << "the first raw audio";
    EXPECT_FALSE(gate.pass(heard, 30.0)) << "a worker whose I/O stopped sends nothing";
}

} // namespace
} // namespace tolvan
