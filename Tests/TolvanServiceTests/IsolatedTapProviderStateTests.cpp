// What the isolated tap provider and a live worker tell each other: the
// states it sends (whole, as changes, or not at all), the watch of the
// figures, and the times and events the worker reports.

#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "Support/Clock.hpp"

#include "IsolatedProviderFixture.hpp"
#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tolvan::test {
namespace {

TEST_F(IsolatedProvider, SyncSendsEveryLiveWorkerItsCurrentState)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->syncStates();
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncStates();
    // A state not yet written when a newer one comes is skipped; the newest
    // always arrives.
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->app.volume == 0.25;
    }));
    EXPECT_EQ(followed(lines(worker, ".input"))->app.id, providerPlayer);
    provider->destroyTap(handle);
}

// Whether a client watches the figures goes to every live worker with its
// state, once each time it changes, and to a worker started later in its
// first state.
TEST_F(IsolatedProvider, TheWatchOfTheFiguresGoesToEveryWorkerWithItsState)
{
    const auto worker = script("ready.sh", "echo '" + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    provider->watchMetrics(true);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->metricsWatched;
    }));
    const auto sent = lines(worker, ".input").size();
    provider->watchMetrics(true);
    provider->watchMetrics(false);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && !state->metricsWatched;
    }));
    EXPECT_EQ(lines(worker, ".input").size(), sent + 1) << "a watch that goes on as it was is not sent again";
    provider->destroyTap(handle);
}

// A worker whose I/O and raw audio run says so once: their times are now
// for as long as it does not say otherwise, and age from when it says they
// stopped.
TEST_F(IsolatedProvider, TimesOfAnIORunningOnAreNowUntilTheWorkerSaysItStopped)
{
    const std::string running = R"({"kind":"metrics","level":0.5,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":true,"rawAudioRunning":true})";
    const std::string stopped = R"({"kind":"metrics","level":0,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":false,"rawAudioRunning":false})";
    const auto worker = script("running.sh", "echo '" + readyLine + "'\necho '" + running + R"('
IFS= read -r first
while IFS= read -r line; do
  case "$line" in *'"action":"stop"'*) exit 0;; esac
  echo ')" + stopped + R"('
done
exit 0
)");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.5f; }));
    EXPECT_FALSE(provider->ioStale(providerPlayer, 10)) << "its I/O runs, whatever the time it last gave";
    EXPECT_EQ(provider->recentAudioSignal(providerPlayer), true);
    const auto snapshot = provider->workerSnapshot(providerPlayer);
    ASSERT_TRUE(snapshot);
    EXPECT_GT(snapshot->lastIOAt, 1000.5);
    EXPECT_GT(snapshot->lastRawAudioAt, 1000.5);

    // Any state line makes it say that both stopped.
    provider->watchMetrics(true);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.0f; }));
    EXPECT_TRUE(provider->ioStale(providerPlayer, 10));
    EXPECT_EQ(provider->workerSnapshot(providerPlayer)->lastRawAudioAt, 1000.5);
    provider->destroyTap(handle);
}

// A worker that said its I/O runs and then says nothing for longer than its
// keep-alive hangs (stopped, deadlocked): its I/O counts as having run last
// when it was last heard from, so the health pass rebuilds its tap. It took
// it as running for good.
TEST_F(IsolatedProvider, AWorkerThatSaysNothingForLongerThanItsKeepAliveIsStale)
{
    const std::string running = R"({"kind":"metrics","level":0.5,"lastIOAt":1000.5,"lastRawAudioAt":1000.5,)"
                                R"("ioRunning":true,"rawAudioRunning":true})";
    const auto worker = script("hangs.sh", "echo '" + readyLine + "'\necho '" + running + "'\n" + readUntilStop);
    silentWorkerAfter = 0.3;
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.5f; }));
    const double heard = kelmar::Clock::secondsSince1970();
    EXPECT_TRUE(eventually([&] { return provider->ioStale(providerPlayer, 0.5); }, 10.0));
    const auto snapshot = provider->workerSnapshot(providerPlayer);
    ASSERT_TRUE(snapshot);
    EXPECT_LE(snapshot->lastIOAt, heard);
    EXPECT_LE(snapshot->lastRawAudioAt, heard);
    provider->destroyTap(handle);
}

// A push that leaves a worker's state as it was (a change that concerns
// other applications) sends that worker nothing: it has nothing to apply.
TEST_F(IsolatedProvider, APushThatLeavesAWorkersStateAsItWasSendsItNothing)
{
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    const std::int64_t posted = isolated(handle)->postedState();
    for (int push = 0; push < 3; ++push) provider->syncStates();
    provider->syncState(providerPlayer);
    EXPECT_EQ(isolated(handle)->postedState(), posted) << "nothing new, nothing posted";
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncStates();
    EXPECT_EQ(isolated(handle)->postedState(), posted + 1);
    ASSERT_TRUE(eventually([&] {
        const auto state = followed(lines(worker, ".input"));
        return state && state->app.volume == 0.25;
    }));
    EXPECT_EQ(lines(worker, ".input").size(), 2u) << "its first state and the one change, in order";
    provider->destroyTap(handle);
}

