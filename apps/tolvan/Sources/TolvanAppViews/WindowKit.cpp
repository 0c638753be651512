#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/SymbolImages.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QTextDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <thread>

namespace tolvan::kit {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QString css(Color c)
{
    return QString("rgba(%1,%2,%3,%4)")
        .arg(int(std::lround(c.red * 255)))
        .arg(int(std::lround(c.green * 255)))
        .arg(int(std::lround(c.blue * 255)))
        .arg(c.opacity, 0, 'f', 3);
}

Color withOpacity(Color c, double opacity)
{
    c.opacity = opacity;
    return c;
}

QSize qSize(Size size) { return QSize(int(std::lround(size.width)), int(std::lround(size.height))); }

QLabel* label(const std::string& text, const FontSpec& spec, Color color, bool wrap)
{
    auto* l = new QLabel;
    l->setTextFormat(Qt::PlainText);
    l->setText(qs(text));
    l->setFont(tolvan::font(spec));
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    if (wrap) {
        l->setWordWrap(true);
        l->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    return l;
}

namespace {

class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString& text, Qt::TextElideMode mode) : full_(text), mode_(mode)
    {
        setTextFormat(Qt::PlainText);
        setText(text);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(kit::toolTip(text));
    }
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        const QString shown = fontMetrics().elidedText(full_, mode_, width());
        if (shown != text()) setText(shown);
    }

private:
    QString full_;
    Qt::TextElideMode mode_;
};

} // namespace

QLabel* elidedLabel(const std::string& text, const FontSpec& spec, Color color, Qt::TextElideMode mode)
{
    auto* l = new ElidedLabel(qs(text), mode);
    l->setFont(tolvan::font(spec));
    l->setStyleSheet(QString("color: %1; background: transparent;").arg(css(color)));
    return l;
}

QIcon symbolIcon(const std::string& symbol, int size, Color tint)
{
    return QIcon(QPixmap::fromImage(symbolImage(symbol, size, qColor(tint))));
}

QLabel* symbolLabel(const std::string& symbol, int size, Color tint, int frameWidth)
{
    auto* l = new QLabel;
    l->setPixmap(QPixmap::fromImage(symbolImage(symbol, size, qColor(tint))));
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet("background: transparent;");
    if (frameWidth) l->setFixedWidth(frameWidth);
    return l;
}

std::string paletteMark() { return (Tokens::light ? "L" : "D") + css(Tokens::tint()).toStdString(); }

QWidget* warningNote(const std::string& text, const QString& name, const FontSpec& spec)
{
    const Color amber = Tokens::readable(Tokens::meterAmber());
    auto* note = new QWidget;
    note->setObjectName(name);
    auto* h = hbox(note, 8);
    h->addWidget(symbolLabel("exclamationmark.triangle.fill", 11, amber), 0, Qt::AlignTop);
    auto* words = label(text, spec, amber, true);
    words->setObjectName(name + "-text");
    h->addWidget(words, 1);
    return note;
}

QString toolTip(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    return "<qt>" + text.toHtmlEscaped() + "</qt>";
}

QString toolTip(const std::string& text) { return toolTip(qs(text)); }

void setHelp(QWidget* w, const std::string& help, const std::string& accessible)
{
    if (!help.empty()) w->setToolTip(toolTip(help));
    if (!accessible.empty()) w->setAccessibleName(qs(accessible));
}

QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins)
{
    auto* l = new QHBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins)
{
    auto* l = new QVBoxLayout(owner);
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

Surface::Surface(Color fill, double radius, std::optional<Color> stroke, double strokeWidth, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), stroke_(stroke), strokeWidth_(strokeWidth)
{
}

void Surface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const double inset = stroke_ ? strokeWidth_ / 2 : 0;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
    p.fillPath(path, qColor(fill_));
    if (stroke_) p.strokePath(path, QPen(qColor(*stroke_), strokeWidth_));
}

// ---- The keyboard focus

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

