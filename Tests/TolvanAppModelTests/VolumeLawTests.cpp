#include "TolvanAppModel/FaderDragState.hpp"
#include "TolvanAppModel/VolumeLaw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace tolvan;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(VolumeLaw, SquareLawBothWaysClampsOutsideTheRange)
{
    struct Case {
        double in, gain, fader;
    };
    const Case cases[] = {
        {0.5, 0.25, std::sqrt(0.5)}, {0.25, 0.0625, 0.5}, {0, 0, 0}, {-1, 0, 0}, {1, 1, 1}, {2, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(VolumeLaw::gainFromFader(c.in), c.gain) << c.in;
        EXPECT_DOUBLE_EQ(VolumeLaw::faderFromGain(c.in), c.fader) << c.in;
    }
    EXPECT_DOUBLE_EQ(VolumeLaw::faderFromGain(VolumeLaw::gainFromFader(0.37)), 0.37);
}

TEST(VolumeLaw, DecibelsNeverExceedZeroAndSilenceIsMinus120)
{
    EXPECT_DOUBLE_EQ(VolumeLaw::dbFromFader(0), -120);
    EXPECT_DOUBLE_EQ(VolumeLaw::dbFromFader(-3), -120);
    EXPECT_DOUBLE_EQ(VolumeLaw::dbFromFader(1e-200), -120); // the square underflows
    EXPECT_NEAR(VolumeLaw::dbFromFader(0.5), -12.0412, 1e-4);
    EXPECT_DOUBLE_EQ(VolumeLaw::dbFromFader(1), 0);
    EXPECT_DOUBLE_EQ(VolumeLaw::dbFromFader(7), 0);
}

TEST(VolumeLaw, DisplayTexts)
{
    struct Case {
        double fader;
        std::string text;
    };
    const Case cases[] = {
        {0, "\u2212\u221E dB"},
        {-0.1, "\u2212\u221E dB"},
        {nan, "\u2212\u221E dB"},
        {1, "0.0 dB"},
        {2, "0.0 dB"},
        {0.999, "0.0 dB"}, // -0.017 dB: never "-0.0 dB"
        {0.5, "-12.0 dB"},
        {0.25, "-24.1 dB"},
        {1e-200, "-120.0 dB"},
    };
    for (const auto& c : cases) EXPECT_EQ(VolumeLaw::displayDBFromFader(c.fader), c.text) << c.fader;
}

// Width 200, thumb 15: track 185, half 7.5, the thumb's centre at 100 for 0.5.
TEST(FaderDragState, PressGrabsNearTheThumbAndJumpsElsewhere)
{
    struct Case {
        double value, x;
        bool fine;
        double expected;
    };
    const Case cases[] = {
        {0.5, 110, false, 0.5},                    // 10 ≤ 10.5: grabs
        {0.5, 89.5, false, 0.5},                   // exactly 10.5 away: grabs
        {0.5, 110.6, false, (110.6 - 7.5) / 185},  // 10.6 away: jumps
        {0.5, 111, false, (111 - 7.5) / 185},      // ≈ 0.55946
        {0.5, 0, false, 0},                        // clamped
        {0.5, 400, false, 1},                      // clamped
        {0.5, 0, true, 0.5},                       // a fine press never jumps
        {0.5, 400, true, 0.5},
    };
    for (const auto& c : cases) {
        const FaderDragState drag(c.value, c.x, 200, 15, c.fine);
        EXPECT_DOUBLE_EQ(drag.value, c.expected) << c.x;
        EXPECT_DOUBLE_EQ(drag.previousX, c.x);
    }
    EXPECT_NEAR(FaderDragState(0.5, 111, 200, 15, false).value, 0.55946, 1e-5);
}

TEST(FaderDragState, MovesFollowThePointersTravelATenthInFineModeAndStayInRange)
{
    FaderDragState drag(0.5, 100, 200, 15, false);
    EXPECT_DOUBLE_EQ(drag.move(118.5, 200, 15, false), 0.6);
    EXPECT_DOUBLE_EQ(drag.move(137, 200, 15, true), 0.61);
    EXPECT_DOUBLE_EQ(drag.previousX, 137);
    // Shift released mid-drag: full speed again from this event, no jump.
    EXPECT_DOUBLE_EQ(drag.move(155.5, 200, 15, false), 0.71);
    EXPECT_DOUBLE_EQ(drag.move(2000, 200, 15, false), 1);
    EXPECT_DOUBLE_EQ(drag.move(-5000, 200, 15, false), 0);
    EXPECT_DOUBLE_EQ(drag.move(nan, 200, 15, false), 0);
}

TEST(FaderDragState, ANarrowViewCountsAOnePointTrack)
{
    // Width 10, thumb 15: the track is one point for presses and moves.
    FaderDragState drag(0, 0.2, 10, 15, false);
    EXPECT_DOUBLE_EQ(drag.value, 0); // centre at 7.5, 7.3 away: grabs
    FaderDragState jump(0, 20, 10, 15, false);
    EXPECT_DOUBLE_EQ(jump.value, 1); // 12.5 away: (20 − 7.5) / 1, clamped
    EXPECT_DOUBLE_EQ(drag.move(0.7, 10, 15, false), 0.5);
    EXPECT_DOUBLE_EQ(drag.move(0.8, 10, 15, true), 0.51);
}

} // namespace
