#include "TolvanAppModel/Color.hpp"

namespace tolvan {

Color Color::rgb255(int red, int green, int blue, double opacity)
{
    return {red / 255.0, green / 255.0, blue / 255.0, opacity};
}

Color Color::fromHex(std::uint32_t hex)
{
    return rgb255(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
                  static_cast<int>(hex & 0xFF));
}

} // namespace tolvan
