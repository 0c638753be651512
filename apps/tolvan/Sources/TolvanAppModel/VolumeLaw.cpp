#include "TolvanAppModel/VolumeLaw.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tolvan::VolumeLaw {

namespace {
constexpr double silenceDB = -120;
}

double gainFromFader(double fader)
{
    if (fader <= 0) return 0;
    if (fader >= 1) return 1;
    return fader * fader;
}

double faderFromGain(double gain)
{
    if (gain <= 0) return 0;
    if (gain >= 1) return 1;
    return std::sqrt(gain);
}

double dbFromFader(double fader)
{
    if (fader <= 0) return silenceDB;
    const double gain = fader >= 1 ? 1 : fader * fader;
    if (gain <= 0) return silenceDB;
    return 20 * std::log10(gain);
}

std::string displayDBFromFader(double fader)
{
    // `!(f > 0)` also catches NaN.
    if (!(fader > 0)) return "\u2212\u221E dB";
    double db = dbFromFader(fader);
    if (std::fabs(db) < 0.05) db = 0;
    return fmt::format("{:.1f} dB", db);
}

} // namespace tolvan::VolumeLaw
