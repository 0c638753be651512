#include "TolvanService/SleepWake.hpp"

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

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
        AudioProcessDiscovery::Probe probe;
        {
            const auto self = weak.lock();
            if (!self) return;
            probe = self->audioDiscovery().probe;
        }
        // What plays now, read before anything is engaged: the applications
        // whose settings need a tap are eligible at the first reconcile, so
        // a muted one already playing is held from the start rather than
        // heard until a later read names it.
        auto read = probe ? probe() : std::nullopt;
        const auto self = weak.lock();
        if (!self) return;
        self->serialQueue().async([weak, read = std::move(read)] {
            if (const auto runtime = weak.lock()) runtime->sleepWake().markAudioSystemReady(read);
        });
    });
}

void SleepWake::markAudioSystemReady(const std::optional<AudioDiscovery>& read)
{
    assertOnQueue(runtime_.serialQueue());
    coreAudioReady_.store(true, std::memory_order_release);
    EngagementEngine& engine = runtime_.engine();
    // A sleep whose wake (or a loss of the host whose return) came during the
    // warm-up: it found the host not ready and left the suspension; nothing
    // else would lift it. The reconcile below then engages the applications.
    if (suspendedBeforeReady_ && !asleep_ && !hostGone_) engine.setHardwareSuspended(false);
    const bool suspended = suspendedBeforeReady_ && (asleep_ || hostGone_);
    suspendedBeforeReady_ = false;
    // The groups first: a tap may play to one.
    runtime_.outputGroups().reconcile(engine.config()->groups, false);
    // Publishes the eligibility (the standing-control applications among
    // those read) and asks for a reconcile.
    runtime_.recordAudioDiscovery(read);
    // Said once it is true: after the reconcile that engages them.
    runtime_.reconcileThen([suspended] {
        Log::info(suspended ? "tolvan: the audio system answers; the taps stay suspended until the wake"
                            : "tolvan: the audio system answers; the applications that need a tap are engaged");
    });
}

void SleepWake::willSleep()
{
    Log::info("tolvan: the system goes to sleep; every tap is suspended");
    runtime_.engine().setHardwareSuspended(true);
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    runtime_.serialQueue().async([weak] {
        const auto runtime = weak.lock();
        if (!runtime) return;
        SleepWake& self = runtime->sleepWake();
        self.asleep_ = true;
        if (!self.coreAudioReady()) self.suspendedBeforeReady_ = true;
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
    rebuild("tolvan: rebuilt engaged taps after wake");
}

void SleepWake::audioHostLost()
{
    assertOnQueue(runtime_.serialQueue());
    hostGone_ = true;
    if (!coreAudioReady()) suspendedBeforeReady_ = true;
    runtime_.engine().setHardwareSuspended(true);
}

void SleepWake::audioHostReturned()
{
    assertOnQueue(runtime_.serialQueue());
    hostGone_ = false;
    rebuild("tolvan: rebuilt every tap and output group on the audio host that came back");
}

void SleepWake::rebuild(const char* why)
{
    if (!coreAudioReady()) {
        Log::info("tolvan: a suspension ended during the warm-up, which engages the applications");
        return;
    }
    if (asleep_ || hostGone_) return;
    runtime_.taps().resetCreationBackoff();
    EngagementEngine& engine = runtime_.engine();
    engine.setHardwareSuspended(false);
    runtime_.outputGroups().reconcile(engine.config()->groups, true);
    for (const auto& id : engine.engagedBundleIDs()) runtime_.scheduleTapRefresh(id, true);
    Log::info(why);
}

} // namespace tolvan
