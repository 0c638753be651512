#include "KelmarCore/ProcessTapBufferSelector.hpp"

#include <algorithm>

namespace kelmar::ProcessTapBufferSelector {

std::int64_t preferredFrameSize(std::int64_t minimum, std::int64_t maximum, std::int64_t target)
{
    if (minimum < 1 || maximum < minimum) return target;
    return std::max(std::min(target, maximum), minimum);
}

std::optional<std::int64_t> index(std::span<const std::int64_t> channelCounts)
{
    for (std::size_t i = channelCounts.size(); i-- > 0;)
        if (channelCounts[i] == 2) return static_cast<std::int64_t>(i);
    for (std::size_t i = channelCounts.size(); i-- > 0;)
        if (channelCounts[i] >= 1) return static_cast<std::int64_t>(i);
    return std::nullopt;
}

std::vector<std::uint32_t> inputStreamUsage(std::span<const std::int64_t> channelCounts)
{
    std::vector<std::uint32_t> usage(channelCounts.size(), 0);
    if (const auto picked = index(channelCounts)) usage[static_cast<std::size_t>(*picked)] = 1;
    return usage;
}

} // namespace kelmar::ProcessTapBufferSelector
