#pragma once

// The panel's footer: Smart and Global EQ popovers, Add App, Audio Devices,
// Scenes, Settings, More and, in the menu-bar window, the resize grip.

#include "TolvanAppViews/PanelSection.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"

#include <memory>
#include <optional>

namespace tolvan {

class AppsSectionView;
class TolvanClient;

class PanelFooterView : public PanelSection {
    Q_OBJECT
public:
    PanelFooterView(TolvanClient& client, AppsSectionView& apps, QWidget* parent = nullptr);

    // The grip's actions: present only in the menu-bar window.
    void setResizeActions(std::optional<ResizeGripTracker::Actions> actions);

protected:
    std::string signature() const override;
    QWidget* build() override;

private:
    TolvanClient& client_;
    AppsSectionView& apps_;
    std::optional<ResizeGripTracker::Actions> resizeActions_;
    std::shared_ptr<ResizeGripTracker> grip_;
};

} // namespace tolvan
