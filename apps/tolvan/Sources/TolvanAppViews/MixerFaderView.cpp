#include "TolvanAppViews/MixerFaderView.hpp"

#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/VolumeLaw.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

int hapticCount = 0;

void performHaptic() { ++hapticCount; }

double shiftFine(const QInputEvent* event) { return event->modifiers().testFlag(Qt::ShiftModifier); }

// What a screen reader sees of a fader: a slider with its value, range and
// step, the level as text, and increase and decrease actions.
class AccessibleFader : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleFader(MixerFaderView* fader) : QAccessibleWidget(fader, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value) return fader()->valueDescription();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        if (fader()->disabled()) s.disabled = true;
        return s;
    }

    QVariant currentValue() const override { return fader()->value(); }
    void setCurrentValue(const QVariant& value) override { fader()->setFromAccessibility(value); }
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return MixerFaderView::step; }

    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& name) override
    {
        if (name == increaseAction()) fader()->nudge(+MixerFaderView::step);
        else if (name == decreaseAction()) fader()->nudge(-MixerFaderView::step);
        else QAccessibleWidget::doAction(name);
    }

private:
    MixerFaderView* fader() const { return static_cast<MixerFaderView*>(widget()); }
};

QAccessibleInterface* accessibleFader(const QString& className, QObject* object)
{
    if (className == QLatin1String(MixerFaderView::staticMetaObject.className()) && object && object->isWidgetType())
        return new AccessibleFader(static_cast<MixerFaderView*>(object));
    return nullptr;
}

} // namespace

int MixerFaderView::hapticTicks() { return hapticCount; }

MixerFaderView::MixerFaderView(QWidget* parent) : QWidget(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFader);
        return true;
    }();
    (void)installed;
    setFocusPolicy(Qt::StrongFocus);
    kit::ringsItself(this);
    setFixedHeight(28);
    setAccessibleName("Volume");
    setAttribute(Qt::WA_Hover);
    // The application going inactive ends a drag, as a window losing focus does.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) endDrag();
    });
    refreshAccessibility();
}

MixerFaderView::~MixerFaderView()
{
    // A fader removed mid-drag still clears the shared flag.
    if (drag_) PanelState::shared().setFaderDragging(false);
}

QString MixerFaderView::valueDescription() const
{
    if (audioTaper_) return QString::fromStdString(VolumeLaw::displayDBFromFader(value_));
    // Without the taper the fader holds a device's volume: its percentage as the desktop's mixers show it.
    return QString::number(mixerPercent(value_)) + " percent";
}

void MixerFaderView::refreshAccessibility()
{
    setAccessibleDescription(valueDescription());
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value_);
        QAccessible::updateAccessibility(&event);
    }
}

bool MixerFaderView::nudge(double delta)
{
    if (disabled_) return false;
    setValue(value_ + delta, true);
    return true;
}

void MixerFaderView::setFromAccessibility(const QVariant& value)
{
    if (disabled_) return;
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (ok && value.canConvert<double>()) setValue(v, true);
}

void MixerFaderView::setValue(double v, bool final)
{
    if (!std::isfinite(v)) return;
    value_ = std::clamp(v, 0.0, 1.0);
    update();
    refreshAccessibility();
    if (onChange_) onChange_(value_, final);
}

void MixerFaderView::configure(double value, bool disabled, const QColor& tint, bool audioTaper, OnChange onChange)
{
    onChange_ = std::move(onChange);
    const double clamped = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    bool redraw = (!drag_ && value_ != clamped) || disabled_ != disabled;
    if (!redraw) redraw = tint_ != tint || audioTaper_ != audioTaper || look_ != kit::paletteMark();
    if (!drag_) value_ = clamped;
    disabled_ = disabled;
    tint_ = tint;
    audioTaper_ = audioTaper;
    look_ = kit::paletteMark();
    setFocusPolicy(disabled ? Qt::NoFocus : Qt::StrongFocus);
    refreshAccessibility();
    if (disabled && drag_) endDrag();
    if (redraw) update();
}

void MixerFaderView::endDrag()
{
    if (!drag_) return;
    drag_.reset();
    PanelState::shared().setFaderDragging(false);
    setValue(value_, true);
}

void MixerFaderView::press(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    drag_ = FaderDragState(value_, event->position().x(), width(), thumbWidth, shiftFine(event));
    PanelState::shared().setFaderDragging(true);
    setValue(drag_->value, false);
}

