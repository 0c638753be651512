#pragma once

// The menu-bar icon's derivations: which symbol, which tint and what a
// screen reader says, from the icon inputs and the configured style.

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/MenuBarIconStyle.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

struct MenuBarIconInputs {
    bool outputMuted = false;
    bool stageMode = false;
    bool hasFreshSound = false;
    bool anyEngaged = false;
    std::int64_t engagedCount = 0;
    double outputVolume = 0;
    std::optional<DeviceLiveStatus::Transport> defaultTransport;
    bool operator==(const MenuBarIconInputs&) const = default;
};

enum class MenuBarIconTint { systemRed, meterGreen, meterAmber, signal, primaryLabel };

namespace MenuBarIcon {
std::string symbolName(MenuBarIconStyle style, const MenuBarIconInputs& inputs);
MenuBarIconTint tint(const MenuBarIconInputs& inputs);
std::string accessibilityText(const MenuBarIconInputs& inputs);
// With an update waiting, the description says so.
std::string accessibilityText(const MenuBarIconInputs& inputs, bool updateAvailable);
} // namespace MenuBarIcon

} // namespace tolvan
