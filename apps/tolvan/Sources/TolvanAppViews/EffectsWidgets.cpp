#include "TolvanAppViews/EffectsWidgets.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tolvan::effects {

namespace {

constexpr int sliderSteps = 1000;

// Symbols are drawn a little larger than their point size reads as text,
// so that a 7-point chevron is still a clear shape on screen.
int symbolPixels(double pointSize) { return std::max(9, static_cast<int>(std::lround(pointSize * 1.3 + 2))); }

} // namespace

Color scaledOpacity(Color color, double factor)
{
    color.opacity *= factor;
    return color;
}

QLabel* plainLabel(const std::string& text, const FontSpec& spec, const Color& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setFont(font(spec));
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    return l;
}

void setSymbol(QToolButton* button, const std::string& symbol, double pointSize, const Color& tint)
{
    const int pixels = symbolPixels(pointSize);
    button->setIcon(QIcon(QPixmap::fromImage(symbolImage(symbol, pixels, qColor(tint)))));
    button->setIconSize(QSize(pixels, pixels));
}

QToolButton* symbolButton(const std::string& symbol, double pointSize, const Color& tint, const std::string& help,
    const std::string& accessibility, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    setSymbol(b, symbol, pointSize, tint);
    const int pixels = symbolPixels(pointSize);
    b->setFixedSize(pixels + 6, pixels + 6);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    const Color hover = Tokens::light ? Color{0, 0, 0, 0.06} : Color{1, 1, 1, 0.08};
    b->setStyleSheet(QString("QToolButton { border: none; border-radius: 4px; background: transparent; }"
                             "QToolButton:hover { background: %1; }")
                         .arg(css(hover)));
    setHelp(b, help, accessibility);
    return b;
}

QPushButton* textButton(const std::string& title, const FontSpec& spec, const Color& color, QWidget* parent)
{
    auto* b = new QPushButton(qs(title).replace('&', "&&"), parent);
    b->setFont(font(spec));
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QString("QPushButton { color: %1; background: transparent; border: none; padding: 1px 2px; }"
                             "QPushButton:pressed { color: %2; }")
                         .arg(css(color), css(scaledOpacity(color, 0.6))));
    return b;
}

void styleField(QWidget* field)
{
    field->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 5px;"
                                 " padding: 2px 6px; selection-background-color: %4; }"
                                 "QLineEdit:focus { border-color: %5; }")
                             .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::nodeEdge()),
                                 css(scaledOpacity(Tokens::tint(), 0.45)), css(scaledOpacity(Tokens::tint(), 0.8))));
}

void styleScrollArea(QWidget* area)
{
    area->setStyleSheet(QString("QScrollArea { background: transparent; border: none; }"
                                "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                                "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; margin: 1px; }"
                                "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: %2; }")
                            .arg(css(Tokens::wireIdle()), css(scaledOpacity(Tokens::groove(), 0.5))));
}

// ---- Slider

ValueSlider::ValueSlider(double minimum, double maximum, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), minimum_(minimum), maximum_(maximum)
{
    setRange(0, sliderSteps);
    setFocusPolicy(Qt::TabFocus);
    kit::passWheelOn(this);
    connect(this, &QSlider::valueChanged, this, [this](int) {
        if (quiet_) return;
        if (onMove) onMove(doubleValue());
        // Keyboard steps are finished edits of their own.
        if (!isSliderDown() && onFinish) onFinish();
    });
    connect(this, &QSlider::sliderReleased, this, [this] {
        if (onFinish) onFinish();
    });
}

double ValueSlider::doubleValue() const
{
    return minimum_ + (maximum_ - minimum_) * value() / double(sliderSteps);
}

void ValueSlider::setDoubleValue(double value)
{
    quiet_ = true;
    const double fraction = maximum_ > minimum_ ? (value - minimum_) / (maximum_ - minimum_) : 0;
    setValue(static_cast<int>(std::lround(std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0) * sliderSteps)));
    quiet_ = false;
}

namespace {

QString sliderStyle(int groove, int handle, const Color& fill)
{
    return QString("QSlider::groove:horizontal { height: %1px; background: %2; border-radius: %3px; }"
                   "QSlider::sub-page:horizontal { background: %4; border-radius: %3px; }"
                   "QSlider::handle:horizontal { width: %5px; height: %5px; margin: -%6px 0; border-radius: %7px;"
                   " background: %8; border: 1px solid %9; }")
        .arg(groove)
        .arg(css(Tokens::groove()))
        .arg(groove / 2)
        .arg(css(fill))
        .arg(handle)
        .arg((handle - groove) / 2 + 1)
        .arg(handle / 2)
        .arg(css(Tokens::light ? Color{1, 1, 1, 1} : Color{0.86, 0.87, 0.9, 1}), css(Tokens::nodeEdge()));
}

} // namespace

void ValueSlider::setMini(bool filled)
{
    setFixedHeight(16);
    setStyleSheet(sliderStyle(3, 11, filled ? Tokens::tint() : Tokens::groove()));
}

void ValueSlider::setSmall()
{
    setFixedHeight(20);
    setStyleSheet(sliderStyle(4, 14, Tokens::tint()));
}

// ---- Switch

MiniSwitch::MiniSwitch(const Color& tint, QWidget* parent) : QAbstractButton(parent), tint_(tint)
{
    setCheckable(true);
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
}

void MiniSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(path, qColor(isChecked() ? tint_ : Tokens::groove()));
    // Off in the light palette, the pale track and a white knob would all
    // but vanish into the card: its edge and knob are drawn dark enough to show.
    const bool pale = !isChecked() && Tokens::light;
    const Color shown = Tokens::readableOn(Tokens::panelEdge(), Tokens::panel());
    p.strokePath(path, QPen(qColor(pale ? shown : Tokens::nodeEdge()), pale ? 1 : 0.5));
    const double d = track.height() - 3;
    const double x = isChecked() ? track.right() - d - 1.5 : track.left() + 1.5;
    p.setBrush(pale ? qColor(shown) : QColor(255, 255, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(x, track.top() + 1.5, d, d));
}

// ---- Surface

RoundedSurface::RoundedSurface(const Color& fill, double radius, std::optional<Color> stroke, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), stroke_(stroke)
{
}

void RoundedSurface::setFill(const Color& fill)
{
    fill_ = fill;
    update();
}

void RoundedSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = stroke_ ? 0.25 : 0;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    p.fillPath(path, qColor(fill_));
    if (stroke_) p.strokePath(path, QPen(qColor(*stroke_), 0.5));
}

} // namespace tolvan::effects
