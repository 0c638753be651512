#include "TolvanCore/GlobalListeningPolicy.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/LatencySensitiveAppPolicy.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include <algorithm>

namespace tolvan {

namespace {
bool contains(const std::vector<std::string>& list, std::string_view id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}
} // namespace

bool GlobalListeningPolicy::mayProcess(std::string_view bundleID, const std::optional<AppAudioState>& app,
                                       const std::vector<std::string>& hiddenAppIDs, const SmartSettings& smart)
{
    if (!TolvanTapSafety::mayCapture(bundleID)) return false;
    if (contains(hiddenAppIDs, bundleID)) return false;
    if (contains(smart.leaveAloneBundleIDs, bundleID)) return false;
    const bool musicProduction = LatencySensitiveAppPolicy::prefersDirectSoftMaster(bundleID);
    if (smart.protectMusicApps && musicProduction) return false;
    if (app && (app->directLocked || app->chain.bypassed)) return false;
    if (!musicProduction) return true;
    return app && app->isEngaged();
}

} // namespace tolvan
