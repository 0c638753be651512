#pragma once

// The one volume fader of the application: press to grab the thumb or make
// it jump, relative drags with Shift for fine steps, a double-click to unity
// on volume faders, arrow-key nudges, and a report for every change, with
// exactly one final report at the end of each interaction, however it ends.

#include "TolvanAppModel/FaderDragState.hpp"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace tolvan {

class MixerFaderView : public QWidget {
    Q_OBJECT
public:
    using OnChange = std::function<void(double value, bool final)>;
    static constexpr double thumbWidth = 15;
    // A key press or an accessibility action moves this far; with Shift, the fine step.
    static constexpr double step = 0.01;
    static constexpr double fineStep = 0.001;

    explicit MixerFaderView(QWidget* parent = nullptr);
    ~MixerFaderView() override;

    // The only way the owner updates the view. A value from outside is
    // ignored while a drag runs, so the model's echo never pulls the thumb.
    void configure(double value, bool disabled, const QColor& tint, bool audioTaper, OnChange onChange);

    double value() const { return value_; }
    bool disabled() const { return disabled_; }
    bool dragging() const { return drag_.has_value(); }
    // What a screen reader is told of the value.
    QString valueDescription() const;
    // Ends a drag in progress with a final report; nothing without one.
    void endDrag();
    // An accessibility client's increment or decrement: false while disabled.
    bool nudge(double delta);
    // An accessibility client's value: ignored while disabled or when not a number.
    void setFromAccessibility(const QVariant& value);

    // Haptic ticks performed (Linux has no haptic device; counted instead).
    static int hapticTicks();

    QSize sizeHint() const override { return {190, 28}; }
    QSize minimumSizeHint() const override { return {40, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void press(QMouseEvent* event);
    void setValue(double v, bool final);
    void refreshAccessibility();

    double value_ = 0;
    bool disabled_ = false;
    QColor tint_ = QColor(52, 199, 89);
    bool audioTaper_ = false;
    std::string look_; // the palette and tint drawn in
    std::optional<FaderDragState> drag_;
    OnChange onChange_;
};

} // namespace tolvan
