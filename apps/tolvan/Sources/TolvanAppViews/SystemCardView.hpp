#pragma once

// The SYSTEM card: the output row (device menu, mute, fader, readout, sample
// rate, switching, the volume-key offer) and the Input and Sounds menus.

#include "TolvanAppViews/PanelSection.hpp"

namespace tolvan {

class TolvanClient;

class SystemCardView : public PanelSection {
    Q_OBJECT
public:
    explicit SystemCardView(TolvanClient& client, QWidget* parent = nullptr);
    void setAdaptiveCompact(bool compact) { adaptiveCompact_ = compact; }

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    TolvanClient& client_;
    bool adaptiveCompact_ = false;
};

} // namespace tolvan
