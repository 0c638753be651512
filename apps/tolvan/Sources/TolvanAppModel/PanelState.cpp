#include "TolvanAppModel/PanelState.hpp"

#include <QTimer>

namespace tolvan {

PanelState& PanelState::shared()
{
    static PanelState* const state = new PanelState; // lives as long as the application
    return *state;
}

void PanelState::setSelectedAppID(std::optional<std::string> value)
{
    selectedAppID_ = std::move(value);
    Q_EMIT changed();
}

void PanelState::setScrollTargetID(std::optional<std::string> value)
{
    scrollTargetID_ = std::move(value);
    Q_EMIT changed();
}

void PanelState::setFxOpen(std::set<std::string> value)
{
    fxOpen_ = std::move(value);
    Q_EMIT changed();
}

void PanelState::setEffectsStripOpen(const std::string& appID, bool open)
{
    auto set = fxOpen_;
    if (open) set.insert(appID);
    else set.erase(appID);
    setFxOpen(std::move(set));
    if (!open) return;
    // Cleared first, so a row that was the target already is scrolled to again.
    setScrollTargetID(std::nullopt);
    QTimer::singleShot(0, this, [this, appID] { setScrollTargetID(appID); });
}

void PanelState::setFaderDragging(bool value)
{
    faderDragging_ = value;
    Q_EMIT changed();
}

void PanelState::setLiveResizing(bool value)
{
    liveResizing_ = value;
    Q_EMIT changed();
}

void PanelState::setFullScreen(bool value)
{
    fullScreen_ = value;
    Q_EMIT changed();
}

} // namespace tolvan