QPushButton* button(const std::string& title, const std::string& role, const std::string& symbol)
{
    auto* b = new QPushButton(qs(title).replace('&', "&&"));
    b->setFont(tolvan::font(Tokens::sans(12, FontWeight::medium)));
    Color fg = Tokens::text();
    Color fill = Tokens::node();
    Color edge = Tokens::panelEdge();
    if (role == "destructive") {
        fg = Tokens::meterRed();
    } else if (role == "default") {
        fg = Tokens::textOn(Tokens::tint());
        fill = Tokens::tint();
        edge = Tokens::tint();
    }
    if (!symbol.empty()) {
        b->setIcon(symbolIcon(symbol, 12, fg));
        b->setIconSize(QSize(12, 12));
    }
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                             " padding: 4px 12px; }"
                             "QPushButton:hover { border-color: %4; }"
                             "QPushButton:disabled { color: %5; background: %6; }")
                         .arg(css(fg), css(fill), css(edge), css(Tokens::tint()), css(Tokens::faint()),
                              css(withOpacity(Tokens::node(), 0.5))));
    // The focus ring shows on the tint's fill in the colour read on it.
    setFocusRingShape(b, 6, role == "default");
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QToolButton* symbolButton(const std::string& symbol, int size, Color tint, const std::string& help,
                          const std::string& accessible)
{
    auto* b = new QToolButton;
    b->setIcon(symbolIcon(symbol, size, tint));
    b->setIconSize(QSize(size, size));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    const Color hover = Tokens::light ? Color{0, 0, 0, 0.06} : Color{1, 1, 1, 0.07};
    b->setStyleSheet(QString("QToolButton { border: none; border-radius: 5px; background: transparent; padding: 2px; }"
                             "QToolButton:hover { background: %1; }"
                             "QToolButton:disabled { background: transparent; }")
                         .arg(css(hover)));
    setFocusRingShape(b, 5);
    setHelp(b, help, accessible);
    return b;
}

namespace {

// A switch: a rounded track with a knob, then its title (wrapping when it
// has to), all of it clickable.
class Switch : public QCheckBox {
public:
    Switch(const QString& title, const FontSpec& spec) : QCheckBox(title)
    {
        setFont(tolvan::font(spec));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(title.isEmpty() ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Fixed);
        ringsItself(this);
    }

    QSize sizeHint() const override
    {
        if (text().isEmpty()) return {trackWidth, trackHeight + 2};
        const QSize t = fontMetrics().size(Qt::TextShowMnemonic, text());
        return {trackWidth + gap + t.width() + 2, std::max(trackHeight + 2, t.height())};
    }
    QSize minimumSizeHint() const override
    {
        if (text().isEmpty()) return sizeHint();
        return {trackWidth + gap + 40, std::max(trackHeight + 2, fontMetrics().height())};
    }
    bool hasHeightForWidth() const override { return !text().isEmpty(); }
    int heightForWidth(int width) const override
    {
        const QRect r = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - trackWidth - gap), 10000),
                                                   Qt::TextWordWrap, text());
        return std::max(trackHeight + 2, r.height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(0.5, 1, trackWidth - 1, trackHeight);
        const bool on = isChecked();
        Color fill = on ? Tokens::tint() : Tokens::groove();
        if (!isEnabled()) fill = withOpacity(fill, 0.45);
        // Off in the light palette, the pale track and a white knob would all
        // but vanish into the card: its edge and knob are drawn dark enough to show.
        const bool pale = !on && Tokens::light;
        const Color shown = Tokens::readableOn(Tokens::panelEdge(), Tokens::panel());
        p.setPen(QPen(qColor(pale ? shown : (on ? Tokens::tint() : Tokens::panelEdge())), 1));
        p.setBrush(qColor(fill));
        p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
        const double knob = trackHeight - 4;
        const double x = on ? track.right() - 2 - knob : track.left() + 2;
        p.setPen(Qt::NoPen);
        if (pale) p.setBrush(qColor(isEnabled() ? shown : withOpacity(shown, 0.6)));
        else p.setBrush(QColor(255, 255, 255, isEnabled() ? 245 : 150));
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        // The keyboard focus rings the track, in the colour read on the tint while on.
        if (showsKeyboardFocus(this))
            paintFocusRing(p, track.adjusted(-0.5, -1, 0.5, 1), trackHeight / 2.0 + 1,
                           on ? Tokens::textOn(Tokens::tint()) : Tokens::tint());
        if (text().isEmpty()) return;
        p.setPen(qColor(isEnabled() ? Tokens::text() : Tokens::faint()));
        p.setFont(font());
        p.drawText(QRect(trackWidth + gap, 0, width() - trackWidth - gap, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    }
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    static constexpr int trackWidth = 30;
    static constexpr int trackHeight = 17;
    static constexpr int gap = 8;
};

} // namespace

