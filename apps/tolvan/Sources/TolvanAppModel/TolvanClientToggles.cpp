#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/TolvanClientParts.hpp"

#include <algorithm>

namespace tolvan {

using namespace clientparts;

namespace {

template <class T>
void eraseAll(std::vector<T>& list, const T& value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

} // namespace

// ---- Mutes, Solo, bypass, visibility

bool TolvanClient::rollbackMute(const std::string& key, std::uint64_t generation)
{
    auto it = pending_.mutes().find(key);
    if (it == pending_.mutes().end() || it->second.generation != generation) return false;
    pending_.mutes().erase(it);
    publish(confirmedStatus_);
    return true;
}

void TolvanClient::toggleMute(const std::string& appBundleID, bool muted)
{
    const std::string key = "app:" + appBundleID;
    const std::uint64_t generation = nextGeneration();
    pending_.mutes()[key] = {muted, now() + TolvanClientPending::settleHold, generation};
    TolvanStatus next = status_;
    auto it = std::find_if(next.apps.begin(), next.apps.end(),
                           [&](const AppLiveStatus& a) { return a.id == appBundleID; });
    if (it != next.apps.end()) {
        it->muted = muted;
        setStatus(std::move(next));
    }
    sendWithRollback(TolvanRequest::SetAppMuted{appBundleID, muted}, {},
                     [this, key, generation] { return rollbackMute(key, generation); });
}

void TolvanClient::toggleOutputMute(bool muted)
{
    const std::uint64_t generation = nextGeneration();
    pending_.mutes()["output"] = {muted, now() + TolvanClientPending::settleHold, generation};
    TolvanStatus next = status_;
    next.outputMuted = muted;
    setStatus(std::move(next));
    sendWithRollback(TolvanRequest::SetOutputMuted{muted}, {},
                     [this, generation] { return rollbackMute("output", generation); });
}

void TolvanClient::toggleSolo(const std::string& bundleID, bool exclusive)
{
    std::vector<std::string> current = pending_.solo()   ? pending_.solo()->ids
                                       : status_.soloAppIDs ? *status_.soloAppIDs
                                                            : std::vector<std::string>{};
    std::vector<std::string> next;
    if (exclusive) {
        if (!(current.size() == 1 && current.front() == bundleID)) next = {bundleID};
    } else {
        next = current;
        if (contains(next, bundleID))
            eraseAll(next, bundleID);
        else
            next.push_back(bundleID);
    }
    std::sort(next.begin(), next.end());
    setSoloApps(std::move(next));
}

void TolvanClient::setSoloApps(std::vector<std::string> bundleIDs)
{
    const std::uint64_t generation = nextGeneration();
    pending_.solo() = PendingList{bundleIDs, generation};
    publish(confirmedStatus_);
    auto settle = [this, generation] {
        if (!pending_.solo() || pending_.solo()->generation != generation) {
            return false;
        }
        pending_.solo().reset();
        publish(confirmedStatus_);
        return true;
    };
    sendWithRollback(TolvanRequest::SetSoloApps{std::move(bundleIDs)}, [settle] { settle(); }, settle);
}

void TolvanClient::toggleAppBypass(const std::string& bundleID)
{
    auto row = std::find_if(status_.apps.begin(), status_.apps.end(),
                            [&](const AppLiveStatus& a) { return a.id == bundleID; });
    if (row == status_.apps.end()) return;
    auto pending = pending_.appBypass().find(bundleID);
    const bool current = pending != pending_.appBypass().end() ? pending->second.value : row->directLocked;
    const std::uint64_t generation = nextGeneration();
    pending_.appBypass()[bundleID] = {!current, generation};
    publish(confirmedStatus_);
    auto settle = [this, bundleID, generation] {
        auto it = pending_.appBypass().find(bundleID);
        if (it == pending_.appBypass().end() || it->second.generation != generation) {
            return false;
        }
        pending_.appBypass().erase(it);
        publish(confirmedStatus_);
        return true;
    };
    if (!current)
        sendWithRollback(TolvanRequest::RelockDirect{bundleID}, [settle] { settle(); }, settle);
    else
        sendWithRollback(TolvanRequest::UnlockDirect{bundleID}, [settle] { settle(); }, settle);
}

void TolvanClient::toggleBypassAll()
{
    const bool current = pendingBypassTarget_ ? *pendingBypassTarget_ : status_.stageMode;
    const std::uint64_t generation = ++bypassGeneration_;
    pendingBypassTarget_ = !current;
    Q_EMIT changed();
    auto settle = [this, generation] {
        if (bypassGeneration_ != generation) {
            return false;
        }
        pendingBypassTarget_.reset();
        Q_EMIT changed();
        return true;
    };
    sendWithRollback(TolvanRequest::StageMode{!current}, [settle] { settle(); }, settle);
}

void TolvanClient::setAppVisible(const std::string& bundleID, const std::string& name, bool visible,
                                 Action onSuccess)
{
    const std::uint64_t generation = nextGeneration();
    const bool wasHidden = contains(localConfig_.hiddenAppIDs, bundleID);
    const bool wasManuallyVisible = contains(localConfig_.manuallyVisibleAppIDs, bundleID);
    pendingVisibility_[bundleID] = {visible, generation};
    localConfig_.setAppVisible(bundleID, visible);
    const bool listed = std::any_of(installedApps_.begin(), installedApps_.end(),
                                    [&](const InstalledApp& app) { return app.id == bundleID; });
    if (!listed) installedApps_.push_back(InstalledApp{bundleID, name, "", true});
    Q_EMIT changed();
    publish(confirmedStatus_);

    auto succeed = [this, bundleID, name, visible, generation, onSuccess = std::move(onSuccess)] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) return;
        pendingVisibility_.erase(it);
        syncLocalConfig();
        publish(confirmedStatus_);
        if (visible) {
            if (removedApp_ && removedApp_->id == bundleID) clearRemovedApp();
        } else {
            removedApp_ = RemovedApp{bundleID, name};
            Q_EMIT changed();
        }
        if (onSuccess) onSuccess();
    };
    auto restore = [this, bundleID, generation, wasHidden, wasManuallyVisible] {
        auto it = pendingVisibility_.find(bundleID);
        if (it == pendingVisibility_.end() || it->second.generation != generation) {
            return false;
        }
        pendingVisibility_.erase(it);
        eraseAll(localConfig_.hiddenAppIDs, bundleID);
        eraseAll(localConfig_.manuallyVisibleAppIDs, bundleID);
        if (wasHidden) localConfig_.hiddenAppIDs.push_back(bundleID);
        if (wasManuallyVisible) localConfig_.manuallyVisibleAppIDs.push_back(bundleID);
        Q_EMIT changed();
        publish(confirmedStatus_);
        return true;
    };
    sendWithRollback(TolvanRequest::SetAppVisible{bundleID, visible}, succeed, restore);
}

} // namespace tolvan
