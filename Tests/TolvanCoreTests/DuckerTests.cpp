#include "TolvanCore/Ducker.hpp"
#include "EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace tolvan;
using tolvan::testing::call;

namespace {

constexpr double duckerRate = 48000.0;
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

// One application's envelope as a tap worker moves it, cycle by cycle.
struct Ducked {
    std::vector<AutoDuckRule> rules;
    std::set<std::string> triggers;
    std::optional<Ducker::Envelope> envelope;
    Ducker::Timing timing;
    std::string bundleID;

    Ducked(std::vector<AutoDuckRule> r, std::string id)
        : rules(std::move(r)), envelope(Ducker::envelopeFor(rules, id)), bundleID(std::move(id))
    {
    }
    void setActiveTriggers(std::set<std::string> active) { triggers = std::move(active); }
    double targetGain() const { return Ducker::targetGain(rules, triggers, bundleID); }
    double currentGain() const { return envelope ? envelope->gain : 1.0; }
    void move(std::optional<double> frames)
    {
        if (frames && envelope) envelope->move(targetGain(), *frames, duckerRate);
    }
    void advance(std::int64_t frames) { move(double(std::max<std::int64_t>(frames, 0))); }
    void advance(std::int64_t frames, double hostTimeSeconds) { move(timing.frames(frames, hostTimeSeconds, duckerRate)); }
};

TEST(Ducker, TargetIsTheDeepestMatchingRuleNotAProduct)
{
    const std::vector<AutoDuckRule> rules{rule(call, {music}, -6, 500),
                                          rule("com.example.meet", {music, video}, -12, 500),
                                          rule("com.example.off", {music}, -30, 500, false)};
    const auto target = [&](const std::set<std::string>& triggers, const std::string& id) {
        return Ducker::targetGain(rules, triggers, id);
    };
    EXPECT_EQ(target({}, music), 1.0); // no trigger active
    const std::set<std::string> all{call, "com.example.meet", "com.example.off"};
    EXPECT_DOUBLE_EQ(target(all, music), db(-12)); // the disabled -30 dB rule plays no part
    EXPECT_DOUBLE_EQ(target(all, video), db(-12));
    EXPECT_EQ(target(all, "com.example.other"), 1.0);
    EXPECT_DOUBLE_EQ(target({call}, music), db(-6));
    EXPECT_EQ(target({call}, video), 1.0);
}

TEST(Ducker, AttackCrossesTheDepthIn80MillisecondsInLinearSteps)
{
    Ducked ducker({rule(call, {music}, -12, 900)}, music);
    ducker.setActiveTriggers({call});
    const double depth = 1.0 - db(-12);
    const double step = depth * 512.0 / 3840.0;
    for (int cycle = 1; cycle <= 7; ++cycle) {
        ducker.advance(512);
        EXPECT_NEAR(ducker.currentGain(), 1.0 - step * cycle, 1e-12) << "cycle " << cycle;
    }
    ducker.advance(512);
    EXPECT_DOUBLE_EQ(ducker.currentGain(), db(-12)); // reached after 8 cycles, never overshot
    ducker.advance(512);
    EXPECT_DOUBLE_EQ(ducker.currentGain(), db(-12));
}

TEST(Ducker, RecoveryUsesTheFirstListingRulesDepthAndTime)
{
    // The first rule listing the application is disabled, yet its -20 dB and
    // 250 ms shape the envelope of the enabled -6 dB rule's duck.
    Ducked ducker({rule("com.example.never", {music}, -20, 250, false), rule(call, {music}, -6, 900)}, music);
    ducker.setActiveTriggers({call});
    for (int i = 0; i < 20; ++i) ducker.advance(512);
    ASSERT_DOUBLE_EQ(ducker.currentGain(), db(-6));

    ducker.setActiveTriggers({});
    ducker.advance(480);
    const double depth = 1.0 - db(-20);
    EXPECT_NEAR(ducker.currentGain(), db(-6) + depth * 480.0 / (0.25 * duckerRate), 1e-12);
    for (int i = 0; i < 40; ++i) ducker.advance(512);
    EXPECT_EQ(ducker.currentGain(), 1.0); // recovers to 1 and holds it
}

TEST(Ducker, RecoveryShorterThanOneFrameCompletesInOneAdvance)
{
    Ducked ducker({rule(call, {music}, -12, 0)}, music);
    ducker.setActiveTriggers({call});
    for (int i = 0; i < 10; ++i) ducker.advance(512);
    ASSERT_DOUBLE_EQ(ducker.currentGain(), db(-12));
    ducker.setActiveTriggers({});
    ducker.advance(1);
    EXPECT_EQ(ducker.currentGain(), 1.0);
}

TEST(Ducker, UnlistedApplicationsHaveNoEnvelope)
{
    const std::vector<AutoDuckRule> rules{rule(call, {music}, -12, 300)};
    EXPECT_FALSE(Ducker::envelopeFor(rules, call));
    EXPECT_FALSE(Ducker::envelopeFor(rules, "com.example.unknown"));
    EXPECT_EQ(Ducker::targetGain(rules, {call, music}, call), 1.0);
}

TEST(Ducker, TimedAdvanceFollowsHostTimeBoundedByTheFrameCount)
{
    Ducked ducker({rule(call, {music}, -12, 900)}, music);
    ducker.setActiveTriggers({call});
    const double depth = 1.0 - db(-12);
    const double perFrame = depth / 3840.0;

    ducker.advance(128, 10.0); // first: by the frame count
    double expected = 1.0 - perFrame * 128;
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-12);

    ducker.advance(128, 10.0); // repeated time: nothing at all
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-12);
    ducker.advance(128, 9.0); // earlier time: nothing
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-12);

    ducker.advance(128, 10.0 + 64.0 / duckerRate); // elapsed 64 frames < 128
    expected -= perFrame * 64;
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-9);

    ducker.advance(128, 11.0 + 64.0 / duckerRate); // a second later: bounded by 128
    expected -= perFrame * 128;
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-9);

    ducker.advance(100, std::numeric_limits<double>::quiet_NaN()); // by the frame count, time not kept
    expected -= perFrame * 100;
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-9);
    ducker.advance(32, 11.0 + 96.0 / duckerRate); // measured from the last finite time
    expected -= perFrame * 32;
    EXPECT_NEAR(ducker.currentGain(), expected, 1e-9);
}

TEST(Ducker, NegativeFrameCountsMoveNothing)
{
    Ducked ducker({rule(call, {music}, -12, 900)}, music);
    ducker.setActiveTriggers({call});
    ducker.advance(-512);
    ducker.advance(-512, 5.0);
    EXPECT_EQ(ducker.currentGain(), 1.0);
}

} // namespace
