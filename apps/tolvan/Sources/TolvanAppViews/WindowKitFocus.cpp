// The keyboard focus: the Tab chain in reading order and the ring drawn
// around the focused control.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppViews/TokenColors.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QProxyStyle>
#include <QSet>
#include <QSplitter>

#include <algorithm>
#include <vector>

namespace tolvan::kit {

namespace {

const char* const ringsItselfKey = "tolvanRingsItself";
const char* const ringRadiusKey = "tolvanFocusRingRadius";
const char* const ringOnTintKey = "tolvanFocusRingOnTint";

// The controls under `widget` in reading order: each layout's items in turn
// (a row left to right, a column top to bottom, nested rows and columns
// whole), then the children no layout places (a scrolled area's content, a
// splitter's panes, a graph's points) left to right, then top to bottom.
// Their order among the children is the order they are drawn in, which a
// raised child changes, so it says nothing of where they show.
void readingOrder(QWidget* widget, std::vector<QWidget*>& out, QSet<QWidget*>& seen);

void readingOrder(QLayout* layout, std::vector<QWidget*>& out, QSet<QWidget*>& seen)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget()) readingOrder(w, out, seen);
        else if (QLayout* inner = item->layout()) readingOrder(inner, out, seen);
    }
}

void readingOrder(QWidget* widget, std::vector<QWidget*>& out, QSet<QWidget*>& seen)
{
    if (seen.contains(widget) || (widget->isWindow() && !seen.isEmpty())) return;
    seen.insert(widget);
    if (widget->focusPolicy() & Qt::TabFocus) out.push_back(widget);
    if (QLayout* layout = widget->layout()) readingOrder(layout, out, seen);
    std::vector<QWidget*> placed;
    for (QObject* child : widget->children())
        if (child->isWidgetType() && !seen.contains(static_cast<QWidget*>(child)))
            placed.push_back(static_cast<QWidget*>(child));
    // A splitter knows its panes' order before it has placed them.
    auto* splitter = qobject_cast<QSplitter*>(widget);
    const auto where = [splitter](QWidget* w) {
        return splitter ? std::pair(splitter->indexOf(w), 0) : std::pair(w->x(), w->y());
    };
    std::stable_sort(placed.begin(), placed.end(), [&](QWidget* a, QWidget* b) { return where(a) < where(b); });
    for (QWidget* child : placed) readingOrder(child, out, seen);
}

// Puts `window`'s Tab chain in reading order. Sections rebuilt after the
// window was made join the chain at its end; Tab must still meet them where
// they show.
void orderTabChain(QWidget* window)
{
    std::vector<QWidget*> wanted;
    QSet<QWidget*> seen;
    readingOrder(window, wanted, seen);
    if (!wanted.empty() && wanted.front() == window) wanted.erase(wanted.begin());
    if (wanted.size() < 2) return;
    const QSet<QWidget*> controls(wanted.begin(), wanted.end());
    std::vector<QWidget*> current;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        if (controls.contains(w)) current.push_back(w);
    if (current == wanted) return;
    // The chain is a ring through the window, where a first Tab with nothing
    // focused starts: the first control goes right after the window, which
    // takes a Tab stop of its own for that moment (the order is set only
    // between two stops).
    const Qt::FocusPolicy policy = window->focusPolicy();
    window->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(window, wanted.front());
    window->setFocusPolicy(policy);
    for (std::size_t i = 1; i < wanted.size(); ++i) QWidget::setTabOrder(wanted[i - 1], wanted[i]);
}

// Watches every widget's focus, keys and clicks for the application, and
// paints the ring over the focused control once it has painted itself.
class FocusRings : public QObject {
public:
    using QObject::QObject;

    static FocusRings*& shared()
    {
        static FocusRings* rings = nullptr;
        return rings;
    }