void MixerFaderView::mousePressEvent(QMouseEvent* event)
{
    if (disabled_ || event->button() != Qt::LeftButton) return;
    press(event);
}

void MixerFaderView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (disabled_ || event->button() != Qt::LeftButton) return;
    if (!audioTaper_) {
        press(event); // a plain second press
        return;
    }
    setFocus(Qt::MouseFocusReason);
    setValue(1.0, true);
    performHaptic();
}

void MixerFaderView::mouseMoveEvent(QMouseEvent* event)
{
    if (disabled_ || !drag_) return;
    const double previous = value_;
    const double result = drag_->move(event->position().x(), width(), thumbWidth, shiftFine(event));
    setValue(result, false);
    if (result == 1.0 && previous < 1.0) performHaptic();
}

void MixerFaderView::mouseReleaseEvent(QMouseEvent*) { endDrag(); }

void MixerFaderView::keyPressEvent(QKeyEvent* event)
{
    if (disabled_) return;
    if (event->key() == Qt::Key_Escape) {
        endDrag();
        return;
    }
    const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? fineStep : MixerFaderView::step;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: setValue(value_ - step, true); return;
    case Qt::Key_Right:
    case Qt::Key_Up: setValue(value_ + step, true); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Scrolling over a fader scrolls the list around it.
void MixerFaderView::wheelEvent(QWheelEvent* event) { event->ignore(); }

void MixerFaderView::hideEvent(QHideEvent* event)
{
    endDrag();
    QWidget::hideEvent(event);
}

void MixerFaderView::focusInEvent(QFocusEvent* event)
{
    update();
    QWidget::focusInEvent(event);
}

void MixerFaderView::focusOutEvent(QFocusEvent* event)
{
    update();
    QWidget::focusOutEvent(event);
}

void MixerFaderView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) endDrag();
    if (event->type() == QEvent::EnabledChange && !isEnabled()) endDrag();
    QWidget::changeEvent(event);
}

void MixerFaderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (disabled_) p.setOpacity(0.45);
    const double midY = height() / 2.0;
    const double w = width();
    const double track = std::max(w - thumbWidth, 1.0);
    const double pos = value_ * track;

    auto rounded = [&](QRectF r, double radius, const QColor& fill) {
        QPainterPath path;
        path.addRoundedRect(r, radius, radius);
        p.fillPath(path, fill);
    };
    rounded(QRectF(0, midY - 2.5, w, 5), 2.5, qColor(Tokens::groove()));
    QColor fill = tint_;
    fill.setAlphaF(disabled_ ? 0.12f : 0.38f);
    rounded(QRectF(0, midY - 2.5, std::max(pos + 7.5, 5.0), 5), 2.5, fill);

    if (audioTaper_) {
        QColor tick = qColor(Tokens::faint());
        tick.setAlphaF(0.55f);
        // −24, −12, −6 and 0 dB, below the groove.
        for (double gain : {0.06309573444801933, 0.251188643150958, 0.5011872336272722, 1.0})
            p.fillRect(QRectF(VolumeLaw::faderFromGain(gain) * track + 7.5, midY + 6, 1, 3), tick);
    }

    const double x = std::max(0.0, std::min(pos, w - thumbWidth));
    const QRectF thumb(x, midY - 13, thumbWidth, 26);
    QPainterPath thumbPath;
    thumbPath.addRoundedRect(thumb, 4, 4);
    QLinearGradient gradient(thumb.topLeft(), thumb.bottomLeft());
    gradient.setColorAt(0, qColor(Tokens::node()));
    gradient.setColorAt(1, qColor(Tokens::panel()));
    p.fillPath(thumbPath, gradient);
    p.setPen(drag_ ? QPen(tint_, 1.5) : QPen(qColor(Tokens::nodeEdge()), 1));
    p.drawPath(thumbPath);
    // The keyboard focus: a ring around the thumb, so arrow keys have a visible target.
    if (kit::showsKeyboardFocus(this) && !disabled_) kit::paintFocusRing(p, thumb.adjusted(-3, -1, 3, 1), 6);

    QColor grip = qColor(Tokens::faint());
    grip.setAlphaF(disabled_ ? 0.45f : 1.0f);
    const double middle = thumb.center().x();
    p.fillRect(QRectF(middle - 2, midY - 5.5, 1, 11), grip);
    p.fillRect(QRectF(middle + 1, midY - 5.5, 1, 11), grip);
}

} // namespace tolvan
