#pragma once

// The mixer's root in both mixer windows: the panel's place (an honest
// empty state until the mixer panel exists), the compact decision from the
// client's setting or the window's width, and the resize actions the
// window hands down to the panel's grip.

#include "TolvanAppModel/PanelGeometry.hpp"

#include <QWidget>

#include <functional>

class QLabel;

namespace tolvan {
class MixerPanelView;
}

namespace tolvan {

struct MenuBarResizeActions {
    std::function<void(Size translation)> changed;
    std::function<void()> ended;
    std::function<void()> fit;
};

class MixerRootView : public QWidget {
    Q_OBJECT
public:
    explicit MixerRootView(QWidget* parent = nullptr);

    void setResizeActions(MenuBarResizeActions actions);
    const MenuBarResizeActions& resizeActions() const { return actions_; }

    // The layout the mixer views use: the user's compact setting, else the width's.
    bool adaptiveCompact() const;
    bool compactFromWidth() const { return compactFromWidth_; }

Q_SIGNALS:
    void compactChanged(bool compact);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTexts();

    MenuBarResizeActions actions_;
    CompactWidthProbe probe_;
    bool compactFromWidth_ = false;
    QLabel* status_ = nullptr;
    MixerPanelView* panel_ = nullptr;
};

} // namespace tolvan
