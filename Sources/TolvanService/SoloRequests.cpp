// Requests that act on more than one application record or on the mixer's
// application lists: the Solo set, removing and restoring an application,
// and the user's custom order of the rows.

#include "TolvanService/SoloRequests.hpp"

#include "TolvanService/AppMutation.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace tolvan {

TolvanReply SoloRequests::setSoloApps(const std::vector<std::string>& bundleIDs)
{
    EngagementEngine& engine = engine_;
    if (engine.stageMode() && !bundleIDs.empty()) return host_.refusedWithStatus("Turn off Bypass All before starting Solo.");
    const EngagementEngine::BundleIDs set(bundleIDs.begin(), bundleIDs.end());
    for (const auto& id : set) {
        if (auto problem = AppMutation::bundleIDProblem(id)) return host_.refusedWithStatus(*problem);
        if (!TolvanTapSafety::mayCapture(id)) return host_.refusedWithStatus("Audio-routing infrastructure cannot be soloed.");
    }
    engine.setSoloApps(set);
    host_.syncWorkerStates();
    host_.refreshAudioSnapshotsIfNeeded(true);
    host_.publishCreationEligibility();
    host_.setReplyWait(host_.silenceSoloedOut());
    if (host_.audioSystemReady()) host_.smartTick();
    host_.syncWorkerStates();
    return host_.done();
}

TolvanReply SoloRequests::on(const R::SetSoloApps& r) { return setSoloApps(r.bundleIDs); }

TolvanReply SoloRequests::on(const R::SetAppSolo& r)
{
    auto soloed = engine_.snapshot().soloed;
    if (r.soloed)
        soloed.insert(r.bundleID);
    else
        soloed.erase(r.bundleID);
    return setSoloApps(std::vector<std::string>(soloed.begin(), soloed.end())); // a set is already sorted
}

TolvanReply SoloRequests::on(const R::SetAppVisible& r)
{
    EngagementEngine& engine = engine_;
    if (auto problem = AppMutation::bundleIDProblem(r.bundleID)) return host_.refusedWithStatus(*problem);
    if (!TolvanTapSafety::mayCapture(r.bundleID) || TolvanTapSafety::blockedBundleIDs().contains(r.bundleID))
        return host_.refusedWithStatus("That routing process cannot be added to Tolvan.");
    const std::string name = host_.displayName(r.bundleID);
    host_.applyChange([&](TolvanConfig& c) {
        if (!c.app(r.bundleID)) c.apps.push_back(AppMutation::newRecord(r.bundleID, name));
        c.setAppVisible(r.bundleID, r.visible);
    });
    if (!r.visible) {
        host_.setOutputEligible(r.bundleID, false);
        host_.clearPlaybackSuppression(r.bundleID);
        auto soloed = engine.snapshot().soloed;
        if (soloed.erase(r.bundleID) != 0) engine.setSoloApps(soloed);
    }
    host_.save();
    if (host_.audioSystemReady()) host_.smartTick();
    return host_.done(r.visible ? "App restored to Tolvan." : "Removed from Tolvan and returned to direct audio.");
}

TolvanReply SoloRequests::on(const R::SetAppDisplayOrder& r)
{
    EngagementEngine& engine = engine_;
    if (std::set<std::string>(r.bundleIDs.begin(), r.bundleIDs.end()).size() != r.bundleIDs.size())
        return host_.refusedWithStatus("App order contains duplicate entries.");
    for (const auto& id : r.bundleIDs)
        if (auto problem = AppMutation::bundleIDProblem(id)) return host_.refusedWithStatus(*problem);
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
        AppAudioState fresh = AppMutation::newRecord(id, host_.displayName(id));
        fresh.displayRank = rank;
        index.emplace(id, config.apps.size());
        config.apps.push_back(std::move(fresh));
    }
    // Not saved, the new order is not in force either.
    const auto previousHeld = engine.config();
    const TolvanConfig& previous = *previousHeld;
    engine.setConfigWithoutReconcile(config);
    if (const auto failure = host_.saveConfig(config)) {
        engine.setConfigWithoutReconcile(previous);
        return host_.refusedWithStatus("App order could not be saved: " + *failure);
    }
    return host_.done();
}

} // namespace tolvan
