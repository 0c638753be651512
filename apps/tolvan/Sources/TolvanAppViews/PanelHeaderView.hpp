#pragma once

// The panel's header (pin, full screen, title, status pill, DUCKED, MUTE ALL,
// BYPASS ALL and what bypassing would cost) and the removal notice under it.

#include "TolvanAppViews/PanelSection.hpp"

namespace tolvan {

class PanelState;
class TolvanClient;

class PanelHeaderView : public PanelSection {
    Q_OBJECT
public:
    PanelHeaderView(TolvanClient& client, PanelState& panelState, QWidget* parent = nullptr);

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    TolvanClient& client_;
    PanelState& panelState_;
};

// "Removed NAME" with Undo, while an application was just removed.
class RemovalNoticeView : public PanelSection {
    Q_OBJECT
public:
    explicit RemovalNoticeView(TolvanClient& client, QWidget* parent = nullptr);

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    TolvanClient& client_;
};

} // namespace tolvan
