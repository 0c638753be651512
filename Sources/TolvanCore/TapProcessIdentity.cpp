#include "TolvanCore/TapProcessIdentity.hpp"

#include <algorithm>
#include <utility>

namespace tolvan {
namespace {

template <typename T>
bool contains(const std::set<T>& outer, const std::set<T>& inner)
{
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

} // namespace

TapProcessIdentity::TapProcessIdentity(std::set<std::uint32_t> objects_, std::set<std::int32_t> pids_,
                                       std::set<std::uint32_t> outputDevices_, std::optional<std::int32_t> ownerPID_,
                                       std::optional<std::set<std::uint32_t>> activeObjects_,
                                       std::optional<std::set<std::int32_t>> activePids_)
    : objects(std::move(objects_))
    , pids(std::move(pids_))
    , outputDevices(std::move(outputDevices_))
    , ownerPID(ownerPID_)
    , activeObjects(activeObjects_ ? std::move(*activeObjects_) : objects)
    , activePids(activePids_ ? std::move(*activePids_) : pids)
{
}

bool TapProcessIdentity::needsRefresh(const TapProcessIdentity& current) const
{
    if (current.ownerPID && ownerPID != current.ownerPID) return true;
    if (pids == current.pids && !contains(objects, current.objects) && !contains(current.objects, objects)) return true;
    for (const auto object : current.activeObjects)
        if (objects.count(object) == 0) return true;
    for (const auto pid : current.activePids)
        if (pids.count(pid) == 0) return true;
    return !current.outputDevices.empty() && current.outputDevices != outputDevices;
}

std::optional<std::uint32_t> TapProcessIdentity::movedTo(const TapProcessIdentity& current) const
{
    if (current.outputDevices.size() != 1 || outputDevices.empty()) return std::nullopt;
    // A process that started since plays where it started: that is no move
    // (a restarted application is heard there until its tap takes it).
    if (!contains(pids, current.pids)) return std::nullopt;
    const std::uint32_t device = *current.outputDevices.begin();
    if (outputDevices.count(device) != 0) return std::nullopt;
    return device;
}

} // namespace tolvan
