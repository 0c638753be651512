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
    tick.ioRunning = true;
    tick.rawAudioRunning = true;
    return tick;
}

// Longer than any span below but the keep-alive's own.
constexpr double keepAlive = 100.0;

struct Tick {
    const char* what;
    std::function<void(TapWorkerEvent&)> change;
    double after; // seconds after the line before
    bool sentUnwatched;
    bool sentWatched;
};

class MetricsGateTick : public ::testing::TestWithParam<Tick> {};

// What the service keeps from the last line; only a tick that changes it
// goes out. The level as the meter shows it only while a client watches,
// and as it is at most once a refresh; the times of an I/O and raw audio
// that run on never (the service takes them as now); and whatever it says
// once a keep-alive since the line before, which tells the service the
// worker still runs.
TEST_P(MetricsGateTick, GoesOutOnlyWhenItChangesWhatTheServiceKnows)
{
    for (const bool watched : {false, true}) {
        MetricsGate gate(1.0, keepAlive);
        ASSERT_TRUE(gate.pass(playing(), 10.0, watched)) << "the first tick always goes out";
        TapWorkerEvent tick = playing();
        GetParam().change(tick);
        EXPECT_EQ(gate.pass(tick, 10.0 + GetParam().after, watched),
            watched ? GetParam().sentWatched : GetParam().sentUnwatched)
            << GetParam().what << (watched ? ", watched" : ", nobody watching");
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, MetricsGateTick,
    ::testing::Values(
        Tick{"nothing changed, long after", [](TapWorkerEvent&) {}, 60.0, false, false},
        Tick{"nothing changed, a keep-alive after", [](TapWorkerEvent&) {}, keepAlive, true, true},
        Tick{"the I/O and the raw audio ran on, long after",
            [](TapWorkerEvent& t) {
                t.lastIOAt = 1060.0;
                t.lastRawAudioAt = 1060.0;
            },
            60.0, false, false},
        Tick{"the I/O stopped", [](TapWorkerEvent& t) { t.ioRunning = false; }, 0.5, true, true},
        Tick{"the raw audio stopped", [](TapWorkerEvent& t) { t.rawAudioRunning = false; }, 0.5, true, true},
        Tick{"the level moved within its meter segment", [](TapWorkerEvent& t) { t.level = 0.47f; }, 0.5, false,
            false},
        Tick{"the level moved within its segment, a refresh later", [](TapWorkerEvent& t) { t.level = 0.47f; }, 1.0,
            false, true},
        Tick{"the level reached another meter segment", [](TapWorkerEvent& t) { t.level = 0.5f; }, 0.5, false, true},
        Tick{"the level fell below what counts as audible",
            [](TapWorkerEvent& t) { t.level = TapWorkerEvent::audibleLevel / 2; }, 0.5, true, true},
        Tick{"the tap's buffer changed", [](TapWorkerEvent& t) { t.tapBufferFrames = 512; }, 0.5, true, true},
        Tick{"the output's buffer changed", [](TapWorkerEvent& t) { t.outputBufferFrames = 512; }, 0.5, true, true},
        Tick{"the latency changed", [](TapWorkerEvent& t) { t.latencySamples = 64; }, 0.5, true, true},
        Tick{"the device changed", [](TapWorkerEvent& t) { t.targetDeviceUID = "headphones"; }, 0.5, true, true}),
    [](const ::testing::TestParamInfo<Tick>& info) { return "case" + std::to_string(info.index); });

// The first raw audio is news at once; a silent tap whose I/O runs on sends
// nothing more, whoever watches.
TEST(MetricsGate, TheFirstRawAudioGoesOutAtOnceAndASilentTapNeverAgain)
{
    MetricsGate gate(1.0, keepAlive);
    TapWorkerEvent silent = playing();
    silent.level = 0.0f;
    silent.lastRawAudioAt = 0.0;
    silent.rawAudioRunning = false;
    ASSERT_TRUE(gate.pass(silent, 0.0, true));
    silent.lastIOAt = 1030.0;
    EXPECT_FALSE(gate.pass(silent, 30.0, true));
    TapWorkerEvent heard = silent;
    heard.lastRawAudioAt = 1030.5;
    heard.rawAudioRunning = true;
    EXPECT_TRUE(gate.pass(heard, 30.5, false)) << "the first raw audio";
}

// A client that begins to watch finds the level the worker told last long
// out of date: the next tick goes out, whatever it says.
TEST(MetricsGate, AfterForgettingTheNextTickGoesOut)
{
    MetricsGate gate(1.0, keepAlive);
    ASSERT_TRUE(gate.pass(playing(), 0.0, false));
    TapWorkerEvent quieter = playing();
    quieter.level = 0.1f;
    ASSERT_FALSE(gate.pass(quieter, 5.0, false));
    gate.forget();
    EXPECT_TRUE(gate.pass(quieter, 5.1, true));
    EXPECT_FALSE(gate.pass(quieter, 5.2, true));
}

} // namespace
} // namespace tolvan
