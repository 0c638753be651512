#include "TolvanCore/MenuBarIconStyle.hpp"

namespace tolvan {

std::string_view rawValue(MenuBarIconStyle style)
{
    switch (style) {
    case MenuBarIconStyle::systemSpeaker: return "systemSpeaker";
    case MenuBarIconStyle::tolvanIcon: return "tolvanIcon";
    case MenuBarIconStyle::matchOutputDevice: return "matchOutputDevice";
    }
    return "systemSpeaker";
}

std::optional<MenuBarIconStyle> menuBarIconStyleFromRawValue(std::string_view text)
{
    for (const MenuBarIconStyle style : allMenuBarIconStyles) {
        if (rawValue(style) == text) return style;
    }
    return std::nullopt;
}

} // namespace tolvan
