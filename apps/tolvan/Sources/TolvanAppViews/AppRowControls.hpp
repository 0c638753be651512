#pragma once

// What the pieces of an application's row share (AppRowView, AppRowMenus,
// AppRowMeter, AppIconTile): the tapped controls every button of the row is
// drawn as, the drag handle, and a few drawing helpers.

#include "TolvanAppViews/TapPress.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QSizeF>
#include <QString>

#include <optional>
#include <string>

class QPainter;
class QPointF;

namespace tolvan {

class AppMeterModel;

namespace approw {

inline QString plain(const std::string& text) { return QString::fromStdString(text); }
inline QString tip(const std::string& text) { return kit::toolTip(text); }

inline Color faded(Color c, double opacity)
{
    c.opacity *= opacity;
    return c;
}

inline Color clear() { return Color{0, 0, 0, 0}; }

// `symbol` drawn `size` points square in `color`, centred on `centre`;
// nothing for no symbol.
void drawSymbol(QPainter& p, const std::string& symbol, int size, const Color& color, const QPointF& centre);

// How one control looks. A chrome well takes its fill from the well rule
// (lit when active, shaded under the pointer); a speaker from the mute rule.
struct ControlLook {
    enum class Shape { none, roundedRect, circle, capsule };
    enum class Fill { plain, well, speaker };
    TapStyle style = TapStyle::icon;
    Shape shape = Shape::none;
    Fill fillRule = Fill::plain;
    bool active = false;
    double radius = 6;
    QSizeF shapeSize;      // empty: the whole control
    Color fill = clear();
    Color stroke = clear();
    double strokeWidth = 0;
    std::optional<Color> glow;
    std::string symbol;
    int symbolSize = 14;
    Color symbolColor = clear();
    QString text;
    FontSpec textFont;
    Color textColor = clear();
};

// A button drawn from a look that moves with its press (see TapPress).
class TapButton : public QAbstractButton {
public:
    TapButton(ControlLook look, QSize size, QWidget* parent = nullptr);

    void setLook(ControlLook look);
    const ControlLook& look() const { return look_; }
    // The transform drawn now.
    TapLook currentTap() const;

protected:
    void paintEvent(QPaintEvent*) override;
    virtual Color symbolColor() const { return look_.symbolColor; }
    void paintBody(QPainter& p);

private:
    ControlLook look_;
    TapSpring* spring_ = nullptr;
};

// The drag handle: dragging it carries the application's bundle identifier
// as text to another row; a click does nothing. Lit while its row is hovered
// or selected.
class DragHandle : public TapButton {
public:
    DragHandle(ControlLook look, std::string bundleID, bool selected, QWidget* row, QWidget* parent);

    void setSelected(bool selected);

protected:
    Color symbolColor() const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    std::string bundleID_;
    bool selected_;
    QPointer<QWidget> row_;
    QPoint pressAt_;
    bool dragged_ = false;
};

// The row's level meter over `model`; `measured` when the level is the
// application's own (it is under control).
QWidget* makeMeter(AppMeterModel& model, bool measured, QWidget* parent);

// An application's icon tile (see makeAppIconTile), `top` points below the
// widget's top edge.
QWidget* makeIconTile(const std::string& bundleID, int side, int top, QWidget* parent);

} // namespace approw
} // namespace tolvan
