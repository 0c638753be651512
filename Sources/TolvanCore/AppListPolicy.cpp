#include "TolvanCore/AppListPolicy.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/MixerListOrder.hpp"
#include "TolvanCore/Text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace tolvan {
namespace {

constexpr std::string_view captureOnlySubstrings[] = {"wispr-flow", "reincubate.macos.cam"};

constexpr double neutralTolerance = 0.0001;

bool isTrue(const std::optional<bool>& flag) { return flag.value_or(false); }

bool heardWithin(const AppLiveStatus& app, double window)
{
    return app.secondsSinceAudio && *app.secondsSinceAudio >= 0 && *app.secondsSinceAudio <= window;
}

template <class Keep>
std::vector<AppLiveStatus> selectedInDisplayOrder(const std::vector<AppLiveStatus>& apps, Keep keep)
{
    std::vector<AppLiveStatus> out;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(out), keep);
    MixerListOrder::applicationDisplayOrder(out);
    return out;
}

std::vector<std::string> withoutRepeats(const std::vector<std::string>& ids)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& id : ids)
        if (seen.insert(id).second) out.push_back(id);
    return out;
}

} // namespace

bool AppListPolicy::isCaptureOnly(std::string_view bundleID)
{
    const std::string lower = Text::lowercased(bundleID);
    return std::any_of(std::begin(captureOnlySubstrings), std::end(captureOnlySubstrings),
                       [&](std::string_view s) { return lower.find(s) != std::string::npos; });
}

std::set<std::string> AppListPolicy::configuredMixerAppIDs(const std::vector<AppAudioState>& apps)
{
    std::set<std::string> out;
    for (const auto& app : apps) {
        if (app.directLocked) continue;
        const bool perDeviceChanged =
            std::any_of(app.volumePerDevice.begin(), app.volumePerDevice.end(),
                        [](const auto& entry) { return std::fabs(entry.second - 1.0) > neutralTolerance; });
        if (app.controlAttached || std::fabs(app.volume - 1.0) > neutralTolerance || app.muted ||
            !app.chain.isNeutral() || !app.redirectUID.empty() || app.timedMuteUntil.has_value() ||
            app.steadyVolume || perDeviceChanged) {
            out.insert(app.id);
        }
    }
    return out;
}

bool AppListPolicy::shouldShow(const AppLiveStatus& app, double recentWindow)
{
    if (!app.isUserApp) return false;
    if (isCaptureOnly(app.id)) return isTrue(app.userControlled);
    if (isTrue(app.audioCapable) || app.isPlayingAudio || isTrue(app.isCapturingAudio) || app.engaged ||
        isTrue(app.userControlled) || isTrue(app.soloed)) {
        return true;
    }
    return heardWithin(app, recentWindow);
}

std::vector<AppLiveStatus> AppListPolicy::ordered(std::vector<AppLiveStatus> apps)
{
    MixerListOrder::applicationDisplayOrder(apps);
    return apps;
}

std::vector<AppLiveStatus> AppListPolicy::liveAudio(const std::vector<AppLiveStatus>& apps)
{
    return selectedInDisplayOrder(apps, [](const AppLiveStatus& a) { return a.isPlayingAudio; });
}

std::vector<AppLiveStatus> AppListPolicy::liveMixer(const std::vector<AppLiveStatus>& apps)
{
    return selectedInDisplayOrder(apps, [](const AppLiveStatus& a) {
        return a.isPlayingAudio || isTrue(a.isCapturingAudio) || isTrue(a.soloed) ||
               (a.isRunning && (isTrue(a.audioCapable) || isTrue(a.userControlled) || a.muted));
    });
}

std::vector<AppLiveStatus> AppListPolicy::recordingAudio(const std::vector<AppLiveStatus>& apps)
{
    return selectedInDisplayOrder(apps, [](const AppLiveStatus& a) {
        return a.isUserApp && isTrue(a.isCapturingAudio) && !a.isPlayingAudio;
    });
}

std::vector<AppLiveStatus> AppListPolicy::recentAudio(const std::vector<AppLiveStatus>& apps, double within)
{
    return selectedInDisplayOrder(apps,
                                  [&](const AppLiveStatus& a) { return a.isPlayingAudio || heardWithin(a, within); });
}

std::vector<AppLiveStatus> AppListPolicy::recentlyHeard(const std::vector<AppLiveStatus>& apps, double within)
{
    std::vector<AppLiveStatus> out;
    std::copy_if(apps.begin(), apps.end(), std::back_inserter(out), [&](const AppLiveStatus& a) {
        return a.isUserApp && !a.isPlayingAudio && !isTrue(a.isCapturingAudio) && heardWithin(a, within);
    });
    MixerListOrder::recentlyHeardOrder(out);
    return out;
}

std::vector<std::string> AppListPolicy::mergingVisibleOrder(const std::vector<std::string>& existing,
                                                            const std::vector<std::string>& visible)
{
    const std::vector<std::string> shown = withoutRepeats(visible);
    if (shown.empty()) return {};
    std::vector<std::string> merged = withoutRepeats(existing);
    const std::unordered_set<std::string> shownSet(shown.begin(), shown.end());
    {
        const std::unordered_set<std::string> present(merged.begin(), merged.end());
        for (const auto& id : shown)
            if (!present.count(id)) merged.push_back(id);
    }
    std::vector<std::size_t> slots;
    for (std::size_t i = 0; i < merged.size(); ++i)
        if (shownSet.count(merged[i])) slots.push_back(i);
    if (slots.size() == shown.size()) {
        for (std::size_t i = 0; i < slots.size(); ++i) merged[slots[i]] = shown[i];
    }
    return merged;
}

std::vector<std::string> AppListPolicy::movingItem(const std::string& item, const std::string& target,
                                                   std::vector<std::string> order)
{
    if (item == target) return order;
    const auto from = std::find(order.begin(), order.end(), item);
    const auto to = std::find(order.begin(), order.end(), target);
    if (from == order.end() || to == order.end()) return order;
    const auto toIndex = static_cast<std::size_t>(to - order.begin());
    order.erase(from);
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(toIndex, order.size())), item);
    return order;
}

std::vector<std::string> AppListPolicy::moving(const std::string& item, const std::string& target,
                                               const std::vector<std::string>& among,
                                               const std::vector<std::string>& order)
{
    const std::vector<std::string> reordered = movingItem(item, target, among);
    if (reordered == among) return order;
    const std::unordered_set<std::string> visible(among.begin(), among.end());
    std::vector<std::string> rewritten = order;
    std::size_t next = 0;
    for (auto& id : rewritten) {
        if (next >= reordered.size()) break;
        if (visible.count(id)) id = reordered[next++];
    }
    const bool hasItem = std::find(rewritten.begin(), rewritten.end(), item) != rewritten.end();
    const bool hasTarget = std::find(rewritten.begin(), rewritten.end(), target) != rewritten.end();
    if (hasItem && hasTarget) return rewritten;
    return mergingVisibleOrder(order, reordered);
}

} // namespace tolvan