QCheckBox* toggle(const std::string& title, bool on, const FontSpec& spec)
{
    auto* box = new Switch(qs(title), spec);
    box->setChecked(on);
    return box;
}

void styleScrollBars(QWidget* scroll)
{
    const Color handle = Tokens::light ? Color{0, 0, 0, 0.22} : Color{1, 1, 1, 0.2};
    scroll->setStyleSheet(scroll->styleSheet() +
                          QString(" QScrollBar:vertical { background: transparent; width: 8px; margin: 2px; }"
                                  " QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 24px; }"
                                  " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                  " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                              .arg(css(handle)));
    nameScrollBars(scroll);
}

void nameScrollBars(QWidget* scroll)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(scroll);
    if (!area) return;
    area->verticalScrollBar()->setAccessibleName("Scroll up or down");
    area->horizontalScrollBar()->setAccessibleName("Scroll left or right");
}

namespace {

class WheelToParent : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel) return false;
        // Left unaccepted, the wheel goes on to the parents.
        event->ignore();
        return true;
    }
};

} // namespace

void passWheelOn(QWidget* control)
{
    static auto* filter = new WheelToParent(qApp);
    control->installEventFilter(filter);
}

QSlider* slider(int minimum, int maximum, int value, int step)
{
    auto* s = new QSlider(Qt::Horizontal);
    passWheelOn(s);
    s->setRange(minimum, maximum);
    s->setSingleStep(step);
    s->setPageStep(step);
    s->setValue(value);
    s->setCursor(Qt::PointingHandCursor);
    s->setStyleSheet(QString("QSlider { background: transparent; }"
                             "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: %1; }"
                             "QSlider::sub-page:horizontal { border-radius: 2px; background: %2; }"
                             "QSlider::sub-page:horizontal:disabled { background: %3; }"
                             "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0;"
                             " border-radius: 7px; background: %4; border: 1px solid %5; }")
                         .arg(css(Tokens::groove()), css(Tokens::tint()), css(Tokens::faint()),
                              css(Tokens::light ? Color{1, 1, 1, 1} : Tokens::text()), css(Tokens::panelEdge())));
    return s;
}

QLineEdit* textField(const std::string& text, const std::string& placeholder, const FontSpec& spec)
{
    auto* f = new QLineEdit(qs(text));
    f->setPlaceholderText(qs(placeholder));
    f->setFont(tolvan::font(spec));
    f->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                             " padding: 4px 6px; }"
                             "QLineEdit:focus { border-color: %4; }")
                         .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::panelEdge()), css(Tokens::tint())));
    return f;
}

void popMenu(QWidget* anchor, const std::vector<StableMenuEntry>& entries,
             const std::function<void(const std::string&)>& onSelect)
{
    auto* menu = entriesMenu(entries, anchor->window(), onSelect);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 2)));
}

QPushButton* menuButton(const std::string& current, const std::string& accessible, const std::string& help,
                        std::function<std::vector<StableMenuEntry>()> entries,
                        std::function<void(const std::string&)> onSelect, int width)
{
    auto* b = new QPushButton;
    auto* layout = hbox(b, 6, {9, 4, 9, 4});
    auto* text = label(current, Tokens::sans(11.5, FontWeight::medium), Tokens::text());
    text->setObjectName("menu-value");
    text->setMinimumWidth(20);
    layout->addWidget(text, 1);
    layout->addWidget(symbolLabel("chevron.up.chevron.down", 9, Tokens::dim()));
    b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 7px; }"
                             "QPushButton:hover { border-color: %3; }")
                         .arg(css(Tokens::node()), css(Tokens::panelEdge()), css(Tokens::tint())));
    setFocusRingShape(b, 7);
    b->setMinimumHeight(text->sizeHint().height() + 10);
    if (width) b->setFixedWidth(width);
    b->setCursor(Qt::PointingHandCursor);
    setHelp(b, help, accessible);
    QObject::connect(b, &QPushButton::clicked, b, [b, entries, onSelect] { popMenu(b, entries(), onSelect); });
    return b;
}