    // Whether the latest focus change or input came from the keyboard.
    bool keyboard = false;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            // The focus moves on "as by Tab" also when the focused control
            // goes away (a Clear Solo button gone after its click): only
            // after a key is it the keyboard's doing.
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason: keyboard = lastInputWasKey_; break;
            case Qt::MouseFocusReason: keyboard = false; break;
            // A window coming back, a menu closing, a view rebuilt: the
            // focus keeps the look it had.
            default: break;
            }
            if (object->isWidgetType()) static_cast<QWidget*>(object)->update();
            break;
        case QEvent::FocusOut:
            if (object->isWidgetType()) static_cast<QWidget*>(object)->update();
            break;
        case QEvent::KeyPress: {
            lastInputWasKey_ = true;
            const int key = static_cast<QKeyEvent*>(event)->key();
            const auto held = static_cast<QKeyEvent*>(event)->modifiers() & ~Qt::ShiftModifier;
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && held == Qt::NoModifier && object->isWidgetType())
                orderTabChain(static_cast<QWidget*>(object)->window());
            // Keys pressed in a control clicked into (a fader nudged with the
            // arrows) show where they go.
            const bool modifier = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta ||
                                  key == Qt::Key_Alt || key == Qt::Key_AltGr;
            QWidget* focused = QApplication::focusWidget();
            if (!keyboard && !modifier && object == focused) {
                keyboard = true;
                focused->update();
            }
            break;
        }
        case QEvent::MouseButtonPress:
            lastInputWasKey_ = false;
            if (keyboard) {
                keyboard = false;
                if (QWidget* focused = QApplication::focusWidget()) focused->update();
            }
            break;
        case QEvent::Paint:
            if (object->isWidgetType() && object != painting_) return paintOver(static_cast<QWidget*>(object), event);
            break;
        default: break;
        }
        return false;
    }

private:
    bool paintOver(QWidget* widget, QEvent* event)
    {
        if (!keyboard) return false;
        // A scrolling control paints its inside on its viewport.
        QWidget* control = widget;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget()); area && area->viewport() == widget)
            control = area;
        if (!control->hasFocus() || control->property(ringsItselfKey).toBool()) return false;
        painting_ = widget;
        QCoreApplication::sendEvent(widget, event);
        painting_ = nullptr;
        QPainter p(widget);
        const QRectF box = QRectF(control->rect()).translated(-widget->mapTo(control, QPoint(0, 0)));
        const QVariant radius = control->property(ringRadiusKey);
        paintFocusRing(p, box, radius.isValid() ? radius.toDouble() : 6,
                       control->property(ringOnTintKey).toBool() ? Tokens::textOn(Tokens::tint()) : Tokens::tint());
        return true;
    }

    QObject* painting_ = nullptr;
    // Whether a key, rather than a button, was pressed last.
    bool lastInputWasKey_ = false;
};

// The platform style's own focus frame (a box around a button's text) would
// mark the focus a second time, and after a click too.
class NoFocusFrameStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect) return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

void installFocusRings()
{
    auto*& rings = FocusRings::shared();
    if (rings) return;
    rings = new FocusRings(qApp);
    qApp->installEventFilter(rings);
    if (qobject_cast<QApplication*>(qApp)) QApplication::setStyle(new NoFocusFrameStyle);
}

// Every program that shows the views rings their keyboard focus.
Q_COREAPP_STARTUP_FUNCTION(installFocusRings)

} // namespace

bool showsKeyboardFocus(const QWidget* widget)
{
    return widget->hasFocus() && FocusRings::shared() && FocusRings::shared()->keyboard;
}

void paintFocusRing(QPainter& p, const QRectF& box, double radius, Color color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qColor(color), 2));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = box.adjusted(1, 1, -1, -1);
    const double r = std::clamp(radius - 1, 0.0, std::min(ring.width(), ring.height()) / 2);
    p.drawRoundedRect(ring, r, r);
    p.restore();
}

void paintFocusRing(QPainter& p, const QRectF& box, double radius) { paintFocusRing(p, box, radius, Tokens::tint()); }

void ringsItself(QWidget* widget) { widget->setProperty(ringsItselfKey, true); }

void setFocusRingShape(QWidget* widget, double radius, bool onTint)
{
    widget->setProperty(ringRadiusKey, radius);
    widget->setProperty(ringOnTintKey, onTint);
}

} // namespace tolvan::kit
