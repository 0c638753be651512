#include "TolvanCore/CoalescedRefreshState.hpp"

namespace tolvan {

bool CoalescedRefreshState::request(const std::string& key)
{
    // Unsigned arithmetic wraps at 2^64 by definition.
    ++requestedGeneration[key];
    return active.insert(key).second;
}

std::uint64_t CoalescedRefreshState::generationForNextPass(const std::string& key) const
{
    const auto found = requestedGeneration.find(key);
    return found == requestedGeneration.end() ? 0 : found->second;
}

bool CoalescedRefreshState::finishPass(const std::string& key, std::uint64_t generation)
{
    const auto found = requestedGeneration.find(key);
    if (found == requestedGeneration.end() || found->second != generation) return true;
    requestedGeneration.erase(found);
    active.erase(key);
    return false;
}

} // namespace tolvan
