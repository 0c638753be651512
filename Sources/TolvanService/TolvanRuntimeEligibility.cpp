// Which applications may get a tap now, and the silence a Solo asks of
// those it leaves out.

#include "TolvanService/TolvanRuntime.hpp"

#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/SoundOnsets.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/Log.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/StreamHolding.hpp"

#include <utility>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

// ---- Eligibility

void TolvanRuntime::withdrawOutputEligibility(const std::string& bundleID, bool stillPlaying)
{
    assertOnQueue(*serialQueue_);
    outputEligible_.erase(bundleID);
    if (stillPlaying) outputSuppressedUntilPlaybackStops_.insert(bundleID);
}

void TolvanRuntime::forgetExitedApplication(const std::string& bundleID)
{
    assertOnQueue(*serialQueue_);
    outputEligible_.erase(bundleID);
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
    onsets_->forget(bundleID);
}

TolvanRuntime::BundleIDs TolvanRuntime::standingControl() const
{
    return TapEligibility::standingControl(discovery_->resolved(), *engine_->config(), engineEligibilityFacts(),
                                           [this](const std::string& id) { return isSmartCandidate(id); });
}

TolvanRuntime::BundleIDs TolvanRuntime::soloSilenced() const
{
    return TapEligibility::soloSilenced(discovery_->resolved(), engineEligibilityFacts(),
                                        [this](const std::string& id) { return isSmartCandidate(id); });
}

TapEligibility::EngineFacts TolvanRuntime::engineEligibilityFacts() const
{
    TapEligibility::EngineFacts facts;
    facts.soloActive = engine_->soloActive();
    if (facts.soloActive) facts.soloed = engine_->soloedBundleIDs();
    return facts;
}

void TolvanRuntime::publishEligibility()
{
    assertOnQueue(*serialQueue_);
    engine_->setCreationEligibility(TapEligibility::creationEligible(
        discovery_->resolved(), *engine_->config(), engineEligibilityFacts(),
        {outputEligible_, outputSuppressedUntilPlaybackStops_},
        [this](const std::string& id) { return isSmartCandidate(id); }));
}

void TolvanRuntime::setOutputEligible(const std::string& bundleID, bool eligible)
{
    if (eligible)
        outputEligible_.insert(bundleID);
    else
        outputEligible_.erase(bundleID);
}

void TolvanRuntime::clearPlaybackSuppression(const std::string& bundleID)
{
    outputSuppressedUntilPlaybackStops_.erase(bundleID);
}

std::function<void()> TolvanRuntime::silenceSoloedOut()
{
    assertOnQueue(*serialQueue_);
    std::vector<audio::StreamHolding::SilentHold> silent;
    BundleIDs working;
    const auto& groups = discovery_->groups();
    for (const auto& id : soloSilenced()) {
        if (taps_->workerFacts(id)) {
            working.insert(id);
            continue;
        }
        const auto group = groups.find(id);
        if (group == groups.end() || !engine_->wantsTap(id)) continue;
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
    return [silent = std::move(silent), applied = taps_->appliedStatesWait(working), hardware = environment_.hardware] {
        constexpr double seconds = 1.0;
        auto* const holding = hardware->streamHolding();
        const bool held = silent.empty() || !holding || holding->waitUntilSilent(silent, seconds);
        if (held && applied(seconds)) return;
        Log::info("tolvan: the applications a Solo leaves out were not all silent within a second; their taps silence them");
    };
}

void TolvanRuntime::publishCreationEligibility()
{
    assertOnQueue(*serialQueue_);
    BundleIDs playing;
    for (const auto& [id, activity] : discovery_->resolved())
        if (activity.playing) playing.insert(id);
    std::erase_if(outputSuppressedUntilPlaybackStops_, [&](const std::string& id) { return !playing.contains(id); });
    for (const auto& id : playing)
        if (!outputSuppressedUntilPlaybackStops_.contains(id)) outputEligible_.insert(id);
    for (const auto& id : engine_->engagedBundleIDs()) outputEligible_.insert(id);
    publishEligibility();
    requestReconcile();
}

} // namespace tolvan

