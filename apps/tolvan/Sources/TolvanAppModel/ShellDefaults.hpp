#pragma once

// The application defaults the shell reads and writes: the menu-bar
// panel's stored size and its generation, the setup assistant's completion,
// the order mode, and saved window frames ("tolvan.windowFrame.<name>"
// holding "x y w h"). Missing values read as 0, false or none.

#include "TolvanAppModel/PanelGeometry.hpp"

#include <optional>
#include <string>

namespace tolvan::ShellDefaults {

MenuBarPanelSizing::Stored menuBarPanelSize();
void setMenuBarPanelSize(double width, double height);
void setMenuBarPanelSizingGeneration(long long generation);

bool setupAssistantCompleted();
std::optional<std::string> appOrderMode();

std::optional<Rect> savedFrame(const std::string& name);
void saveFrame(const std::string& name, const Rect& frame);

} // namespace tolvan::ShellDefaults
