#include "TolvanCore/CoalescedRefreshState.hpp"
#include "TolvanCore/DiscoveryHealth.hpp"
#include "TolvanCore/TapRecoveryBackoff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

// ---- coalesced refresh -----------------------------------------------------

TEST(CoalescedRefreshState, OnePassPerKeyIsStartedWhileNoneIsPending)
{
    CoalescedRefreshState state;
    EXPECT_TRUE(state.request("a"));
    EXPECT_FALSE(state.request("a"));
    EXPECT_TRUE(state.request("b"));
    EXPECT_EQ(state.generationForNextPass("a"), 2u);
    EXPECT_EQ(state.generationForNextPass("b"), 1u);
    EXPECT_EQ(state.generationForNextPass("unknown"), 0u);
}

TEST(CoalescedRefreshState, RequestsDuringAPassCostExactlyOneMorePass)
{
    CoalescedRefreshState state;
    ASSERT_TRUE(state.request("a"));
    const auto first = state.generationForNextPass("a");
    EXPECT_EQ(first, 1u);
    EXPECT_FALSE(state.request("a"));
    EXPECT_FALSE(state.request("a"));
    EXPECT_TRUE(state.finishPass("a", first));

    const auto second = state.generationForNextPass("a");
    EXPECT_EQ(second, 3u);
    EXPECT_FALSE(state.finishPass("a", second));
    EXPECT_EQ(state, CoalescedRefreshState{});

    // The key starts afresh afterwards.
    EXPECT_TRUE(state.request("a"));
    EXPECT_EQ(state.generationForNextPass("a"), 1u);
}

TEST(CoalescedRefreshState, FinishingAnUnrequestedKeyAsksForAnotherPass)
{
    CoalescedRefreshState state;
    EXPECT_TRUE(state.finishPass("never", 0));
    EXPECT_EQ(state, CoalescedRefreshState{});
}

TEST(CoalescedRefreshState, RequestCountWrapsInsteadOfFailing)
{
    CoalescedRefreshState state;
    state.requestedGeneration["a"] = std::numeric_limits<std::uint64_t>::max();
    state.active.insert("a");
    EXPECT_FALSE(state.request("a"));
    EXPECT_EQ(state.generationForNextPass("a"), 0u);
    EXPECT_FALSE(state.finishPass("a", 0));
    EXPECT_TRUE(state.active.empty());
}

// Requests, pass starts and pass ends for three keys interleaved at random,
// the way the runtime's producers and its tap-lifecycle queue meet them.
// Whatever the order: a key's work never runs twice at once, every request is
// followed by a pass that starts after it, and passes never outnumber requests.
TEST(CoalescedRefreshState, RandomInterleavingsKeepThePassProtocol)
{
    const std::vector<std::string> keys{"reconcile", "com.example.a", "com.example.b"};
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        CoalescedRefreshState state;
        std::deque<std::string> dispatched;
        std::map<std::string, std::uint64_t> running; // key -> generation
        std::map<std::string, int> lastRequestAt, runningSince, lastCoveredAt, requests, passes;

        int tick = 0;
        const auto startOne = [&] {
            const std::string key = dispatched.front();
            dispatched.pop_front();
            ASSERT_EQ(running.count(key), 0u) << key << " ran twice at once";
            running[key] = state.generationForNextPass(key);
            runningSince[key] = ++tick;
            ++passes[key];
        };
        const auto finishOne = [&](std::string key) { // a copy: the entry it names is erased
            const auto generation = running[key];
            running.erase(key);
            if (state.finishPass(key, generation)) {
                dispatched.push_back(key);
            } else {
                lastCoveredAt[key] = runningSince[key];
                ASSERT_GT(runningSince[key], lastRequestAt[key]) << key << " left a request without a later pass";
            }
        };

        for (int step = 0; step < 300; ++step) {
            const auto choice = random() % 3;
            if (choice == 0) {
                const auto& key = keys[random() % keys.size()];
                lastRequestAt[key] = ++tick;
                ++requests[key];
                if (state.request(key)) dispatched.push_back(key);
            } else if (choice == 1 && !dispatched.empty()) {
                startOne();
            } else if (choice == 2 && !running.empty()) {
                auto it = running.begin();
                std::advance(it, random() % running.size());
                finishOne(it->first);
            }
        }
        while (!dispatched.empty() || !running.empty()) {
            if (!dispatched.empty()) startOne();
            while (!running.empty()) finishOne(running.begin()->first);
        }

        EXPECT_EQ(state, CoalescedRefreshState{});
        for (const auto& key : keys) {
            EXPECT_LE(passes[key], requests[key]) << key;
            if (requests[key] > 0) {
                EXPECT_GT(lastCoveredAt[key], lastRequestAt[key]) << key;
            }
        }
    }
}

// ---- recovery back-off -------------------------------------------------------

struct Permit {
    std::string key;
    std::string issue;
    double now;
    bool expected;
};

void expectPermits(TapRecoveryBackoff& backoff, const std::vector<Permit>& permits)
{
    for (const auto& p : permits)
        EXPECT_EQ(backoff.permit(p.key, p.issue, p.now), p.expected) << p.key << " / " << p.issue << " at " << p.now;
}

