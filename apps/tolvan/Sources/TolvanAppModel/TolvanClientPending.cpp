#include "TolvanAppModel/TolvanClientPending.hpp"

#include "TolvanAppModel/PanelState.hpp"

#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/MixerPresentation.hpp"

#include <algorithm>

namespace tolvan {


// ---- Publishing and the pending overlay

void TolvanClientPending::publish(const TolvanStatus& status)
{
    if (PanelState::shared().liveResizing()) return;
    port_.meter(status);
    TolvanStatus shown = MixerPresentation::snapshot(overlay(status));
    if (shown != port_.shown()) port_.show(std::move(shown));
}

TolvanStatus TolvanClientPending::overlay(const TolvanStatus& status)
{
    TolvanStatus out = status;
    auto listed = [](const std::vector<std::string>& ids, const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    const auto& hidden = port_.hiddenAppIDs();
    std::erase_if(out.apps, [&](const AppLiveStatus& app) { return listed(hidden, app.id); });
    if (out.recentOnsets) std::erase_if(*out.recentOnsets, [&](const AudioOnset& o) { return listed(hidden, o.id); });

    if (solo_) {
        out.soloAppIDs = solo_->ids;
        for (auto& app : out.apps) app.soloed = listed(solo_->ids, app.id);
    }
    for (auto& app : out.apps) {
        if (auto it = appBypass_.find(app.id); it != appBypass_.end()) app.directLocked = it->second.value;
    }
    if (displayOrder_) {
        const auto& ids = displayOrder_->ids;
        for (auto& app : out.apps) {
            auto position = std::find(ids.begin(), ids.end(), app.id);
            app.displayRank = position == ids.end() ? std::nullopt
                                                    : std::optional<std::int64_t>(position - ids.begin());
        }
        out.apps = AppListPolicy::ordered(std::move(out.apps));
    }

    const double present = port_.now();
    std::erase_if(volumes_, [&](const auto& entry) { return !(entry.second.until > present); });
    std::erase_if(mutes_, [&](const auto& entry) { return !(entry.second.until > present); });

    auto apply = [&out](const std::string& key, auto setOutput, auto setApp, auto setDevice) {
        if (key == "output") {
            setOutput(out);
        } else if (key.starts_with("app:")) {
            const std::string id = key.substr(4);
            auto it = std::find_if(out.apps.begin(), out.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
            if (it != out.apps.end()) setApp(*it);
        } else if (key.starts_with("device:")) {
            const std::string id = key.substr(7);
            auto it = std::find_if(out.devices.begin(), out.devices.end(),
                                   [&](const DeviceLiveStatus& d) { return d.id == id; });
            if (it != out.devices.end()) setDevice(*it);
        }
    };
    for (const auto& [key, entry] : volumes_) {
        const double v = entry.value;
        apply(key, [v](TolvanStatus& s) { s.outputVolume = v; }, [v](AppLiveStatus& a) { a.volume = v; },
              [v](DeviceLiveStatus& d) { d.volume = v; });
    }
    for (const auto& [key, entry] : mutes_) {
        const bool m = entry.value;
        apply(key, [m](TolvanStatus& s) { s.outputMuted = m; }, [m](AppLiveStatus& a) { a.muted = m; },
              [m](DeviceLiveStatus& d) { d.muted = m; });
    }
    return out;
}

void TolvanClientPending::showVolume(const std::string& key, double value)
{
    TolvanStatus next = port_.shown();
    if (key == "output") {
        next.outputVolume = value;
    } else if (key.starts_with("app:")) {
        const std::string id = key.substr(4);
        auto it = std::find_if(next.apps.begin(), next.apps.end(), [&](const AppLiveStatus& a) { return a.id == id; });
        if (it == next.apps.end()) return;
        it->volume = value;
    } else if (key.starts_with("device:")) {
        const std::string id = key.substr(7);
        auto it = std::find_if(next.devices.begin(), next.devices.end(),
                               [&](const DeviceLiveStatus& d) { return d.id == id; });
        if (it == next.devices.end()) return;
        it->volume = value;
    } else {
        return;
    }
    port_.show(std::move(next));
}

bool TolvanClientPending::gestureInFlight() const
{
    const double present = port_.now();
    return std::any_of(volumes_.begin(), volumes_.end(),
                       [&](const auto& entry) { return entry.second.until > present; });
}

} // namespace tolvan
