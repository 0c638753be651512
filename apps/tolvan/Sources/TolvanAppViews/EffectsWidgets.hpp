#pragma once

// Small pieces the effects views share: plain-text labels, symbol buttons,
// continuous sliders that report the end of a drag, a mini switch and a
// rounded surface. Text that comes from names (presets, plug-ins, makers,
// profiles) is always plain text, never rich text or a mnemonic.

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include <QAbstractButton>
#include <QSlider>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;

namespace tolvan::effects {

// Text, colour and layout basics are the window kit's.
using kit::css;
using kit::hbox;
using kit::qs;
using kit::setHelp;
using kit::vbox;

// `color` with its opacity multiplied by `factor`.
Color scaledOpacity(Color color, double factor);

QLabel* plainLabel(const std::string& text, const FontSpec& spec, const Color& color, QWidget* parent = nullptr);
// A borderless button showing a symbol drawn at `pointSize`; its tool tip
// and accessible name are plain text.
QToolButton* symbolButton(const std::string& symbol, double pointSize, const Color& tint, const std::string& help,
    const std::string& accessibility, QWidget* parent = nullptr);
void setSymbol(QToolButton* button, const std::string& symbol, double pointSize, const Color& tint);
// A borderless text button in a colour.
QPushButton* textButton(const std::string& title, const FontSpec& spec, const Color& color, QWidget* parent = nullptr);

// A text field and a scroll area in the palette's colours.
void styleField(QWidget* field);
void styleScrollArea(QWidget* area);

// A continuous slider over [minimum, maximum]: `onMove` while it moves,
// `onFinish` once when a drag ends (or after each keyboard or wheel step).
class ValueSlider : public QSlider {
public:
    ValueSlider(double minimum, double maximum, QWidget* parent = nullptr);
    double doubleValue() const;
    // Shows a value without reporting it.
    void setDoubleValue(double value);
    std::function<void(double)> onMove;
    std::function<void()> onFinish;
    // The mini and small sizes of the platform's controls; `filled` paints
    // the part before the knob in the signal colour.
    void setMini(bool filled = true);
    void setSmall();

private:
    double minimum_;
    double maximum_;
    bool quiet_ = false;
};

// A switch: a capsule with a knob, tinted while on.
class MiniSwitch : public QAbstractButton {
public:
    explicit MiniSwitch(const Color& tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {26, 15}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Color tint_;
};

// A widget that paints a rounded fill and an optional outline behind its
// children.
class RoundedSurface : public QWidget {
public:
    RoundedSurface(const Color& fill, double radius, std::optional<Color> stroke = std::nullopt, QWidget* parent = nullptr);
    void setFill(const Color& fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Color fill_;
    double radius_;
    std::optional<Color> stroke_;
};

} // namespace tolvan::effects
