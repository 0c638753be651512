// The runtime's special moments seen through their port: the warm-up that
// marks the audio system ready, sleep and wake, the audio host lost and
// returned, and the orders they come in. A fake runtime answers the port and
// records what is asked of it; the engine is real, and says whether the taps
// are suspended; the state queue is real and drained by the test, and the
// warm-up's background work and the wake's delay run when a step says so.

#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/SleepWake.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "CapturedLog.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test::sleepwake {
namespace {

const std::string sleepWakePlayer = "com.example.player";

// What the moments asked of the runtime and of the audio system, in order.
class SleepWakeTrace {
public:
    void add(std::string line)
    {
        const std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> lines() const
    {
        const std::lock_guard guard(lock_);
        return lines_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Two physical outputs, and the output groups' aggregates made on them: a
// group made anew shows in the trace, one kept as it is does not.
class SleepWakeGroupHardware final : public platform::audio::UnavailableHardware {
public:
    using DeviceID = platform::audio::DeviceID;

    explicit SleepWakeGroupHardware(SleepWakeTrace& trace) : trace_(trace) {}

    std::optional<std::vector<DeviceID>> devices() override
    {
        const std::lock_guard guard(lock_);
        std::vector<DeviceID> ids;
        for (const auto& [id, uid] : uids_) ids.push_back(id);
        return ids;
    }
    std::optional<std::string> deviceUID(DeviceID device) override
    {
        const std::lock_guard guard(lock_);
        const auto found = uids_.find(device);
        if (found == uids_.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::int64_t> deviceChannels(DeviceID, Direction direction) override
    {
        return direction == Direction::output ? 2 : 0;
    }
    MadeDevice makeCombinedOutput(const CombinedOutput& output) override
    {
        trace_.add("group made");
        const std::lock_guard guard(lock_);
        uids_[next_] = output.uid;
        return {next_++, 0};
    }
    std::int32_t removeCombinedOutput(DeviceID device) override
    {
        const std::lock_guard guard(lock_);
        uids_.erase(device);
        return 0;
    }

private:
    SleepWakeTrace& trace_;
    std::mutex lock_;
    std::map<DeviceID, std::string> uids_{{1, "speakers"}, {2, "headphones"}};
    DeviceID next_ = 100;
};

// The engine's taps: each made at once.
class SleepWakeTaps final : public TapProviding {
public:
    TapHandle createTap(const std::string&) override { return std::make_shared<TapObject>(); }
    void destroyTap(const TapHandle&) override {}
};

// The runtime as the moments see it. Background work and delayed work wait
// until the test runs them.
class SleepWakeRuntime final : public SleepWake::Host {
public:
    SleepWakeRuntime(SleepWakeTrace& trace, std::shared_ptr<platform::dispatch::SerialQueue> queue,
                     OutputGroupManager& groups)
        : trace_(trace), queue_(std::move(queue)), groups_(groups)
    {
        env_.background = [this](RuntimeEnvironment::Work work) {
            const std::lock_guard guard(lock_);
            background_.push_back(std::move(work));
        };
        env_.after = [this](double seconds, RuntimeEnvironment::Work work) {
            trace_.add("after " + std::to_string(seconds).substr(0, 4));
            const std::lock_guard guard(lock_);
            delayed_.push_back(std::move(work));
        };
        env_.sleep = [](double) {};
        env_.warmUpProbe = [] { return 0.001; };
    }

    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return *queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }
    OutputGroupManager& outputGroups() override { return groups_; }
    std::function<std::optional<AudioDiscovery>()> audioProcessProbe() const override
    {
        return [this]() -> std::optional<AudioDiscovery> {
            trace_.add("read");
            if (!readSucceeds) return std::nullopt;
            AudioDiscovery read;
            read.resolved[sleepWakePlayer] = {true, false, true};
            return read;
        };
    }
    void recordAudioDiscovery(const std::optional<AudioDiscovery>& read) override
    {
        std::string line = "discovery:";
        if (!read) line += " failed";
        else
            for (const auto& [id, activity] : read->resolved) line += " " + id;
        trace_.add(line);
    }
    void followMovesFoundAfresh() override { trace_.add("follow moves"); }
    void reconcileThen(std::function<void()> then) override
    {
        trace_.add("reconcile");
        then();
    }
    void scheduleTapRefresh(const std::string& bundleID, bool force) override
    {
        trace_.add("refresh " + bundleID + (force ? " forced" : ""));
    }
    void resetTapCreationBackoff() override { trace_.add("reset back-off"); }

    // The runtime ends: what it left waiting finds it gone.
    void end() { alive_.reset(); }
    std::vector<RuntimeEnvironment::Work> takeBackground()
    {
        const std::lock_guard guard(lock_);
        return std::exchange(background_, {});
    }
    std::vector<RuntimeEnvironment::Work> takeDelayed()
    {
        const std::lock_guard guard(lock_);
        return std::exchange(delayed_, {});
    }

    bool readSucceeds = true;

private:
    SleepWakeTrace& trace_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    OutputGroupManager& groups_;
    RuntimeEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::mutex lock_;
    std::vector<RuntimeEnvironment::Work> background_;
    std::vector<RuntimeEnvironment::Work> delayed_;
};

enum class Moment {
    warmUpBegins,  // the warm-up's probe is handed to the background
    warmUpEnds,    // the probe and the read answer; the queue marks ready
    warmUp,        // both at once
    sleep,
    wakeSaid,      // the wake notice; its delay has not passed
    wakeDelayEnds, // the delayed rebuild runs on the queue
    wake,          // both at once
    hostLost,
    hostReturned,
    runtimeEnds,
};

const char* const readyEngaged = "tolvan: the audio system answers; the applications that need a tap are engaged";
const char* const readySuspended = "tolvan: the audio system answers; the taps stay suspended until the wake";
const char* const endedInWarmUp = "tolvan: a suspension ended during the warm-up, which engages the applications";
const char* const rebuiltAfterWake = "tolvan: rebuilt engaged taps after wake";
const char* const rebuiltHostBack = "tolvan: rebuilt every tap and output group on the audio host that came back";
const char* const goesToSleep = "tolvan: the system goes to sleep; every tap is suspended";

// What the warm-up asks, in its order: the groups before the read is
// recorded (a tap may play to one), the moves afresh, then the reconcile.
const std::vector<std::string> warmUpCalls{"read", "group made", "discovery: com.example.player", "follow moves",
                                           "reconcile"};
// A rebuild: the back-off forgotten, the groups made anew whatever this
// run made before, and every tap rebuilt.
const std::vector<std::string> rebuildCalls{"reset back-off", "group made", "refresh com.example.player forced"};

const std::vector<std::string> wakeDelayed{"after 0.25"};

std::vector<std::string> sleepWakeCalls(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct SleepWakeCase {
    const char* name;
    std::vector<Moment> moments;
    bool readSucceeds;
    // Afterwards.
    bool ready;
    bool suspended;
    std::vector<std::string> calls;
    std::vector<std::string> said; // the moments' own log lines
};

void PrintTo(const SleepWakeCase& c, std::ostream* os) { *os << c.name; }

class SleepWakeMoments : public ::testing::TestWithParam<SleepWakeCase> {
protected:
    SleepWakeMoments()
    {
        // Reconciles asked for by a suspension or its end are the runtime's
        // to run; the tap made here stays held throughout.
        engine->reconciliationScheduler = [] {};
        engine->reconcile();
    }
    ~SleepWakeMoments() override { drain(); }

    static std::shared_ptr<EngagementEngine> makeEngine()
    {
        TolvanConfig config;
        AppAudioState player;
        player.id = player.displayName = sleepWakePlayer;
        player.volume = 0.5; // its settings need a tap
        config.apps = {player};
        OutputGroup group;
        group.id = "desk";
        group.name = "Desk";
        group.members = {OutputGroupMember("speakers", 1.0, false), OutputGroupMember("headphones", 1.0, false)};
        config.groups = {group};
        return EngagementEngine::create(config, std::make_shared<SleepWakeTaps>(), {}, 48000, false);
    }

    void drain() { queue->sync([] {}); }

    void run(Moment moment)
    {
        switch (moment) {
        case Moment::warmUpBegins: moments.warmUpThenEngagePersistedApps(); break;
        case Moment::warmUpEnds:
            for (auto& work : runtime.takeBackground()) work();
            break;
        case Moment::warmUp:
            run(Moment::warmUpBegins);
            run(Moment::warmUpEnds);
            break;
        case Moment::sleep: moments.willSleep(); break;
        case Moment::wakeSaid: moments.didWake(); break;
        case Moment::wakeDelayEnds:
            for (auto& work : runtime.takeDelayed()) queue->sync(work);
            break;
        case Moment::wake:
            run(Moment::wakeSaid);
            run(Moment::wakeDelayEnds);
            break;
        case Moment::hostLost: queue->sync([this] { moments.audioHostLost(); }); break;
        case Moment::hostReturned: queue->sync([this] { moments.audioHostReturned(); }); break;
        case Moment::runtimeEnds: runtime.end(); break;
        }
        drain();
    }

    std::vector<std::string> said() const
    {
        std::vector<std::string> own;
        for (const auto& line : log.messages())
            if (!line.starts_with("tolvan: output group ") && !line.starts_with("tolvan: removed output group "))
                own.push_back(line);
        return own;
    }

    CapturedLog log;
    SleepWakeTrace trace;
    std::shared_ptr<platform::dispatch::SerialQueue> queue =
        std::make_shared<platform::dispatch::SerialQueue>("tolvan.test.sleep-wake");
    std::shared_ptr<TolvanDeviceManager> devices =
        std::make_shared<TolvanDeviceManager>(std::make_shared<SleepWakeGroupHardware>(trace), queue);
    OutputGroupManager groups{devices};
    SleepWakeRuntime runtime{trace, queue, groups};
    std::shared_ptr<EngagementEngine> engine = makeEngine();
    SleepWake moments{runtime, *engine};
};

TEST_P(SleepWakeMoments, suspendAndRebuildTheTapsInEveryOrder)
{
    const SleepWakeCase& c = GetParam();
    runtime.readSucceeds = c.readSucceeds;
    for (const Moment moment : c.moments) run(moment);
    EXPECT_EQ(moments.audioSystemReady(), c.ready);
    EXPECT_EQ(!engine->wantsTap(sleepWakePlayer), c.suspended);
    EXPECT_EQ(trace.lines(), c.calls);
    EXPECT_EQ(said(), c.said);
}

using M = Moment;

const std::vector<SleepWakeCase> sleepWakeCases{
    // The warm-up reads what plays before anything is engaged and hands the
    // read on; a failed read is handed on as failed.
    {"warmUpEngagesFromItsRead", {M::warmUp}, true, true, false, warmUpCalls, {readyEngaged}},
    {"warmUpWhoseReadFailed", {M::warmUp}, false, true, false,
        {"read", "group made", "discovery: failed", "follow moves", "reconcile"}, {readyEngaged}},
    {"notReadyUntilTheProbeAnswers", {M::warmUpBegins}, true, false, false, {}, {}},
    // A runtime that ended meanwhile is not touched.
    {"runtimeEndedDuringTheWarmUp", {M::warmUpBegins, M::runtimeEnds, M::warmUpEnds}, true, false, false, {}, {}},

    // Once ready: a sleep suspends at once; its wake, after its delay,
    // forgets the back-off and rebuilds the groups and every tap.
    {"sleep", {M::warmUp, M::sleep}, true, true, true, warmUpCalls, {readyEngaged, goesToSleep}},
    {"sleepThenWake", {M::warmUp, M::sleep, M::wake}, true, true, false,
        sleepWakeCalls({warmUpCalls, wakeDelayed, rebuildCalls}),
        {readyEngaged, goesToSleep, rebuiltAfterWake}},
    {"wakeWithoutASleepRebuildsAll", {M::warmUp, M::wake}, true, true, false,
        sleepWakeCalls({warmUpCalls, wakeDelayed, rebuildCalls}), {readyEngaged, rebuiltAfterWake}},
    {"wakeBeforeItsDelayEnds", {M::warmUp, M::sleep, M::wakeSaid}, true, true, true,
        sleepWakeCalls({warmUpCalls, wakeDelayed}), {readyEngaged, goesToSleep}},
    {"runtimeEndedBeforeTheWakeDelayEnds", {M::warmUp, M::sleep, M::wakeSaid, M::runtimeEnds, M::wakeDelayEnds}, true,
        true, true, sleepWakeCalls({warmUpCalls, wakeDelayed}), {readyEngaged, goesToSleep}},

    // Before ready: a sleep and its wake both within the warm-up leave no
    // suspension; a sleep whose wake has not come keeps the taps suspended
    // at ready, and its later wake lifts it.
    {"sleepAndWakeWithinTheWarmUp", {M::warmUpBegins, M::sleep, M::wake, M::warmUpEnds}, true, true, false,
        sleepWakeCalls({wakeDelayed, warmUpCalls}), {goesToSleep, endedInWarmUp, readyEngaged}},
    {"sleepWithinTheWarmUpWakeAfter", {M::warmUpBegins, M::sleep, M::warmUpEnds}, true, true, true, warmUpCalls,
        {goesToSleep, readySuspended}},
    {"sleepWithinTheWarmUpThenWake", {M::warmUpBegins, M::sleep, M::warmUpEnds, M::wake}, true, true, false,
        sleepWakeCalls({warmUpCalls, wakeDelayed, rebuildCalls}),
        {goesToSleep, readySuspended, rebuiltAfterWake}},
    {"wakeWithinTheWarmUpWithoutASleep", {M::warmUpBegins, M::wake, M::warmUpEnds}, true, true, false,
        sleepWakeCalls({wakeDelayed, warmUpCalls}), {endedInWarmUp, readyEngaged}},

    // The host lost is a sleep as far as the taps go, and its return a wake.
    {"hostLost", {M::warmUp, M::hostLost}, true, true, true, warmUpCalls, {readyEngaged}},
    {"hostLostAndBack", {M::warmUp, M::hostLost, M::hostReturned}, true, true, false,
        sleepWakeCalls({warmUpCalls, rebuildCalls}),
        {readyEngaged, rebuiltHostBack}},
    {"hostLostWithinTheWarmUp", {M::warmUpBegins, M::hostLost, M::warmUpEnds}, true, true, true, warmUpCalls,
        {readySuspended}},
    {"hostLostAndBackWithinTheWarmUp", {M::warmUpBegins, M::hostLost, M::hostReturned, M::warmUpEnds}, true, true,
        false, warmUpCalls, {endedInWarmUp, readyEngaged}},

    // A suspension lasts while either cause holds.
    {"wakeWhileTheHostIsGone", {M::warmUp, M::hostLost, M::sleep, M::wake}, true, true, true,
        sleepWakeCalls({warmUpCalls, wakeDelayed}), {readyEngaged, goesToSleep}},
    {"hostBackWhileAsleep", {M::warmUp, M::sleep, M::hostLost, M::hostReturned}, true, true, true, warmUpCalls,
        {readyEngaged, goesToSleep}},
    {"hostBackAfterTheWake", {M::warmUp, M::hostLost, M::sleep, M::wake, M::hostReturned}, true, true, false,
        sleepWakeCalls({warmUpCalls, wakeDelayed, rebuildCalls}),
        {readyEngaged, goesToSleep, rebuiltHostBack}},
    {"hostLostAndBackWithinTheWarmUpWhileAsleep",
        {M::warmUpBegins, M::sleep, M::hostLost, M::hostReturned, M::warmUpEnds}, true, true, true, warmUpCalls,
        {goesToSleep, readySuspended}},
};

INSTANTIATE_TEST_SUITE_P(SleepWake, SleepWakeMoments, ::testing::ValuesIn(sleepWakeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test::sleepwake
