#include "TolvanService/SleepWake.hpp"

#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

namespace tolvan {

namespace {

constexpr int maximumWarmUpProbes = 40;
constexpr double fastProbeSeconds = 0.05;
constexpr double probePause = 0.5;

} // namespace

SleepWake::SleepWake(Host& host, EngagementEngine& engine) : host_(host), engine_(engine) {}

void SleepWake::warmUpThenEngagePersistedApps()
{
    const auto alive = host_.lifetime();
    const RuntimeEnvironment env = host_.environment();
    env.background([this, alive, env] {
        for (int probe = 0; probe < maximumWarmUpProbes; ++probe) {
            if (env.warmUpProbe() < fastProbeSeconds) break;
            env.sleep(probePause);
        }
        env.sleep(probePause);
        std::function<std::optional<AudioDiscovery>()> probe;
        {
            const auto kept = alive.lock();
            if (!kept) return;
            probe = host_.audioProcessProbe();
        }
        // What plays now, read before anything is engaged: the applications
        // whose settings need a tap are eligible at the first reconcile, so
        // a muted one already playing is held from the start rather than
        // heard until a later read names it.
        auto read = probe ? probe() : std::nullopt;
        const auto kept = alive.lock();
        if (!kept) return;
        host_.stateQueue().async([this, alive, read = std::move(read)] {
            if (const auto kept = alive.lock()) markAudioSystemReady(read);
        });
    });
}

void SleepWake::markAudioSystemReady(const std::optional<AudioDiscovery>& read)
{
    assertOnQueue(host_.stateQueue());
    audioSystemReady_.store(true, std::memory_order_release);
    EngagementEngine& engine = engine_;
    // A sleep whose wake (or a loss of the host whose return) came during the
    // warm-up: it found the host not ready and left the suspension; nothing
    // else would lift it. The reconcile below then engages the applications.
    if (suspendedBeforeReady_ && !asleep_ && !hostGone_) engine.setHardwareSuspended(false);
    const bool suspended = suspendedBeforeReady_ && (asleep_ || hostGone_);
    suspendedBeforeReady_ = false;
    // The groups first: a tap may play to one.
    host_.outputGroups().reconcile(engine.config()->groups, false);
    // Publishes the eligibility (the standing-control applications among
    // those read) and asks for a reconcile.
    host_.recordAudioDiscovery(read);
    // Moves another tool made before now were heard by no one: made while no
    // service ran (a worker that played on kept the stream held, marked with
    // where it was sent), or before this one listened, from this read on.
    // Looked for afresh; an application whose tap this look engages is
    // judged once its tap runs (see TapHealer::followMovesByOtherTools).
    host_.followMovesFoundAfresh();
    // Said once it is true: after the reconcile that engages them.
    host_.reconcileThen([suspended] {
        Log::info(suspended ? "tolvan: the audio system answers; the taps stay suspended until the wake"
                            : "tolvan: the audio system answers; the applications that need a tap are engaged");
    });
}

void SleepWake::willSleep()
{
    Log::info("tolvan: the system goes to sleep; every tap is suspended");
    engine_.setHardwareSuspended(true);
    host_.stateQueue().async([this, alive = host_.lifetime()] {
        const auto kept = alive.lock();
        if (!kept) return;
        asleep_ = true;
        if (!audioSystemReady()) suspendedBeforeReady_ = true;
    });
}

void SleepWake::didWake()
{
    host_.environment().after(wakeDelay, [this, alive = host_.lifetime()] {
        if (const auto kept = alive.lock()) rebuildAfterWake();
    });
}

void SleepWake::rebuildAfterWake()
{
    assertOnQueue(host_.stateQueue());
    asleep_ = false;
    rebuild("tolvan: rebuilt engaged taps after wake");
}

void SleepWake::audioHostLost()
{
    assertOnQueue(host_.stateQueue());
    hostGone_ = true;
    if (!audioSystemReady()) suspendedBeforeReady_ = true;
    engine_.setHardwareSuspended(true);
}

void SleepWake::audioHostReturned()
{
    assertOnQueue(host_.stateQueue());
    hostGone_ = false;
    rebuild("tolvan: rebuilt every tap and output group on the audio host that came back");
}

void SleepWake::rebuild(const char* why)
{
    // The other of the two still holds the taps suspended.
    if (asleep_ || hostGone_) return;
    if (!audioSystemReady()) {
        Log::info("tolvan: a suspension ended during the warm-up, which engages the applications");
        return;
    }
    host_.resetTapCreationBackoff();
    EngagementEngine& engine = engine_;
    engine.setHardwareSuspended(false);
    host_.outputGroups().reconcile(engine.config()->groups, true);
    for (const auto& id : engine.engagedBundleIDs()) host_.scheduleTapRefresh(id, true);
    Log::info(why);
}

} // namespace tolvan