// A step sends what changed, a few dozen bytes, and not the whole state.
TEST_F(IsolatedProvider, AFaderStepSendsTheWorkerItsNewLevelInUnderAHundredBytes)
{
    const auto worker = script("ready.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + "'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    for (const double level : {0.53, 0.5346938775510204, 0.1}) {
        const std::size_t before = lines(worker, ".input").size();
        {
            std::lock_guard guard(mutex);
            volume = level;
        }
        provider->syncState(providerPlayer);
        ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() == before + 1; }));
        const auto input = lines(worker, ".input");
        EXPECT_LT(input.back().size() + 1, 100u) << input.back();
        EXPECT_EQ(followed(input)->app.volume, level);
    }
    provider->destroyTap(handle);
}

// A worker that lost track of its state asks for it whole, and gets it;
// later steps are changes again, on top of that state.
TEST_F(IsolatedProvider, AWorkerThatAsksForItsWholeStateGetsIt)
{
    const auto worker = script("resync.sh", "IFS= read -r first; printf '%s\\n' \"$first\" >> \"$0.input\"\necho '"
            + readyLine + R"('
asked=
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$0.input"
  case "$line" in *'"action":"change"'*) [ -z "$asked" ] && { asked=1; echo '{"kind":"resync"}'; };; esac
  case "$line" in *'"action":"stop"'*) exit 0;; esac
done
)");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    {
        std::lock_guard guard(mutex);
        volume = 0.5;
    }
    provider->syncState(providerPlayer);
    ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() >= 3; }));
    {
        std::lock_guard guard(mutex);
        volume = 0.25;
    }
    provider->syncState(providerPlayer);
    ASSERT_TRUE(eventually([&] { return lines(worker, ".input").size() >= 4; }));
    const auto input = lines(worker, ".input");
    ASSERT_EQ(input.size(), 4u);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[1])->action, "change");
    const auto whole = TapWorkerEnvelope::decodeLine(input[2]);
    ASSERT_TRUE(whole && whole->state);
    EXPECT_EQ(whole->state->app.volume, 0.5);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(input[3])->action, "change");
    EXPECT_EQ(followed(input)->app.volume, 0.25);
    provider->destroyTap(handle);
}

TEST_F(IsolatedProvider, AWorkerThatStopsReadingHoldsUpNoPushAndIsStoppedForANewStartAfterItsBackOff)
{
    const auto worker = script("deaf.sh", "IFS= read -r first; echo '" + readyLine + "'\nexec sleep 30\n");
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    {
        // One state line now fills the worker's pipe on its own.
        std::lock_guard guard(mutex);
        displayName.assign(256 * 1024, 'x');
    }
    const auto start = std::chrono::steady_clock::now();
    for (int push = 0; push < 5; ++push) provider->syncStates();
    // A blocked write would hold each push for the 2 s write time-out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

    ASSERT_TRUE(eventually([&] { return !failureList().empty(); }));
    EXPECT_EQ(failureList().front().rfind(providerPlayer + ": isolated tap helper exited", 0), 0u) << failureList().front();
    EXPECT_TRUE(logged("tolvan: isolated tap helper for " + providerPlayer + " stopped reading its state"));
    EXPECT_FALSE(isolated(handle)->process.isRunning());

    // As the runtime does on the failure: release it, then start anew.
    provider->destroyTap(handle);
    {
        std::lock_guard guard(mutex);
        displayName.clear();
    }
    EXPECT_EQ(provider->createTap(providerPlayer), nullptr) << "the same outputs wait for the back-off";
    clock = clock + 2.0;
    const auto again = provider->createTap(providerPlayer);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(starts(worker), 2u);
    provider->destroyTap(again);
}

TEST_F(IsolatedProvider, EventsAreConsumedInOrderWhateverTheirChunks)
{
    const std::string events = R"({"kind":"metrics","level":0.0005}\n{"kind":"metrics","level":0.0006,"targetDeviceUID":"other"}\n)"
                               R"({"kind":"au-failure","message":"no slot"}\n{"kind":"au-failure","slotID":"s1"}\nnot json\n)"
                               R"({"kind":"au-failure","slotID":"s2","message":"crashed"}\n{"kind":"surprise"}\n{"kind":"metr)";
    const auto worker = script("chatty.sh", "echo '" + readyLine + "'\nprintf '" + events
            + "'\nsleep 0.1\nprintf 'ics\",\"level\":0.9}\\n'\n" + readUntilStop);
    auto provider = make(worker);
    const auto handle = provider->createTap(providerPlayer);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(eventually([&] { return provider->level(providerPlayer) == 0.9f; }));
    {
        std::lock_guard guard(mutex);
        EXPECT_EQ(activity, (std::vector<std::string>{providerPlayer, providerPlayer})) << "0.0005 is not above the threshold";
        EXPECT_EQ(auFailures, (std::vector<std::string>{"s1: plug-in failed in tap helper", "s2: crashed"}));
    }
    EXPECT_EQ(provider->targetDevice(providerPlayer), "other");
    EXPECT_EQ(provider->sourceDevice(providerPlayer), "src") << "absent fields keep their values";
    provider->destroyTap(handle);
}

} // namespace
} // namespace tolvan::test
