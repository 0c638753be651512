#include "TolvanService/SleepWake.hpp"

#include "TolvanService/Log.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

namespace tolvan {

namespace {

constexpr int maximumWarmUpProbes = 40;
constexpr double fastProbeSeconds = 0.05;
constexpr double probePause = 0.5;

} // namespace

SleepWake::SleepWake(TolvanRuntime& runtime) : runtime_(runtime) {}

void SleepWake::warmUpThenEngagePersistedApps()
{
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    const TolvanRuntime::Environment env = runtime_.environment();
    env.background([weak, env] {
        for (int probe = 0; probe < maximumWarmUpProbes; ++probe) {
            if (env.warmUpProbe() < fastProbeSeconds) break;
            env.sleep(probePause);
        }
        env.sleep(probePause);
        const auto self = weak.lock();
        if (!self) return;
        self->serialQueue().async([weak] {
            if (const auto runtime = weak.lock()) runtime->sleepWake().markCoreAudioReady();
        });
    });
}

void SleepWake::markCoreAudioReady()
{
    assertOnQueue(runtime_.serialQueue());
    coreAudioReady_.store(true, std::memory_order_release);
    EngagementEngine& engine = runtime_.engine();
    // A sleep whose wake came during the warm-up: the wake found the host
    // not ready and left the suspension; nothing else would lift it. The
    // reconcile below then engages the applications.
    if (sleptBeforeReady_ && !asleep_) engine.setHardwareSuspended(false);
    sleptBeforeReady_ = false;
    runtime_.outputGroups().reconcile(engine.config().groups, false);
    engine.requestReconcile();
}

void SleepWake::willSleep()
{
    runtime_.engine().setHardwareSuspended(true);
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    runtime_.serialQueue().async([weak] {
        const auto runtime = weak.lock();
        if (!runtime) return;
        SleepWake& self = runtime->sleepWake();
        self.asleep_ = true;
        if (!self.coreAudioReady()) self.sleptBeforeReady_ = true;
    });
}

void SleepWake::didWake()
{
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    runtime_.environment().after(wakeDelay, [weak] {
        if (const auto runtime = weak.lock()) runtime->sleepWake().rebuildAfterWake();
    });
}

void SleepWake::rebuildAfterWake()
{
    assertOnQueue(runtime_.serialQueue());
    asleep_ = false;
    if (!coreAudioReady()) return; // the warm-up lifts the suspension
    runtime_.taps().resetCreationBackoff();
    EngagementEngine& engine = runtime_.engine();
    engine.setHardwareSuspended(false);
    runtime_.outputGroups().reconcile(engine.config().groups, true);
    for (const auto& id : engine.engagedBundleIDs()) runtime_.scheduleTapRefresh(id, true);
    Log::info("tolvan: rebuilt engaged taps after wake");
}

} // namespace tolvan
