#include "TolvanCore/TapActivityWindow.hpp"
#include "TolvanCore/TapProcessIdentity.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace tolvan;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---- recent signal and idleness ------------------------------------------------

struct Signal {
    const char* name;
    double lastRawAudioAt;
    double createdAt;
    double lastIOAt;
    double now;
    double within;
    std::optional<bool> expected;
};

TEST(TapActivityWindow, RecentSignalAnswersOnlyWhenTheTimesSupportAnAnswer)
{
    const std::vector<Signal> cases{
        {"never carried audio, four seconds old", 0, 100, 104, 104, 2, false},
        {"never carried audio, one second old", 0, 103, 104, 104, 2, true},
        {"audio one second ago", 103, 90, 104, 104, 2, true},
        {"audio exactly at the edge of the window", 102, 90, 104, 104, 2, true},
        {"audio just outside the window", 101.9, 90, 104, 104, 2, false},
        {"stale I/O proves nothing", 102.5, 90, 100, 103, 2, std::nullopt},
        {"stale I/O, never carried audio", 0, 100, 100, 103, 2, std::nullopt},
        {"I/O exactly at the edge of the window", 0, 90, 101, 103, 2, false},
        {"zero window", 103, 90, 104, 104, 0, std::nullopt},
        {"negative window", 103, 90, 104, 104, -1, std::nullopt},
        {"infinite window", 103, 90, 104, 104, inf, std::nullopt},
        {"NaN window", 103, 90, 104, 104, nan, std::nullopt},
        {"raw audio in the future", 105, 90, 104, 104, 2, std::nullopt},
        {"negative raw-audio time", -1, 90, 104, 104, 2, std::nullopt},
        {"created in the future", 0, 105, 104, 104, 2, std::nullopt},
        {"I/O in the future", 0, 100, 105, 104, 2, std::nullopt},
        {"NaN now", 0, 100, 104, nan, 2, std::nullopt},
        {"infinite creation time", 0, inf, 104, 104, 2, std::nullopt},
        {"NaN I/O time", 0, 100, nan, 104, 2, std::nullopt},
        {"NaN raw-audio time", nan, 100, 104, 104, 2, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TapActivityWindow::recentSignal(c.lastRawAudioAt, c.createdAt, c.lastIOAt, c.now, c.within),
                  c.expected)
            << c.name;
}

struct Idle {
    const char* name;
    double lastRawAudioAt;
    double createdAt;
    double now;
    bool inactive;
};

TEST(TapActivityWindow, RawAudioIsInactiveOnlyAfterMoreThanTheLimit)
{
    const std::vector<Idle> cases{
        {"never carried audio, 21 s old", 0, 0, 21, true},
        {"never carried audio, exactly 20 s old", 0, 0, 20, false},
        {"silence counts from the last raw audio", 100, 0, 119, false},
        {"last raw audio 20.5 s ago", 100, 0, 120.5, true},
        {"a new tap that never carried audio", 0, 1000, 1010, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TapActivityWindow::isRawAudioInactive(c.lastRawAudioAt, c.createdAt, c.now, 20), c.inactive)
            << c.name;
}

struct Deaf {
    const char* name;
    double lastRawAudioAt;
    double readyAt;
    double now;
    bool carriesNothing;
};

TEST(TapActivityWindow, ATapCarriesNothingOnlyWhenItRanLongerThanTheLimitWithoutSound)
{
    const std::vector<Deaf> cases{
        {"ran 2.5 s, never heard a sound", 0, 100, 102.5, true},
        {"ran exactly 2 s", 0, 100, 102, false},
        {"not running yet, however old", 0, 0, 1000, false},
        {"heard a sound once, long ago", 50, 100, 1000, false},
        {"heard a sound before it ran (the metrics came first)", 99.9, 100, 103, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TapActivityWindow::carriesNothing(c.lastRawAudioAt, c.readyAt, c.now, 2), c.carriesNothing) << c.name;
}

// ---- process identity ---------------------------------------------------------------

TEST(TapProcessIdentity, WithoutActiveSetsEveryObjectAndProcessIsActive)
{
    const TapProcessIdentity identity({1, 2}, {10, 11}, {40}, 10);
    EXPECT_EQ(identity.activeObjects, (std::set<std::uint32_t>{1, 2}));
    EXPECT_EQ(identity.activePids, (std::set<std::int32_t>{10, 11}));

    const TapProcessIdentity partly({1, 2}, {10, 11}, {40}, 10, std::set<std::uint32_t>{2}, std::set<std::int32_t>{});
    EXPECT_EQ(partly.activeObjects, (std::set<std::uint32_t>{2}));
    EXPECT_TRUE(partly.activePids.empty());

    EXPECT_EQ(TapProcessIdentity{}, TapProcessIdentity({}, {}, {}, std::nullopt));
}

struct Reading {
    const char* name;
    TapProcessIdentity recorded;
    TapProcessIdentity current;
    bool needsRefresh;
};

TEST(TapProcessIdentity, RebuildsOnlyForChangesThatMoveTheAudio)
{
    using Objects = std::set<std::uint32_t>;
    using Pids = std::set<std::int32_t>;
    const TapProcessIdentity base({1, 2}, {10}, {40}, 100);

    const std::vector<Reading> cases{
        {"the same reading", base, base, false},
        {"owner became known", TapProcessIdentity({1, 2}, {10}, {40}, std::nullopt), base, true},
        {"owner changed", base, TapProcessIdentity({1, 2}, {10}, {40}, 101), true},
        {"owner no longer known", base, TapProcessIdentity({1, 2}, {10}, {40}, std::nullopt), false},
        {"objects both added and removed under the same processes", base,
         TapProcessIdentity({2, 3}, {10}, {40}, 100, Objects{}, Pids{}), true},
        {"an object added that does not play", base, TapProcessIdentity({1, 2, 3}, {10}, {40}, 100, Objects{2}, Pids{10}),
         false},
        {"an object added that plays", base, TapProcessIdentity({1, 2, 3}, {10}, {40}, 100, Objects{3}, Pids{10}), true},
        {"an object removed", base, TapProcessIdentity({2}, {10}, {40}, 100), false},
        {"objects replaced while processes also changed", base,
         TapProcessIdentity({2, 3}, {10, 11}, {40}, 100, Objects{}, Pids{}), false},
        {"a new process that does not play yet", base,
         TapProcessIdentity({1, 2, 3}, {10, 11}, {40}, 100, Objects{1}, Pids{10}), false},
        {"a playing process that is new, every object known", base,
         TapProcessIdentity({1, 2}, {10, 77}, {40}, 100, Objects{1, 2}, Pids{77}), true},
        {"the output devices changed", base, TapProcessIdentity({1, 2}, {10}, {41}, 100), true},
        {"an output device added", base, TapProcessIdentity({1, 2}, {10}, {40, 41}, 100), true},
        {"no output devices reported", base, TapProcessIdentity({1, 2}, {10}, {}, 100), false},
        {"an empty recorded identity and a playing reading", TapProcessIdentity{}, base, true},
        {"an empty reading", base, TapProcessIdentity{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.recorded.needsRefresh(c.current), c.needsRefresh) << c.name;
}

TEST(TapProcessIdentity, MovedToOneDeviceItDidNotPlayTo)
{
    const auto playingTo = [](std::set<std::uint32_t> devices) {
        return TapProcessIdentity({1}, {10}, std::move(devices), 10);
    };
    const struct {
        const char* name;
        std::set<std::uint32_t> builtFor, now;
        std::optional<std::uint32_t> movedTo;
    } cases[] = {
        {"the same device", {40}, {40}, std::nullopt},
        {"another device", {40}, {41}, 41u},
        {"from two devices to another", {40, 42}, {41}, 41u},
        {"from two devices to one of them", {40, 41}, {41}, std::nullopt},
        {"to two devices", {40}, {40, 41}, std::nullopt},
        {"to none", {40}, {}, std::nullopt},
        {"from none (nothing to compare with)", {}, {41}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(playingTo(c.builtFor).movedTo(playingTo(c.now)), c.movedTo) << c.name;
    // A process that started since (the application restarted) plays
    // where it started: no one moved it.
    EXPECT_EQ(playingTo({40}).movedTo(TapProcessIdentity({2}, {11}, {41}, 11)), std::nullopt);
    EXPECT_EQ(playingTo({40}).movedTo(TapProcessIdentity({1, 2}, {10, 11}, {41}, 10)), std::nullopt);
}

} // namespace
