#pragma once

// What the three update views show, derived from the updater's published
// state: the Updates section of Settings, the panel's "Update available"
// strip, and the geometry of the menu-bar icon's update dot. None of them
// installs anything; every action is the updater's own check.

#include "TolvanAppModel/SwitchState.hpp"

#include <optional>
#include <string>

namespace tolvan {

struct UpdateViewInputs {
    std::optional<std::string> availableVersion;
    bool waitingForQuietSession = false;
    std::string updateHoldReason;
    bool canCheckForUpdates = false;
    // Whether this copy runs the update framework at all, and the stored
    // automatic-check setting.
    bool updatesOffered = false;
    bool automaticallyChecks = false;
    // A copy installed by the system's package manager, which updates it.
    bool installedByPackageManager = false;
};

struct UpdateSettingsSectionModel {
    static constexpr const char* header = "Updates";
    static constexpr const char* automaticSwitchTitle = "Automatically check for updates";
    static constexpr const char* checkButtonTitle = "Check for Updates\u2026";
    // What a copy without the update framework answers to every check.
    static constexpr const char* turnedOff = "Updates are turned off in this copy of Tolvan.";
    // What an installed package answers instead: its updates come with the system's.
    static constexpr const char* packageManaged =
        "Your package manager keeps this copy of Tolvan up to date with the rest of the system.";
    // Why this copy checks for no updates.
    static const char* offReason(bool installedByPackageManager)
    {
        return installedByPackageManager ? packageManaged : turnedOff;
    }
    static constexpr const char* footnote =
        "Tolvan checks securely at launch and every hour. A new version shows as \u201cUpdate available\u201d in the "
        "panel and a dot on the menu-bar icon; nothing installs until you choose Install. Updates wait while audio or "
        "recording is active.";

    // Whether the section shows the automatic-check switch and the check
    // button at all: a copy the package manager updates has neither, only
    // `packageManaged` and its version.
    bool showsUpdateControls = true;
    // The automatic-check switch: the stored setting where updates are
    // offered, else off and disabled with `offReason`.
    SwitchState automaticSwitch;
    // How this copy is kept up to date, under the controls: `footnote` where
    // it checks for updates itself, else nothing.
    std::optional<std::string> explanation;
    // "Update available — <version>" while one is offered.
    std::optional<std::string> prominentButtonTitle;
    bool checkButtonEnabled = false;
    // "Update ready. <reason> before restarting Tolvan." while an install is held.
    std::optional<std::string> readyLine;

    static UpdateSettingsSectionModel make(const UpdateViewInputs& inputs);
};

struct UpdateAvailableBarModel {
    static constexpr const char* symbol = "arrow.down.circle.fill";
    static constexpr const char* help =
        "A new version of Tolvan is ready. Click to choose Install or Later. Nothing installs on its own.";

    bool visible = false;
    std::string title;      // "Update available — <version>"
    std::string detail;     // the hold reason while held, else "Install or Later…"
    std::string accessibilityLabel; // "Update available, Tolvan <version>"

    static UpdateAvailableBarModel make(const UpdateViewInputs& inputs);
};

// The badged menu-bar image, in points with the origin at the top left.
struct UpdateBadgeGeometry {
    double width = 0;
    double height = 0;
    double symbolY = 0; // where the symbol's top edge goes
    struct Oval {
        double x, y, width, height;
        bool operator==(const Oval&) const = default;
    };
    Oval dot;  // 7 × 7, filled orange
    Oval ring; // the dot grown by 1.5 on every side, cut clear

    // For a symbol of that size (each side taken up to the next whole point).
    static UpdateBadgeGeometry forSymbol(double symbolWidth, double symbolHeight);
};

} // namespace tolvan
