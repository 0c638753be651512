#pragma once

// The SYSTEM card: the output row (device menu, mute, fader, readout, sample
// rate, switching, the volume-key offer) and the Input and Sounds menus.

#include "TolvanAppViews/PanelSection.hpp"

namespace tolvan {

class PanelState;
class TolvanClient;

class SystemCardView : public PanelSection {
    Q_OBJECT
public:
    SystemCardView(TolvanClient& client, PanelState& panelState, QWidget* parent = nullptr);
    void setAdaptiveCompact(bool compact) { adaptiveCompact_ = compact; }

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    TolvanClient& client_;
    PanelState& panelState_;
    bool adaptiveCompact_ = false;
};

} // namespace tolvan
