#include "KelmarCore/ProcessTapOutputMapper.hpp"

namespace kelmar::ProcessTapOutputMapper {

float sample(float left, float right, std::int64_t channel, std::int64_t destinationChannels)
{
    if (channel < 0 || channel >= destinationChannels) return 0.0f;
    if (destinationChannels == 1) return (left + right) * 0.5f;
    if (channel == 0) return left;
    if (channel == 1) return right;
    return 0.0f;
}

} // namespace kelmar::ProcessTapOutputMapper
