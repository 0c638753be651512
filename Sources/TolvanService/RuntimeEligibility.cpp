#include "TolvanService/RuntimeEligibility.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/RuntimeTapHost.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"

#include <utility>
#include <vector>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

RuntimeEligibility::RuntimeEligibility(Host& host, EngagementEngine& engine) : host_(host), engine_(engine) {}

void RuntimeEligibility::withdraw(const std::string& bundleID, bool stillPlaying)
{
    assertOnQueue(host_.stateQueue());
    outputEligible_.erase(bundleID);
    if (stillPlaying) outputSuppressedUntilPlaybackStops_.insert(bundleID);
}

void RuntimeEligibility::forget(const std::string& bundleID)
{
    assertOnQueue(host_.stateQueue());
    outputEligible_.erase(bundleID);
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
}

std::function<bool(const std::string&)> RuntimeEligibility::smartCandidate() const
{
    return [this](const std::string& id) { return host_.isSmartCandidate(id); };
}

RuntimeEligibility::BundleIDs RuntimeEligibility::standingControl() const
{
    return TapEligibility::standingControl(host_.resolvedAudioSnapshot(), *engine_.config(), engineFacts(),
                                           smartCandidate());
}

RuntimeEligibility::BundleIDs RuntimeEligibility::soloSilenced() const
{
    return TapEligibility::soloSilenced(host_.resolvedAudioSnapshot(), engineFacts(), smartCandidate());
}

TapEligibility::EngineFacts RuntimeEligibility::engineFacts() const
{
    const EngagementEngine& engine = engine_;
    TapEligibility::EngineFacts facts;
    facts.soloed = engine.snapshot().soloed;
    facts.soloActive = !facts.soloed.empty();
    return facts;
}

void RuntimeEligibility::publishEligibility()
{
    assertOnQueue(host_.stateQueue());
    EngagementEngine& engine = engine_;
    engine.setCreationEligibility(TapEligibility::creationEligible(
        host_.resolvedAudioSnapshot(), *engine.config(), engineFacts(),
        {outputEligible_, outputSuppressedUntilPlaybackStops_}, smartCandidate()));
}

void RuntimeEligibility::setOutputEligible(const std::string& bundleID, bool eligible)
{
    if (eligible)
        outputEligible_.insert(bundleID);
    else
        outputEligible_.erase(bundleID);
}

void RuntimeEligibility::clearPlaybackSuppression(const std::string& bundleID)
{
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
}

std::function<void()> RuntimeEligibility::silenceSoloedOut()
{
    assertOnQueue(host_.stateQueue());
    std::vector<audio::StreamHolding::SilentHold> silent;
    BundleIDs working;
    const auto& groups = host_.audioGroups();
    RuntimeTapHost& taps = host_.taps();
    for (const auto& id : soloSilenced()) {
        if (taps.workerFacts(id)) {
            working.insert(id);
            continue;
        }
        const auto group = groups.find(id);
        if (group == groups.end() || !engine_.wantsTap(id)) continue;
        silent.push_back({TapWorkerLaunch::tapName(id), id, {group->second.pids.begin(), group->second.pids.end()}});
    }
    if (silent.empty() && working.empty()) return nullptr;
    // Those without a worker are silenced by the taps the Solo makes for
    // them, which hold their streams once the device drives the hold sink.
    // Held at once, ahead of the tap, the hold sink drove them alone at the
    // period they ask for until the tap's links joined it to the device's
    // group, and PipeWire 0.3.65 can leave a stream it resamples so moved
    // with its buffers never taken again.
    // Each waits for what the graph and the workers do, never for this
    // queue: whoever answers the request calls it off the queue.
    return [silent = std::move(silent), applied = taps.appliedStatesWait(working),
            hardware = host_.environment().hardware] {
        constexpr double seconds = 1.0;
        auto* const holding = hardware->streamHolding();
        const bool held = silent.empty() || !holding || holding->waitUntilSilent(silent, seconds);
        if (held && applied(seconds)) return;
        Log::info("tolvan: the applications a Solo leaves out were not all silent within a second; their taps silence them");
    };
}

void RuntimeEligibility::publishCreationEligibility()
{
    assertOnQueue(host_.stateQueue());
    BundleIDs playing;
    for (const auto& [id, activity] : host_.resolvedAudioSnapshot())
        if (activity.playing) playing.insert(id);
    std::erase_if(outputSuppressedUntilPlaybackStops_, [&](const std::string& id) { return !playing.contains(id); });
    for (const auto& id : playing)
        if (!outputSuppressedUntilPlaybackStops_.contains(id)) outputEligible_.insert(id);
    for (const auto& id : engine_.engagedBundleIDs()) outputEligible_.insert(id);
    publishEligibility();
    host_.requestReconcile();
}

} // namespace tolvan
