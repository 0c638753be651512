#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/TolvanClientParts.hpp"

#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/MixerPresentation.hpp"

#include <algorithm>

namespace tolvan {

using namespace clientparts;

// ---- Publishing and the pending overlay

void TolvanClient::publish(const TolvanStatus& status)
{
    if (PanelState::shared().liveResizing()) return;
    if (surface() != SurfaceRole::other) {
        for (const auto& app : status.apps) meter(app.id).setSegments(MixerPresentation::meterSegments(app.level));
        for (auto it = meters_.begin(); it != meters_.end();) {
            const bool listed = std::any_of(status.apps.begin(), status.apps.end(),
                                            [&](const AppLiveStatus& app) { return app.id == it->first; });
            if (listed) {
                ++it;
                continue;
            }
            it->second->deleteLater();
            it = meters_.erase(it);
        }
    }
    TolvanStatus shown = MixerPresentation::snapshot(overlayPending(status));
    if (shown != status_) setStatus(std::move(shown));
}

TolvanStatus TolvanClient::overlayPending(const TolvanStatus& status)
{
    TolvanStatus out = status;
    const auto& hidden = localConfig_.hiddenAppIDs;
    std::erase_if(out.apps, [&](const AppLiveStatus& app) { return contains(hidden, app.id); });
    if (out.recentOnsets) std::erase_if(*out.recentOnsets, [&](const AudioOnset& o) { return contains(hidden, o.id); });

    if (pendingSolo_) {
        out.soloAppIDs = pendingSolo_->ids;
        for (auto& app : out.apps) app.soloed = contains(pendingSolo_->ids, app.id);
    }
    for (auto& app : out.apps) {
        if (auto it = pendingAppBypass_.find(app.id); it != pendingAppBypass_.end()) app.directLocked = it->second.value;
    }
    if (pendingDisplayOrder_) {
        const auto& ids = pendingDisplayOrder_->ids;
        for (auto& app : out.apps) {
            auto position = std::find(ids.begin(), ids.end(), app.id);
            app.displayRank = position == ids.end() ? std::nullopt
                                                    : std::optional<std::int64_t>(position - ids.begin());
        }
        out.apps = AppListPolicy::ordered(std::move(out.apps));
    }

    const double present = now();
    std::erase_if(pendingVolumes_, [&](const auto& entry) { return !(entry.second.until > present); });
    std::erase_if(pendingMutes_, [&](const auto& entry) { return !(entry.second.until > present); });

    auto apply = [&out](const std::string& key, auto setOutput, auto setApp, auto setDevice) {
        if (key == "output") {
            setOutput(out);
        } else if (startsWith(key, "app:")) {
            const std::string id = key.substr(4);
            auto it = std::find_if(out.apps.begin(), out.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
            if (it != out.apps.end()) setApp(*it);
        } else if (startsWith(key, "device:")) {
            const std::string id = key.substr(7);
            auto it = std::find_if(out.devices.begin(), out.devices.end(),
                                   [&](const DeviceLiveStatus& d) { return d.id == id; });
            if (it != out.devices.end()) setDevice(*it);
        }
    };
    for (const auto& [key, entry] : pendingVolumes_) {
        const double v = entry.value;
        apply(key, [v](TolvanStatus& s) { s.outputVolume = v; }, [v](AppLiveStatus& a) { a.volume = v; },
              [v](DeviceLiveStatus& d) { d.volume = v; });
    }
    for (const auto& [key, entry] : pendingMutes_) {
        const bool m = entry.value;
        apply(key, [m](TolvanStatus& s) { s.outputMuted = m; }, [m](AppLiveStatus& a) { a.muted = m; },
              [m](DeviceLiveStatus& d) { d.muted = m; });
    }
    return out;
}

void TolvanClient::applyPendingToStatus(const std::string& key, double value)
{
    TolvanStatus next = status_;
    if (key == "output") {
        next.outputVolume = value;
    } else if (startsWith(key, "app:")) {
        const std::string id = key.substr(4);
        auto it = std::find_if(next.apps.begin(), next.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
        if (it == next.apps.end()) return;
        it->volume = value;
    } else if (startsWith(key, "device:")) {
        const std::string id = key.substr(7);
        auto it = std::find_if(next.devices.begin(), next.devices.end(),
                               [&](const DeviceLiveStatus& d) { return d.id == id; });
        if (it == next.devices.end()) return;
        it->volume = value;
    } else {
        return;
    }
    setStatus(std::move(next));
}

bool TolvanClient::gestureInFlight() const
{
    const double present = now();
    return std::any_of(pendingVolumes_.begin(), pendingVolumes_.end(),
                       [&](const auto& entry) { return entry.second.until > present; });
}

} // namespace tolvan
