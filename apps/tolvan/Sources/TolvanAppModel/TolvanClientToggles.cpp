#include "TolvanAppModel/TolvanClientToggles.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {

// ---- Mutes, Solo, bypass, visibility

bool TolvanClientToggles::rollbackMute(const std::string& key, std::uint64_t generation)
{
    auto& mutes = port_.pending().mutes();
    auto it = mutes.find(key);
    if (it == mutes.end() || it->second.generation != generation) return false;
    mutes.erase(it);
    republish();
    return true;
}

void TolvanClientToggles::toggleMute(const std::string& appBundleID, bool muted)
{
    const std::string key = "app:" + appBundleID;
    const std::uint64_t generation = port_.nextGeneration();
    port_.pending().mutes()[key] = {muted, port_.now() + TolvanClientPending::settleHold, generation};
    TolvanStatus next = port_.shown();
    auto it = std::find_if(next.apps.begin(), next.apps.end(),
                           [&](const AppLiveStatus& a) { return a.id == appBundleID; });
    if (it != next.apps.end()) {
        it->muted = muted;
        port_.show(std::move(next));
    }
    port_.send(TolvanRequest::SetAppMuted{appBundleID, muted}, {},
           [this, key, generation] { return rollbackMute(key, generation); });
}

void TolvanClientToggles::toggleOutputMute(bool muted)
{
    const std::uint64_t generation = port_.nextGeneration();
    port_.pending().mutes()["output"] = {muted, port_.now() + TolvanClientPending::settleHold, generation};
    TolvanStatus next = port_.shown();
    next.outputMuted = muted;
    port_.show(std::move(next));
    port_.send(TolvanRequest::SetOutputMuted{muted}, {},
           [this, generation] { return rollbackMute("output", generation); });
}

void TolvanClientToggles::toggleSolo(const std::string& bundleID, bool exclusive)
{
    const auto& pending = port_.pending().solo();
    const auto& shown = port_.shown().soloAppIDs;
    std::vector<std::string> current = pending ? pending->ids : shown ? *shown : std::vector<std::string>{};
    std::vector<std::string> next;
    if (exclusive) {
        if (!(current.size() == 1 && current.front() == bundleID)) next = {bundleID};
    } else {
        next = current;
        if (std::find(next.begin(), next.end(), bundleID) != next.end())
            std::erase(next, bundleID);
        else
            next.push_back(bundleID);
    }
    std::sort(next.begin(), next.end());
    setSoloApps(std::move(next));
}

void TolvanClientToggles::setSoloApps(std::vector<std::string> bundleIDs)
{
    const std::uint64_t generation = port_.nextGeneration();
    port_.pending().solo() = TolvanClientPending::List{bundleIDs, generation};
    republish();
    auto settle = [this, generation] {
        auto& solo = port_.pending().solo();
        if (!solo || solo->generation != generation) return false;
        solo.reset();
        republish();
        return true;
    };
    port_.send(TolvanRequest::SetSoloApps{std::move(bundleIDs)}, [settle] { settle(); }, settle);
}

void TolvanClientToggles::toggleAppBypass(const std::string& bundleID)
{
    const auto& apps = port_.shown().apps;
    auto row = std::find_if(apps.begin(), apps.end(), [&](const AppLiveStatus& a) { return a.id == bundleID; });
    if (row == apps.end()) return;
    const auto& bypass = port_.pending().appBypass();
    auto pending = bypass.find(bundleID);
    const bool current = pending != bypass.end() ? pending->second.value : row->directLocked;
    const std::uint64_t generation = port_.nextGeneration();
    port_.pending().appBypass()[bundleID] = {!current, generation};
    republish();
    auto settle = [this, bundleID, generation] {
        auto& bypass = port_.pending().appBypass();
        auto it = bypass.find(bundleID);
        if (it == bypass.end() || it->second.generation != generation) return false;
        bypass.erase(it);
        republish();
        return true;
    };
    if (!current)
        port_.send(TolvanRequest::RelockDirect{bundleID}, [settle] { settle(); }, settle);
    else
        port_.send(TolvanRequest::UnlockDirect{bundleID}, [settle] { settle(); }, settle);
}

void TolvanClientToggles::toggleBypassAll()
{
    const bool current = pendingBypassTarget_ ? *pendingBypassTarget_ : port_.shown().stageMode;
    const std::uint64_t generation = ++bypassGeneration_;
    pendingBypassTarget_ = !current;
    port_.changed();
    auto settle = [this, generation] {
        if (bypassGeneration_ != generation) return false;
        pendingBypassTarget_.reset();
        port_.changed();
        return true;
    };
    port_.send(TolvanRequest::StageMode{!current}, [settle] { settle(); }, settle);
}

void TolvanClientToggles::setAppVisible(const std::string& bundleID, const std::string& name, bool visible,
                                        Action onSuccess)
{
    const std::uint64_t generation = port_.nextGeneration();
    const TolvanConfig& config = port_.localConfig();
    const bool wasHidden = std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), bundleID) !=
                           config.hiddenAppIDs.end();
    const bool wasManuallyVisible =
        std::find(config.manuallyVisibleAppIDs.begin(), config.manuallyVisibleAppIDs.end(), bundleID) !=
        config.manuallyVisibleAppIDs.end();
    pendingVisibility_[bundleID] = {visible, generation};
    port_.editLocalConfig([&](TolvanConfig& local) { local.setAppVisible(bundleID, visible); });
    port_.listInstalled(bundleID, name);
    port_.changed();
    republish();

    auto succeed = [this, bundleID, name, visible, generation, onSuccess = std::move(onSuccess)] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) return;
        pendingVisibility_.erase(it);
        port_.syncLocalConfig();
        republish();
        if (visible) {
            if (removedApp_ && removedApp_->id == bundleID) clearRemovedApp();
        } else {
            removedApp_ = RemovedApp{bundleID, name};
            port_.changed();
        }
        if (onSuccess) onSuccess();
    };
    auto restore = [this, bundleID, generation, wasHidden, wasManuallyVisible] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) return false;
        pendingVisibility_.erase(it);
        port_.editLocalConfig([&](TolvanConfig& local) {
            std::erase(local.hiddenAppIDs, bundleID);
            std::erase(local.manuallyVisibleAppIDs, bundleID);
            if (wasHidden) local.hiddenAppIDs.push_back(bundleID);
            if (wasManuallyVisible) local.manuallyVisibleAppIDs.push_back(bundleID);
        });
        port_.changed();
        republish();
        return true;
    };
    port_.send(TolvanRequest::SetAppVisible{bundleID, visible}, succeed, restore);
}

void TolvanClientToggles::clearRemovedApp()
{
    removedApp_.reset();
    port_.changed();
}

void TolvanClientToggles::republish() { port_.pending().publish(port_.confirmedStatus()); }

} // namespace tolvan
