#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tolvan {

// The menu-bar icon; stored as its case name.
enum class MenuBarIconStyle { systemSpeaker, tolvanIcon, matchOutputDevice };

inline constexpr std::array<MenuBarIconStyle, 3> allMenuBarIconStyles{
    MenuBarIconStyle::systemSpeaker, MenuBarIconStyle::tolvanIcon, MenuBarIconStyle::matchOutputDevice};

std::string_view rawValue(MenuBarIconStyle style);
// The case whose stored name equals the text exactly, else nothing.
std::optional<MenuBarIconStyle> menuBarIconStyleFromRawValue(std::string_view text);

} // namespace tolvan
