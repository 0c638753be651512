#include "TolvanCore/MixerListOrder.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/Text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tolvan::MixerListOrder {
namespace {

using Text::Ordering;

constexpr std::int64_t unranked = std::numeric_limits<std::int64_t>::max();
constexpr double neverHeard = std::numeric_limits<double>::infinity();

// -1 when a goes first, 1 when b goes first, 0 when this key ties.
template <class T>
int ascending(const T& a, const T& b)
{
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

// Not-a-number has no place in an order; it sorts as the substitute would.
double orSubstitute(const std::optional<double>& v, double substitute)
{
    return v && !std::isnan(*v) ? *v : substitute;
}

int byName(const std::string& a, const std::string& b)
{
    return static_cast<int>(Text::localizedCaseInsensitiveCompare(a, b));
}

int byID(const std::string& a, const std::string& b) { return static_cast<int>(Text::canonicalCompare(a, b)); }

// Applies the keys in turn; the first that differs decides.
template <class... Keys>
bool firstDiffering(Keys... keys)
{
    int result = 0;
    ((result == 0 ? (result = keys(), 0) : 0), ...);
    return result < 0;
}

} // namespace

void applicationDisplayOrder(std::vector<AppLiveStatus>& apps)
{
    std::stable_sort(apps.begin(), apps.end(), [](const AppLiveStatus& a, const AppLiveStatus& b) {
        return firstDiffering([&] { return ascending(a.displayRank.value_or(unranked), b.displayRank.value_or(unranked)); },
                              [&] { return byName(a.displayName, b.displayName); },
                              [&] { return byID(a.id, b.id); });
    });
}

void recentlyHeardOrder(std::vector<AppLiveStatus>& apps)
{
    std::stable_sort(apps.begin(), apps.end(), [](const AppLiveStatus& a, const AppLiveStatus& b) {
        return firstDiffering(
            [&] { return ascending(orSubstitute(a.secondsSinceAudio, neverHeard), orSubstitute(b.secondsSinceAudio, neverHeard)); },
            [&] { return byID(a.id, b.id); });
    });
}

void deviceDisplayOrder(std::vector<DeviceLiveStatus>& devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceLiveStatus& a, const DeviceLiveStatus& b) {
        return firstDiffering([&] { return ascending(a.displayRank.value_or(unranked), b.displayRank.value_or(unranked)); },
                              [&] { return byName(a.name, b.name); }, [&] { return byID(a.id, b.id); });
    });
}

void deviceUsageOrder(std::vector<DeviceLiveStatus>& devices)
{
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceLiveStatus& a, const DeviceLiveStatus& b) {
        return firstDiffering([&] { return ascending(b.useCount.value_or(0), a.useCount.value_or(0)); },
                              [&] { return ascending(orSubstitute(b.lastUsedAt, 0.0), orSubstitute(a.lastUsedAt, 0.0)); },
                              [&] { return byID(a.id, b.id); });
    });
}

void onsetOrder(std::vector<AudioOnset>& onsets)
{
    std::stable_sort(onsets.begin(), onsets.end(),
                     [](const AudioOnset& a, const AudioOnset& b) { return a.startedAt > b.startedAt; });
}

void searchOrder(std::vector<InstalledApp>& apps)
{
    std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
        return firstDiffering([&] { return byName(a.name, b.name); }, [&] { return byID(a.id, b.id); });
    });
}

void newRankOrder(std::vector<std::pair<std::string, std::string>>& idsAndNames)
{
    std::stable_sort(idsAndNames.begin(), idsAndNames.end(), [](const auto& a, const auto& b) {
        return firstDiffering([&] { return byName(a.second, b.second); }, [&] { return byID(a.first, b.first); });
    });
}

} // namespace tolvan::MixerListOrder
