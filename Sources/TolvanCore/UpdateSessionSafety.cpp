#include "TolvanCore/UpdateSessionSafety.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {
namespace {

// Observations further apart than this no longer make one quiet run.
constexpr double freshness = 5.0;
constexpr double requiredQuiet = 10.0;

bool blocksRestart(const AppLiveStatus& app)
{
    const bool capturing = app.isCapturingAudio.value_or(app.isRunning);
    const bool recentSignal =
        app.hasRecentAudioSignal ? *app.hasRecentAudioSignal : (app.engaged || app.isPlayingAudio);
    return capturing || recentSignal;
}

bool isFresh(const std::optional<double>& observedAt, double at)
{
    return observedAt && *observedAt <= at && at - *observedAt <= freshness;
}

} // namespace

void UpdateSessionSafety::observe(const std::optional<TolvanStatus>& status, double at)
{
    if (!std::isfinite(at)) {
        observedAt.reset();
        quietSince.reset();
        return;
    }
    const bool previousWasFresh = isFresh(observedAt, at);
    observedAt = at;
    if (!status) {
        quietSince.reset();
        blockingAppNames.clear();
        return;
    }
    blockingAppNames.clear();
    for (const auto& app : status->apps)
        if (blocksRestart(app)) blockingAppNames.push_back(app.displayName);
    // std::string compares bytes as unsigned: code-point order for UTF-8.
    std::sort(blockingAppNames.begin(), blockingAppNames.end());
    if (!blockingAppNames.empty()) {
        quietSince.reset();
        return;
    }
    if (!previousWasFresh || !quietSince) quietSince = at;
}

bool UpdateSessionSafety::mayRestart(double at) const
{
    if (!std::isfinite(at) || !quietSince) return false;
    return isFresh(observedAt, at) && at - *quietSince >= requiredQuiet;
}

} // namespace tolvan
