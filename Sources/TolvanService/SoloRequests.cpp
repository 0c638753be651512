// Requests that act on more than one application record or on the mixer's
// application lists: the Solo set, removing and restoring an application,
// and the user's custom order of the rows.

#include "TolvanService/RequestDispatcher.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>
#include <set>

namespace tolvan {

TolvanReply RequestDispatcher::setSoloApps(const std::vector<std::string>& bundleIDs)
{
    EngagementEngine& engine = runtime_.engine();
    if (engine.stageMode() && !bundleIDs.empty()) return refusedWithStatus("Turn off Bypass All before starting Solo.");
    const EngagementEngine::BundleIDs set(bundleIDs.begin(), bundleIDs.end());
    for (const auto& id : set) {
        if (auto problem = AppMutation::bundleIDProblem(id)) return refusedWithStatus(*problem);
        if (!TolvanTapSafety::mayCapture(id)) return refusedWithStatus("Audio-routing infrastructure cannot be soloed.");
    }
    engine.setSoloApps(set);
    runtime_.syncWorkerStates();
    runtime_.refreshAudioSnapshotsIfNeeded(true);
    runtime_.publishCreationEligibility();
    inForce_ = runtime_.silenceSoloedOut();
    if (runtime_.audioSystemReady()) runtime_.smartTick();
    runtime_.syncWorkerStates();
    return done();
}

TolvanReply RequestDispatcher::on(const R::SetSoloApps& r) { return setSoloApps(r.bundleIDs); }

TolvanReply RequestDispatcher::on(const R::SetAppSolo& r)
{
    auto soloed = runtime_.engine().soloedBundleIDs();
    if (r.soloed)
        soloed.insert(r.bundleID);
    else
        soloed.erase(r.bundleID);
    return setSoloApps(std::vector<std::string>(soloed.begin(), soloed.end())); // a set is already sorted
}

TolvanReply RequestDispatcher::on(const R::SetAppVisible& r)
{
    EngagementEngine& engine = runtime_.engine();
    if (auto problem = AppMutation::bundleIDProblem(r.bundleID)) return refusedWithStatus(*problem);
    if (!TolvanTapSafety::mayCapture(r.bundleID) || TolvanTapSafety::blockedBundleIDs().contains(r.bundleID))
        return refusedWithStatus("That routing process cannot be added to Tolvan.");
    const std::string name = displayName(r.bundleID);
    applyChange([&](TolvanConfig& c) {
        if (!c.app(r.bundleID)) c.apps.push_back(AppMutation::newRecord(r.bundleID, name));
        c.setAppVisible(r.bundleID, r.visible);
    });
    if (!r.visible) {
        runtime_.setOutputEligible(r.bundleID, false);
        runtime_.clearPlaybackSuppression(r.bundleID);
        auto soloed = engine.soloedBundleIDs();
        if (soloed.erase(r.bundleID) != 0) engine.setSoloApps(soloed);
    }
    save();
    if (runtime_.audioSystemReady()) runtime_.smartTick();
    return done(r.visible ? "App restored to Tolvan." : "Removed from Tolvan and returned to direct audio.");
}

TolvanReply RequestDispatcher::on(const R::SetAppDisplayOrder& r)
{
    EngagementEngine& engine = runtime_.engine();
    if (std::set<std::string>(r.bundleIDs.begin(), r.bundleIDs.end()).size() != r.bundleIDs.size())
        return refusedWithStatus("App order contains duplicate entries.");
    for (const auto& id : r.bundleIDs)
        if (auto problem = AppMutation::bundleIDProblem(id)) return refusedWithStatus(*problem);
    TolvanConfig config = *engine.config();
    std::vector<const AppAudioState*> ranked;
    for (const auto& app : config.apps)
        if (app.displayRank) ranked.push_back(&app);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const AppAudioState* a, const AppAudioState* b) { return *a->displayRank < *b->displayRank; });
    std::vector<std::string> existing;
    for (const auto* app : ranked) existing.push_back(app->id);
    const auto merged = AppListPolicy::mergingVisibleOrder(existing, r.bundleIDs);

    for (auto& app : config.apps) app.displayRank.reset();
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < config.apps.size(); ++i) index.emplace(config.apps[i].id, i);
    for (std::size_t position = 0; position < merged.size(); ++position) {
        const std::string& id = merged[position];
        if (!TolvanTapSafety::mayCapture(id)) continue; // its place stays empty
        const auto rank = static_cast<std::int64_t>(position);
        if (const auto it = index.find(id); it != index.end()) {
            config.apps[it->second].displayRank = rank;
            continue;
        }
        AppAudioState fresh = AppMutation::newRecord(id, displayName(id));
        fresh.displayRank = rank;
        index.emplace(id, config.apps.size());
        config.apps.push_back(std::move(fresh));
    }
    // Not saved, the new order is not in force either.
    const auto previousHeld = engine.config();
    const TolvanConfig& previous = *previousHeld;
    engine.setConfigWithoutReconcile(config);
    if (const auto failure = runtime_.saveConfig(config)) {
        engine.setConfigWithoutReconcile(previous);
        return refusedWithStatus("App order could not be saved: " + *failure);
    }
    return done();
}

} // namespace tolvan
