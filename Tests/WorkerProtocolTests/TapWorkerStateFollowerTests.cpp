// How a worker follows its state line by line: whole states, changes on top
// of them, and what it does when it cannot follow.

#include "WorkerProtocol/TapWorkerStateFollower.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tolvan {
namespace {

using nlohmann::json;

const std::string player = "com.example.player";

TapWorkerState stateOf(const std::string& id, double volume)
{
    TapWorkerState state;
    state.app.id = id;
    state.app.displayName = "Player";
    state.app.volume = volume;
    state.followMeHero = "com.example.call";
    return state;
}

TapWorkerEnvelope change(json patch, std::int64_t sequence)
{
    auto envelope = TapWorkerEnvelope::makeChange(std::move(patch));
    envelope.sequence = sequence;
    return envelope;
}

TEST(TapWorkerStateFollower, AppliesChangesOnTopOfTheStateItHolds)
{
    TapWorkerStateFollower follower(player, stateOf(player, 1.0));
    auto outcome = follower.take(change({{"app", {{"volume", 0.5}}}}, 1));
    ASSERT_TRUE(outcome.apply);
    EXPECT_FALSE(outcome.askWhole);
    EXPECT_EQ(outcome.apply->app.volume, 0.5);
    EXPECT_EQ(outcome.apply->followMeHero, "com.example.call");

    outcome = follower.take(change({{"followMeHero", nullptr}, {"softMasterGain", 0.25}}, 2));
    ASSERT_TRUE(outcome.apply);
    EXPECT_EQ(outcome.apply->app.volume, 0.5); // the step before is kept
    EXPECT_FALSE(outcome.apply->followMeHero);
    EXPECT_EQ(outcome.apply->softMasterGain, 0.25);

    // A whole state replaces everything it held.
    outcome = follower.take(TapWorkerEnvelope::makeState(stateOf(player, 0.75)));
    ASSERT_TRUE(outcome.apply);
    EXPECT_EQ(*outcome.apply, stateOf(player, 0.75));
    outcome = follower.take(change(json::object(), 3));
    ASSERT_TRUE(outcome.apply);
    EXPECT_EQ(*outcome.apply, stateOf(player, 0.75));
}

// Whether a client watches the worker's figures is part of the state, in
// force like any other member, but a change of nothing else leaves the
// application rendered as it was.
TEST(TapWorkerStateFollower, AChangeOfTheWatchAloneIsInForceWithoutRenderingAnew)
{
    TapWorkerStateFollower follower(player, stateOf(player, 1.0));
    auto outcome = follower.take(change({{"metricsWatched", true}}, 1));
    ASSERT_TRUE(outcome.apply);
    EXPECT_TRUE(outcome.apply->metricsWatched);
    EXPECT_FALSE(outcome.render);

    outcome = follower.take(change({{"metricsWatched", nullptr}, {"app", {{"volume", 0.5}}}}, 2));
    ASSERT_TRUE(outcome.apply);
    EXPECT_FALSE(outcome.apply->metricsWatched);
    EXPECT_TRUE(outcome.render);

    TapWorkerState watched = stateOf(player, 0.5);
    watched.metricsWatched = true;
    outcome = follower.take(TapWorkerEnvelope::makeState(watched));
    ASSERT_TRUE(outcome.apply);
    EXPECT_TRUE(outcome.apply->metricsWatched);
    EXPECT_TRUE(outcome.render) << "a whole state is rendered as it comes";
}

// A change that does not give a readable state of its application leaves
// the worker out of step: it asks once for the whole state, ignores changes
// meanwhile, and follows again from the whole state on.
TEST(TapWorkerStateFollower, OutOfStepItAsksOnceForTheWholeStateAndWaitsForIt)
{
    for (const json& bad : {json{{"sampleRate", "fast"}}, json{{"app", {{"id", "com.example.other"}}}},
             json{{"app", nullptr}}}) {
        TapWorkerStateFollower follower(player, stateOf(player, 1.0));
        auto outcome = follower.take(change(bad, 1));
        EXPECT_FALSE(outcome.apply) << bad;
        EXPECT_TRUE(outcome.askWhole) << bad;

        outcome = follower.take(change({{"app", {{"volume", 0.5}}}}, 2));
        EXPECT_FALSE(outcome.apply);
        EXPECT_FALSE(outcome.askWhole);

        outcome = follower.take(TapWorkerEnvelope::makeState(stateOf(player, 0.25)));
        ASSERT_TRUE(outcome.apply);
        outcome = follower.take(change({{"app", {{"volume", 0.5}}}}, 3));
        ASSERT_TRUE(outcome.apply) << bad;
        EXPECT_EQ(outcome.apply->app.volume, 0.5);
    }
}

// A whole state of another application is not this worker's: ignored, and
// changes on top of it too, without asking for the same again.
TEST(TapWorkerStateFollower, AWholeStateOfAnotherApplicationIsIgnored)
{
    TapWorkerStateFollower follower(player, stateOf(player, 1.0));
    auto outcome = follower.take(TapWorkerEnvelope::makeState(stateOf("com.example.other", 0.5)));
    EXPECT_FALSE(outcome.apply);
    EXPECT_FALSE(outcome.askWhole);
    outcome = follower.take(change({{"app", {{"volume", 0.5}}}}, 2));
    EXPECT_FALSE(outcome.apply);
    EXPECT_FALSE(outcome.askWhole);
    EXPECT_FALSE(follower.take(TapWorkerEnvelope::makeStop()).apply);
}

} // namespace
} // namespace tolvan