TEST(TapRecoveryBackoff, DelaysDoubleFromTwoSecondsUpToThirty)
{
    TapRecoveryBackoff backoff(2.0, 30.0);
    expectPermits(backoff, {
                               {"app", "output moved", 100, true}, // next at 102
                               {"app", "output moved", 101, false},
                               {"app", "output moved", 102, true}, // next at 106
                               {"app", "output moved", 105.9, false},
                               {"app", "output moved", 106, true}, // next at 114
                               {"app", "output moved", 114, true}, // next at 130
                               {"app", "output moved", 129, false},
                               {"app", "output moved", 130, true}, // next at 160
                               {"app", "output moved", 160, true}, // next at 190
                               {"app", "output moved", 189.9, false},
                               {"app", "output moved", 190, true}, // next at 220: capped
                               {"app", "output moved", 219, false},
                               {"app", "output moved", 220, true},
                           });
}

TEST(TapRecoveryBackoff, ADifferentIssueStartsAgainAtTwoSeconds)
{
    TapRecoveryBackoff backoff(2.0, 30.0);
    expectPermits(backoff, {
                               {"app", "client changed", 100, true},
                               {"app", "client changed", 102, true}, // next at 106
                               {"app", "output moved", 103, true},   // inside the old delay; next at 105
                               {"app", "output moved", 104, false},
                               {"app", "output moved", 105, true}, // second attempt: next at 109
                               {"app", "client changed", 106, true}, // the old issue was replaced: attempt 1
                               {"app", "client changed", 107, false},
                               {"app", "client changed", 108, true},
                           });
}

TEST(TapRecoveryBackoff, KeysBackOffIndependentlyAndResetForgetsOne)
{
    TapRecoveryBackoff backoff(2.0, 30.0);
    expectPermits(backoff, {
                               {"a", "issue", 0, true},
                               {"a", "issue", 2, true}, // next at 6
                               {"b", "issue", 2, true}, // next at 4
                               {"b", "issue", 4, true},
                               {"a", "issue", 5, false},
                           });
    backoff.reset("a");
    backoff.reset("never-seen");
    expectPermits(backoff, {
                               {"a", "other issue", 5, true}, // attempt 1: next at 7
                               {"a", "other issue", 6.9, false},
                               {"a", "other issue", 7, true},
                               {"b", "issue", 7.9, false}, // b untouched: next at 8
                               {"b", "issue", 8, true},
                           });
}

struct BackoffLimits {
    const char* name;
    double initial;
    double maximum;
    double storedInitial;
    double storedMaximum;
};

TEST(TapRecoveryBackoff, CreationKeepsTheDelaysWithinSenseAndNaNTakesTheBound)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<BackoffLimits> cases{
        {"usual", 2, 30, 2, 30},
        {"zero initial", 0, 30, 0.1, 30},
        {"negative initial", -5, 30, 0.1, 30},
        {"NaN initial", nan, 30, 0.1, 30},
        {"maximum below initial", 2, 1, 2, 2},
        {"NaN maximum", 5, nan, 5, 5},
        {"both NaN", nan, nan, 0.1, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TapRecoveryBackoff backoff(c.initial, c.maximum);
        EXPECT_EQ(backoff.initialDelay(), c.storedInitial);
        EXPECT_EQ(backoff.maximumDelay(), c.storedMaximum);
        // The first delay is the stored initial one.
        ASSERT_TRUE(backoff.permit("k", "i", 1000));
        EXPECT_FALSE(backoff.permit("k", "i", 1000 + c.storedInitial * 0.99));
        EXPECT_TRUE(backoff.permit("k", "i", 1000 + c.storedInitial));
    }
}

TEST(TapRecoveryBackoff, TheGrowthStopsAtTwoToTheTwentieth)
{
    TapRecoveryBackoff backoff(0.1, 1e9);
    const double longest = 0.1 * 1048576.0; // 2^20 steps of doubling
    double now = 0;
    // Twenty-one attempts reach the longest delay; later ones keep it.
    for (int attempt = 1; attempt <= 24; ++attempt) {
        ASSERT_TRUE(backoff.permit("k", "i", now)) << "attempt " << attempt;
        const double delay = attempt >= 21 ? longest : 0.1 * std::ldexp(1.0, attempt - 1);
        EXPECT_FALSE(backoff.permit("k", "i", now + delay * 0.999)) << "attempt " << attempt;
        now += delay;
    }
}

// ---- discovery health ----------------------------------------------------------

struct Recovery {
    double now;
    double maximumAge;
    bool expected;
};

TEST(DiscoveryHealth, RecoveryNeedsAFreshSuccessfulLatestRead)
{
    DiscoveryHealth health;
    EXPECT_FALSE(health.allowsRecovery(0, 6));
    EXPECT_FALSE(health.allowsRecovery(1e9, 1e12));

    health.record(true, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& r : std::vector<Recovery>{
             {10, 6, true},
             {15.9, 6, true},
             {16, 6, false}, // strictly younger than the maximum age
             {9, 6, false},  // earlier than the read
             {nan, 6, false},
             {12, nan, false},
         })
        EXPECT_EQ(health.allowsRecovery(r.now, r.maximumAge), r.expected) << r.now << " / " << r.maximumAge;

    health.record(false, 11);
    EXPECT_EQ(health.lastSuccessfulRead, 10.0);
    EXPECT_EQ(health.lastAttempt, 11.0);
    EXPECT_FALSE(health.allowsRecovery(12, 6));

    health.record(true, 12);
    EXPECT_TRUE(health.allowsRecovery(13, 6));
}

TEST(DiscoveryHealth, AFailedFirstReadNeverAllowsRecovery)
{
    DiscoveryHealth health;
    health.record(false, 10);
    EXPECT_FALSE(health.latestReadSucceeded);
    EXPECT_EQ(health.lastSuccessfulRead, std::nullopt);
    EXPECT_EQ(health.lastAttempt, 10.0);
    EXPECT_FALSE(health.allowsRecovery(10, 6));
}

} // namespace
