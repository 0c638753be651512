#include "TolvanAppModel/PanelState.hpp"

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