QWidget* formSection(const std::string& title, const std::vector<QWidget*>& rows)
{
    auto* section = new QWidget;
    section->setObjectName(qs("section:" + title));
    auto* column = vbox(section, 5);
    if (!title.empty()) {
        auto* t = label(title, Tokens::sans(12, FontWeight::semibold), Tokens::dim());
        column->addWidget(t);
    }
    auto* card = new Surface(Tokens::panel(), 10, Tokens::panelEdge(), 1);
    auto* inner = vbox(card, 9, {14, 11, 14, 11});
    for (QWidget* row : rows) inner->addWidget(row);
    column->addWidget(card);
    return section;
}

QWidget* formRow(const std::string& title, QWidget* control)
{
    auto* row = new QWidget;
    auto* h = hbox(row, 10);
    h->addWidget(label(title, Tokens::sans(12), Tokens::text()));
    h->addStretch(1);
    h->addWidget(control);
    return row;
}

std::vector<QWidget*> switchRows(const std::string& title, const std::string& name, const SwitchState& state,
                                 std::function<void(bool)> changed)
{
    auto* box = toggle("", state.on);
    box->setObjectName(qs(name));
    box->setAccessibleName(qs(title));
    box->setEnabled(state.enabled);
    QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
    std::vector<QWidget*> rows{formRow(title, box)};
    if (state.reason) {
        auto* why = label(*state.reason, Tokens::sans(10), Tokens::dim(), true);
        why->setObjectName(qs(name + "-reason"));
        box->setToolTip(qs(*state.reason));
        rows.push_back(why);
    }
    return rows;
}

QWidget* confirm(QWidget* parent, const std::string& title, const std::string& message,
                 std::vector<ConfirmButton> buttons, std::function<void()> dismissed)
{
    auto* dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName("confirmation");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(qs(title));
    dialog->setWindowModality(Qt::WindowModal);
    QPalette p = dialog->palette();
    p.setColor(QPalette::Window, qColor(Tokens::panel()));
    dialog->setPalette(p);
    dialog->setAutoFillBackground(true);
    auto* column = vbox(dialog, 10, {20, 18, 20, 16});
    auto* t = label(title, Tokens::sans(13, FontWeight::semibold), Tokens::text(), true);
    t->setObjectName("confirmation-title");
    t->setMinimumWidth(300);
    column->addWidget(t);
    if (!message.empty()) {
        auto* m = label(message, Tokens::sans(11.5), Tokens::dim(), true);
        m->setObjectName("confirmation-message");
        column->addWidget(m);
    }
    auto* row = new QWidget;
    auto* h = hbox(row, 8, {0, 6, 0, 0});
    h->addStretch(1);
    auto done = std::make_shared<bool>(false);
    for (auto& spec : buttons) {
        auto* b = button(spec.title, spec.destructive ? "destructive" : "");
        b->setObjectName(qs("confirm:" + spec.title));
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, action = spec.action, done] {
            *done = true;
            dialog->close();
            if (action) action();
        });
        h->addWidget(b);
    }
    column->addWidget(row);
    QObject::connect(dialog, &QDialog::finished, dialog, [done, dismissed] {
        if (!*done && dismissed) dismissed();
        *done = true;
    });
    QObject::connect(dialog, &QObject::destroyed, [done, dismissed] {
        if (!*done && dismissed) dismissed();
        *done = true;
    });
    dialog->open();
    return dialog;
}

// ---- Banners

void repairServiceInBackground(QObject* context, std::function<void(RepairOutcome)> done)
{
    QPointer<QObject> guard(context);
    auto work = MixerPanelActions::shared().repairService;
    std::thread([guard, work, done = std::move(done)] {
        const RepairOutcome outcome = work ? work() : RepairOutcome::noAnswer;
        QMetaObject::invokeMethod(
            qApp,
            [guard, done, outcome] {
                if (guard) done(outcome);
            },
            Qt::QueuedConnection);
    }).detach();
}

