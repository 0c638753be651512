#include "TolvanCore/MixerWindowSizing.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan::MixerWindowSizing {

namespace {

// fmin/fmax: a not-a-number size takes the bound instead of spreading.
double widthLimit(const Size& available) { return std::fmax(std::fmin(available.width, maximumWidth), minimumWidth); }
double heightLimit(const Size& available)
{
    return std::fmax(std::fmin(available.height, maximumHeight), minimumHeight);
}

} // namespace

Size constrained(Size proposed, Size available)
{
    return {
        std::fmin(std::fmax(proposed.width, minimumWidth), widthLimit(available)),
        std::fmin(std::fmax(proposed.height, minimumHeight), heightLimit(available)),
    };
}

Size fittedRows(std::int64_t rows, Size available, bool compact)
{
    const bool compactLayout = compact || available.width < 1050;
    const double width = std::fmin(compactLayout ? 640.0 : 960.0, widthLimit(available));
    const double rowHeight = compactLayout ? 100.0 : 52.0;
    const double height = rowHeight * static_cast<double>(std::max<std::int64_t>(rows, 1)) + 360.0;
    return {width, std::fmin(std::fmax(height, minimumHeight), heightLimit(available))};
}

} // namespace tolvan::MixerWindowSizing
