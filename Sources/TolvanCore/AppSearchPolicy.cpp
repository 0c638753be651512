#include "TolvanCore/AppSearchPolicy.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/DefaultMixerAppPolicy.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/MixerListOrder.hpp"
#include "TolvanCore/Text.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>
#include <map>

namespace tolvan {

std::vector<InstalledApp> AppSearchPolicy::candidates(const std::vector<InstalledApp>& installed,
                                                      const std::vector<AppLiveStatus>& live,
                                                      const std::string& search,
                                                      const std::vector<AppAudioState>& saved,
                                                      const std::vector<std::string>& hiddenIDs)
{
    std::map<std::string, InstalledApp> byID;

    // Nothing that is never taken under control (Tolvan's own programs, the
    // audio system's) is offered, whoever listed it.
    for (const auto& app : installed) {
        if (!TolvanTapSafety::mayCapture(app.id)) continue;
        if (!app.audioCapable && !DefaultMixerAppPolicy::includes(app.id, app.name)) continue;
        if (AppListPolicy::isCaptureOnly(app.id)) continue;
        byID[app.id] = app;
    }

    for (const auto& row : live) {
        if (!row.isUserApp || !TolvanTapSafety::mayCapture(row.id)) continue;
        const bool audible =
            row.audioCapable.value_or(false) || row.isPlayingAudio || row.engaged || row.secondsSinceAudio.has_value();
        if (!audible) continue;
        if (AppListPolicy::isCaptureOnly(row.id) && !row.userControlled.value_or(false)) continue;
        if (const auto it = byID.find(row.id); it != byID.end()) {
            it->second.audioCapable = true;
        } else {
            byID[row.id] = InstalledApp{row.id, row.displayName, "", true};
        }
    }

    for (const auto& id : hiddenIDs) {
        if (!TolvanTapSafety::mayCapture(id)) continue;
        const auto installedApp =
            std::find_if(installed.begin(), installed.end(), [&](const InstalledApp& a) { return a.id == id; });
        if (installedApp != installed.end()) {
            byID[id] = *installedApp;
            continue;
        }
        if (byID.count(id)) continue;
        const auto record =
            std::find_if(saved.begin(), saved.end(), [&](const AppAudioState& a) { return a.id == id; });
        byID[id] = InstalledApp{id, record != saved.end() ? record->displayName : id, "", true};
    }

    const std::string needle = Text::trimmed(search);
    std::vector<InstalledApp> out;
    for (auto& [id, app] : byID) {
        if (needle.empty() || Text::localizedCaseInsensitiveContains(app.name, needle) ||
            Text::localizedCaseInsensitiveContains(app.id, needle) ||
            Text::localizedCaseInsensitiveContains(app.path, needle)) {
            out.push_back(std::move(app));
        }
    }
    MixerListOrder::searchOrder(out);
    return out;
}

} // namespace tolvan
