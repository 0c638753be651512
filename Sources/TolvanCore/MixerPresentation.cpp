#include "TolvanCore/MixerPresentation.hpp"

#include <array>
#include <cmath>

namespace tolvan::MixerPresentation {

TolvanStatus snapshot(const TolvanStatus& status)
{
    TolvanStatus out = status;
    for (auto& app : out.apps) {
        app.level = 0;
        if (!app.secondsSinceAudio) continue;
        if (app.isPlayingAudio) app.secondsSinceAudio = 0.0;
        else if (std::isfinite(*app.secondsSinceAudio)) app.secondsSinceAudio = age(*app.secondsSinceAudio);
    }
    return out;
}

double age(double seconds)
{
    if (!std::isfinite(seconds)) return seconds;
    const double s = std::fmax(seconds, 0.0);
    const double step = s < 60 ? 1 : (s < 3600 ? 60 : 3600);
    // An age above a threshold stays above it.
    double lowerBound = 0;
    for (const double threshold : std::array{86400.0, 300.0, 15.0}) {
        if (threshold < s) {
            lowerBound = threshold + 1;
            break;
        }
    }
    return std::fmax(step * std::floor(s / step), lowerBound);
}

int meterSegments(float level)
{
    if (!std::isfinite(level) || level < 0) return 0;
    return static_cast<int>(std::floor(std::fmin(level, 1.0f) * 10.0f));
}

} // namespace tolvan::MixerPresentation