// ---- Rebuilding view

RebuildingView::RebuildingView(TolvanClient& client, QWidget* parent) : QWidget(parent), client_(client)
{
    layout_ = vbox(this, 0);
    QObject::connect(&client_, &TolvanClient::changed, this, [this] { scheduleRefresh(); });
}

void RebuildingView::scheduleRefresh()
{
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] { refreshNow(); });
}

void RebuildingView::release()
{
    holding_ = false;
    scheduleRefresh();
}

void RebuildingView::refreshNow()
{
    queued_ = false;
    if (holding_) return;
    // A new palette or accent redraws every view.
    const auto sig = signature() + "|" + paletteMark();
    if (built_ && sig == signature_) return;
    signature_ = sig;
    rebuild();
}

void RebuildingView::rebuild()
{
    built_ = true;
    holding_ = false;
    // Keep typing where it was: the focused field of the old content, found
    // again by its name in the new one.
    QString focusName;
    int cursor = -1;
    if (QWidget* focused = QApplication::focusWidget(); focused && content_ && content_->isAncestorOf(focused)) {
        focusName = focused->objectName();
        if (auto* edit = qobject_cast<QLineEdit*>(focused)) cursor = edit->cursorPosition();
    }
    QWidget* fresh = build();
    if (content_) {
        layout_->replaceWidget(content_, fresh);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    } else {
        layout_->addWidget(fresh);
    }
    // Shown at once, not when the layout's queued show comes round: a Tab
    // pressed (or a picture taken) in between would find the old content
    // gone and the new one not yet there.
    fresh->show();
    content_ = fresh;
    if (!focusName.isEmpty()) {
        if (auto* again = fresh->findChild<QWidget*>(focusName)) {
            again->setFocus();
            if (auto* edit = qobject_cast<QLineEdit*>(again); edit && cursor >= 0) edit->setCursorPosition(cursor);
        }
    }
}

void present(QWidget* window)
{
    if (window == nullptr) return;
    // The floating panel and the plug-ins' windows float above ordinary
    // windows, and the desktop keeps transients only of dialogs and tools
    // above their owner: while one of them shows, a window asked for floats
    // too, so it comes in front of them. Windows that float by themselves
    // keep their level.
    constexpr const char* floatsAboveOthers = "tolvan.floatsAboveOthers";
    const bool floating = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (!floating || window->property(floatsAboveOthers).toBool()) {
        const auto topLevels = QApplication::topLevelWidgets();
        const bool above = std::any_of(topLevels.begin(), topLevels.end(), [&](QWidget* other) {
            const Qt::WindowType type = other->windowType();
            return other != window && other->isVisible() && (type == Qt::Window || type == Qt::Tool) &&
                   other->windowFlags().testFlag(Qt::WindowStaysOnTopHint) &&
                   !other->property(floatsAboveOthers).toBool();
        });
        if (above != floating) {
            const QRect frame = window->geometry();
            window->setWindowFlag(Qt::WindowStaysOnTopHint, above);
            window->setGeometry(frame);
        }
        window->setProperty(floatsAboveOthers, above);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void followPalette(QWidget* owner, TolvanClient& client, std::function<void()> repaint)
{
    QObject::connect(&client, &TolvanClient::changed, owner,
                     [seen = paletteMark(), repaint = std::move(repaint)]() mutable {
                         if (paletteMark() == seen) return;
                         seen = paletteMark();
                         repaint();
                     });
}

namespace {

// Sees the keys a window's contents left to the window.
class CloseKeys : public QObject {
public:
    CloseKeys(QWidget* window, std::vector<QKeySequence> keys) : QObject(window), window_(window), keys_(std::move(keys))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_ || event->type() != QEvent::KeyPress) return false;
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        if (std::find(keys_.begin(), keys_.end(), pressed) == keys_.end()) return false;
        window_->close();
        return true;
    }

private:
    QWidget* window_;
    std::vector<QKeySequence> keys_;
};

} // namespace

void closeOnKeys(QWidget* window, std::vector<QKeySequence> keys)
{
    window->installEventFilter(new CloseKeys(window, std::move(keys)));
}

} // namespace tolvan::kit
