#include "TolvanCore/Ducker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

constexpr double rate = 48000.0;
const std::string call = "com.example.call";
const std::string music = "com.example.music";
const std::string video = "com.example.video";

AutoDuckRule rule(const std::string& trigger, std::vector<std::string> ducked, double db, double recoveryMS,
                  bool enabled = true)
{
    AutoDuckRule r;
    r.id = trigger + "-rule";
    r.triggerBundleID = trigger;
    r.duckedBundleIDs = std::move(ducked);
    r.duckDB = db;
    r.recoveryMS = recoveryMS; // set directly: the record's own limits are not the Ducker's concern
    r.enabled = enabled;
    return r;
}

double db(double value) { return std::pow(10.0, value / 20.0); }

TEST(Ducker, TargetIsTheDeepestMatchingRuleNotAProduct)
{
    Ducker ducker({rule(call, {music}, -6, 500), rule("com.example.meet", {music, video}, -12, 500),
                   rule("com.example.off", {music}, -30, 500, false)},
                  rate);
    EXPECT_EQ(ducker.targetGain(music), 1.0); // no trigger active
    ducker.setActiveTriggers({call, "com.example.meet", "com.example.off"});
    EXPECT_DOUBLE_EQ(ducker.targetGain(music), db(-12)); // the disabled -30 dB rule plays no part
    EXPECT_DOUBLE_EQ(ducker.targetGain(video), db(-12));
    EXPECT_EQ(ducker.targetGain("com.example.other"), 1.0);
    ducker.setActiveTriggers({call});
    EXPECT_DOUBLE_EQ(ducker.targetGain(music), db(-6));
    EXPECT_EQ(ducker.targetGain(video), 1.0);
}

TEST(Ducker, AttackCrossesTheDepthIn80MillisecondsInLinearSteps)
{
    Ducker ducker({rule(call, {music}, -12, 900)}, rate);
    ducker.setActiveTriggers({call});
    const double depth = 1.0 - db(-12);
    const double step = depth * 512.0 / 3840.0;
    for (int cycle = 1; cycle <= 7; ++cycle) {
        ducker.advance(512);
        EXPECT_NEAR(ducker.currentGain(music), 1.0 - step * cycle, 1e-12) << "cycle " << cycle;
    }
    ducker.advance(512);
    EXPECT_DOUBLE_EQ(ducker.currentGain(music), db(-12)); // reached after 8 cycles, never overshot
    ducker.advance(512);
    EXPECT_DOUBLE_EQ(ducker.currentGain(music), db(-12));
}

TEST(Ducker, RecoveryUsesTheFirstListingRulesDepthAndTime)
{
    // The first rule listing the application is disabled, yet its -20 dB and
    // 250 ms shape the envelope of the enabled -6 dB rule's duck.
    Ducker ducker({rule("com.example.never", {music}, -20, 250, false), rule(call, {music}, -6, 900)}, rate);
    ducker.setActiveTriggers({call});
    for (int i = 0; i < 20; ++i) ducker.advance(512);
    ASSERT_DOUBLE_EQ(ducker.currentGain(music), db(-6));

    ducker.setActiveTriggers({});
    ducker.advance(480);
    const double depth = 1.0 - db(-20);
    EXPECT_NEAR(ducker.currentGain(music), db(-6) + depth * 480.0 / (0.25 * rate), 1e-12);
    for (int i = 0; i < 40; ++i) ducker.advance(512);
    EXPECT_EQ(ducker.currentGain(music), 1.0); // recovers to 1 and holds it
}

TEST(Ducker, RecoveryShorterThanOneFrameCompletesInOneAdvance)
{
    Ducker ducker({rule(call, {music}, -12, 0)}, rate);
    ducker.setActiveTriggers({call});
    for (int i = 0; i < 10; ++i) ducker.advance(512);
    ASSERT_DOUBLE_EQ(ducker.currentGain(music), db(-12));
    ducker.setActiveTriggers({});
    ducker.advance(1);
    EXPECT_EQ(ducker.currentGain(music), 1.0);
}

TEST(Ducker, UnlistedApplicationsStayAtUnity)
{
    Ducker ducker({rule(call, {music}, -12, 300)}, rate);
    ducker.setActiveTriggers({call, music});
    ducker.advance(48000);
    EXPECT_EQ(ducker.currentGain(call), 1.0);
    EXPECT_EQ(ducker.currentGain("com.example.unknown"), 1.0);
}

TEST(Ducker, TimedAdvanceFollowsHostTimeBoundedByTheFrameCount)
{
    Ducker ducker({rule(call, {music}, -12, 900)}, rate);
    ducker.setActiveTriggers({call});
    const double depth = 1.0 - db(-12);
    const double perFrame = depth / 3840.0;

    ducker.advance(128, 10.0); // first: by the frame count
    double expected = 1.0 - perFrame * 128;
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-12);

    ducker.advance(128, 10.0); // repeated time: nothing at all
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-12);
    ducker.advance(128, 9.0); // earlier time: nothing
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-12);

    ducker.advance(128, 10.0 + 64.0 / rate); // elapsed 64 frames < 128
    expected -= perFrame * 64;
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-9);

    ducker.advance(128, 11.0 + 64.0 / rate); // a second later: bounded by 128
    expected -= perFrame * 128;
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-9);

    ducker.advance(100, std::numeric_limits<double>::quiet_NaN()); // by the frame count, time not kept
    expected -= perFrame * 100;
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-9);
    ducker.advance(32, 11.0 + 96.0 / rate); // measured from the last finite time
    expected -= perFrame * 32;
    EXPECT_NEAR(ducker.currentGain(music), expected, 1e-9);
}

TEST(Ducker, NegativeFrameCountsMoveNothing)
{
    Ducker ducker({rule(call, {music}, -12, 900)}, rate);
    ducker.setActiveTriggers({call});
    ducker.advance(-512);
    ducker.advance(-512, 5.0);
    EXPECT_EQ(ducker.currentGain(music), 1.0);
}

} // namespace
