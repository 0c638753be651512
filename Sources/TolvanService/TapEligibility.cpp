#include "TolvanService/TapEligibility.hpp"

#include "TolvanCore/TolvanConfig.hpp"

namespace tolvan::TapEligibility {

BundleIDs soloSilenced(const AudioActivityMap& audio, const EngineFacts& engine,
                       const std::function<bool(const std::string&)>& isSmartCandidate)
{
    BundleIDs silenced;
    if (!engine.soloActive) return silenced;
    for (const auto& [id, activity] : audio)
        if (activity.hasOutput && !engine.soloed.contains(id) && isSmartCandidate(id)) silenced.insert(id);
    return silenced;
}

BundleIDs standingControl(const AudioActivityMap& audio, const TolvanConfig& config, const EngineFacts& engine,
                          const std::function<bool(const std::string&)>& isSmartCandidate)
{
    BundleIDs standing = soloSilenced(audio, engine, isSmartCandidate);
    for (const auto& app : config.apps)
        if (app.isEngaged() || (app.directLocked && app.muteWhileBypassed)) standing.insert(app.id);
    BundleIDs present;
    for (const auto& id : standing)
        if (audio.contains(id)) present.insert(id);
    return present;
}

BundleIDs creationEligible(const AudioActivityMap& audio, const TolvanConfig& config, const EngineFacts& engine,
                           const OutputFacts& output, const std::function<bool(const std::string&)>& isSmartCandidate)
{
    BundleIDs eligible = output.outputEligible;
    for (const auto& [id, activity] : audio)
        if (activity.playing && !output.suppressedUntilPlaybackStops.contains(id)) eligible.insert(id);
    eligible.merge(standingControl(audio, config, engine, isSmartCandidate));
    return eligible;
}

} // namespace tolvan::TapEligibility
