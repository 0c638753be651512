#include "TolvanAppModel/UpdateViewsModel.hpp"

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

std::string availableTitle(const std::string& version) { return "Update available \u2014 " + version; }

} // namespace

UpdateSettingsSectionModel UpdateSettingsSectionModel::make(const UpdateViewInputs& inputs)
{
    UpdateSettingsSectionModel model;
    model.showsUpdateControls = !inputs.installedByPackageManager;
    if (inputs.updatesOffered) model.explanation = footnote;
    model.automaticSwitch = inputs.updatesOffered ? SwitchState{inputs.automaticallyChecks, true, std::nullopt}
                                                  : SwitchState::unavailable(offReason(inputs.installedByPackageManager));
    if (inputs.availableVersion) model.prominentButtonTitle = availableTitle(*inputs.availableVersion);
    model.checkButtonEnabled = inputs.canCheckForUpdates;
    if (inputs.waitingForQuietSession)
        model.readyLine = "Update ready. " + inputs.updateHoldReason + " before restarting Tolvan.";
    return model;
}

UpdateAvailableBarModel UpdateAvailableBarModel::make(const UpdateViewInputs& inputs)
{
    UpdateAvailableBarModel model;
    if (!inputs.availableVersion) return model;
    model.visible = true;
    model.title = availableTitle(*inputs.availableVersion);
    model.detail = inputs.waitingForQuietSession ? inputs.updateHoldReason : std::string("Install or Later\u2026");
    model.accessibilityLabel = "Update available, Tolvan " + *inputs.availableVersion;
    return model;
}

UpdateBadgeGeometry UpdateBadgeGeometry::forSymbol(double symbolWidth, double symbolHeight)
{
    UpdateBadgeGeometry g;
    const double w = std::ceil(symbolWidth);
    const double h = std::ceil(symbolHeight);
    g.width = w + 5;
    g.height = std::max(h, 17.0);
    // Centred vertically (the same with either origin).
    g.symbolY = (g.height - h) * 0.5;
    // 8 points in from the right and top edges, 7 × 7.
    g.dot = {g.width - 8, 1, 7, 7};
    g.ring = {g.dot.x - 1.5, g.dot.y - 1.5, 10, 10};
    return g;
}

} // namespace tolvan
