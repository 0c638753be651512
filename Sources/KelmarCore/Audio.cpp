#include "KelmarCore/Audio.hpp"

#include <cmath>

namespace kelmar::Audio {

double linear(double fromDB) noexcept
{
    if (fromDB <= silenceDB) return 0.0;
    return std::pow(10.0, fromDB / 20.0);
}

double db(double fromLinear) noexcept
{
    if (fromLinear <= 0.0) return silenceDB;
    return 20.0 * std::log10(fromLinear);
}

} // namespace kelmar::Audio
