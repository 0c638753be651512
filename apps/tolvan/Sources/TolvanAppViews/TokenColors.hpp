#pragma once

// The tokens' colours as Qt draws them.

#include "TolvanAppModel/Color.hpp"

#include <QColor>

namespace tolvan {

inline QColor qColor(const Color& color)
{
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.opacity));
}

} // namespace tolvan
