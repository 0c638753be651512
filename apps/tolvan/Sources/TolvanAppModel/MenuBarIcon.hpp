#pragma once

// The menu-bar icon's derivations: which symbol, which tint and what a
// screen reader says, from the icon inputs and the configured style. The
// inputs reduce a whole status to the few values the icon shows, and the
// shared model announces them only when they change, so a poll that changes
// nothing the icon shows redraws nothing.

#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/MenuBarIconStyle.hpp"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan {

struct TolvanStatus;

struct MenuBarIconInputs {
    bool outputMuted = false;
    bool stageMode = false;
    bool hasFreshSound = false;
    bool anyEngaged = false;
    std::int64_t engagedCount = 0;
    double outputVolume = 0;
    std::optional<DeviceLiveStatus::Transport> defaultTransport;
    bool operator==(const MenuBarIconInputs&) const = default;

    // From one status at `now` (seconds since 1970): a fresh sound is an
    // onset of the last 12 s from an application that is not muted; the
    // output volume is kept to hundredths (halves away from zero).
    static MenuBarIconInputs from(const TolvanStatus& status, double now);
};

class MenuBarIconModel : public QObject {
    Q_OBJECT
public:
    static MenuBarIconModel& shared();

    const MenuBarIconInputs& inputs() const { return inputs_; }
    // Stores and announces only inputs that differ from the current ones.
    void setInputs(const MenuBarIconInputs& inputs);

Q_SIGNALS:
    void inputsChanged();

private:
    MenuBarIconInputs inputs_;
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
