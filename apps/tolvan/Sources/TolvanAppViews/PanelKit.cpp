#include "TolvanAppViews/PanelKit.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/TapPress.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvan::panel {


namespace {

// The shade laid over a control under the pointer and, deeper, while it is
// held: the rows' wells, for every button of the panel.
Color hoverShade() { return Tokens::light ? Color{0, 0, 0, 0.06} : Color{1, 1, 1, 0.08}; }
Color pressShade() { return Tokens::light ? Color{0, 0, 0, 0.14} : Color{1, 1, 1, 0.16}; }

// Marks a control "hovered" while the pointer is over it, for style sheets
// whose :hover a push button does not always take.
class HoverMark : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Enter && event->type() != QEvent::Leave) return false;
        auto* w = static_cast<QWidget*>(object);
        w->setProperty("hovered", event->type() == QEvent::Enter);
        w->style()->unpolish(w);
        w->style()->polish(w);
        w->update();
        return false;
    }
};

void markHover(QWidget* control)
{
    static auto* mark = new HoverMark(qApp);
    control->installEventFilter(mark);
}

// `fill` with `shade` laid over it, as one colour.
Color over(Color fill, Color shade)
{
    const double a = shade.opacity + fill.opacity * (1 - shade.opacity);
    if (a <= 0) return Color{0, 0, 0, 0};
    const auto mix = [&](double top, double bottom) {
        return (top * shade.opacity + bottom * fill.opacity * (1 - shade.opacity)) / a;
    };
    return Color{mix(shade.red, fill.red), mix(shade.green, fill.green), mix(shade.blue, fill.blue), a};
}

} // namespace

QPushButton* pill(const ButtonLook& look, const FontSpec& spec, int hpad, int vpad, int radius,
                  std::optional<std::string> text)
{
    auto* b = new QPushButton(qs(text.value_or(look.text)).replace('&', "&&"));
    b->setFont(tolvan::font(spec));
    // The signal colours are too pale to read on the light palette: the
    // label is darkened there until it stands out from what it sits on.
    const Color foreground = Tokens::readableOn(look.foreground, over(Tokens::panel(), look.fill));
    if (!look.symbol.empty()) {
        b->setIcon(symbolIcon(look.symbol, 12, foreground));
        b->setIconSize(QSize(12, 12));
    }
    const QString border = look.stroke ? QString("1px solid %1").arg(css(*look.stroke)) : QString("none");
    // Shaded under the pointer, deeper while held.
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: %3; border-radius: %4px;"
                             " padding: %5px %6px; min-height: 0px; }"
                             "QPushButton[hovered=\"true\"] { background: %7; }"
                             "QPushButton:pressed { background: %8; }"
                             "QPushButton:disabled { color: %1; background: %2; }")
                         .arg(css(foreground), css(look.fill), border)
                         .arg(radius)
                         .arg(vpad)
                         .arg(hpad)
                         .arg(css(over(look.fill, hoverShade())), css(over(look.fill, pressShade()))));
    markHover(b);
    tapPress(b, TapStyle::pill);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    kit::setFocusRingShape(b, radius);
    setHelp(b, look.help, look.accessibility);
    return b;
}

QPushButton* segment(const std::string& title, bool on)
{
    auto* b = new QPushButton(qs(title).replace('&', "&&"));
    b->setCheckable(true);
    b->setChecked(on);
    b->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    const Color fill = on ? Tokens::node() : Tokens::panel();
    b->setStyleSheet(QString("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 0px;"
                             " border-radius: 6px; }"
                             "QPushButton[hovered=\"true\"] { background: %4; }"
                             "QPushButton:pressed { background: %5; }")
                         .arg(css(on ? Tokens::text() : Tokens::dim()), css(fill), css(Tokens::panelEdge()),
                              css(over(fill, hoverShade())), css(over(fill, pressShade()))));
    markHover(b);
    tapPress(b, TapStyle::pill);
    b->setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click leaves the focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

QPushButton* textButton(const std::string& title, Color color, const FontSpec& spec)
{
    auto* b = new QPushButton(qs(title).replace('&', "&&"));
    b->setFlat(true);
    b->setFont(tolvan::font(spec));
    b->setStyleSheet(QString("QPushButton { color: %1; border: none; background: transparent; border-radius: 5px;"
                             " padding: 2px 6px; }"
                             "QPushButton[hovered=\"true\"] { background: %2; }"
                             "QPushButton:pressed { background: %3; }")
                         .arg(css(color), css(hoverShade()), css(pressShade())));
    markHover(b);
    tapPress(b, TapStyle::pill);
    b->setCursor(Qt::PointingHandCursor);
    // Reached with Tab; a click leaves the focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    kit::setFocusRingShape(b, 5);
    return b;
}

QToolButton* glyph(const std::string& symbol, int size, Color tint, bool active)
{
    auto* b = new QToolButton;
    b->setIcon(symbolIcon(symbol, size, tint));
    b->setIconSize(QSize(size, size));
    b->setFixedSize(22, 22);
    b->setAutoRaise(true);
    markHover(b);
    tapPress(b, TapStyle::icon);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    const Color rest = active ? Tokens::tintSoft() : Color{0, 0, 0, 0};
    b->setStyleSheet(QString("QToolButton { border: none; border-radius: 6px; background: %1; }"
                             "QToolButton[hovered=\"true\"] { background: %2; }"
                             "QToolButton:pressed { background: %3; }")
                         .arg(css(rest), css(active ? rest : hoverShade()), css(over(rest, pressShade()))));
    return b;
}

QFrame* line(Color color, int height)
{
    auto* f = new QFrame;
    f->setFixedHeight(height);
    f->setStyleSheet(QString("background: %1; border: none;").arg(css(color)));
    return f;
}

QWidget* columnSlot(int width)
{
    auto* slot = new QWidget;
    slot->setFixedSize(width, 0);
    return slot;
}

QFrame* rowDivider() { return line(withOpacity(Tokens::bg(), 0.5)); }

void tracked(QLabel* l, double spacing)
{
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    l->setFont(f);
}

// ---- Surface

void Surface::paintEvent(QPaintEvent* event)
{
    kit::Surface::paintEvent(event);
    if (!bar_) return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, 3, height()), qColor(*bar_));
}

// ---- Device menus and cards

QPushButton* deviceMenuButton(const std::string& name, const std::string& accessible,
                              std::function<std::vector<StableMenuEntry>()> entries,
                              std::function<void(const std::string&)> onSelect)
{
    auto* b = new QPushButton;
    auto* layout = hbox(b, 6, {9, 5, 9, 5});
    // Shortened in the middle where the button's room ends, so devices whose
    // names start alike keep the ends that tell them apart; the whole name
    // is the label's tool tip.
    auto* text = kit::elidedLabel(name, Tokens::sans(11, FontWeight::medium), Tokens::text(), Qt::ElideMiddle);
    text->setObjectName("device-name");
    text->setMinimumWidth(20);
    layout->addWidget(text, 1);
    layout->addWidget(symbolLabel("chevron.up.chevron.down", 8, Tokens::faint()));
    b->setStyleSheet(QString("QPushButton { background: %1; border: 1px solid %2; border-radius: 7px; }")
                         .arg(css(Tokens::node()), css(Tokens::panelEdge())));
    b->setMinimumHeight(text->sizeHint().height() + 10);
    b->setFocusPolicy(Qt::TabFocus);
    kit::setFocusRingShape(b, 7);
    b->setAccessibleName(qs(accessible));
    QObject::connect(b, &QPushButton::clicked, b, [b, entries, onSelect] { popMenu(b, entries(), onSelect); });
    return b;
}

QWidget* sectionCard(const std::string& title, std::optional<std::int64_t> count, QWidget* content)
{
    auto* card = new Surface(Tokens::panel(), 12, Tokens::light ? Color{0, 0, 0, 0.06} : Color{1, 1, 1, 0.06}, 1);
    auto* column = vbox(card, 0);
    auto* header = new QWidget;
    auto* h = hbox(header, 7, {12, 6, 12, 5});
    auto* t = label(title, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
    t->setObjectName("card-title");
    QFont f = t->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    t->setFont(f);
    h->addWidget(t);
    if (count) {
        auto* badge = label(std::to_string(*count), Tokens::mono(10), Tokens::faint());
        badge->setObjectName("card-count");
        badge->setStyleSheet(QString("color: %1; background: %2; border-radius: 7px; padding: 1px 5px;")
                                 .arg(css(Tokens::faint()), css(Tokens::node())));
        h->addWidget(badge);
    }
    h->addStretch(1);
    column->addWidget(header);
    column->addWidget(line(Tokens::panelEdge()));
    column->addWidget(content);
    card->setObjectName(qs("card:" + title));
    return card;
}

// ---- Drops and chips

QWidget* chipScroller(const std::vector<QWidget*>& chips)
{
    auto* scroller = new QScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setObjectName("chip-scroller");
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidgetResizable(true);
    scroller->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget#chips { background: transparent; }");
    auto* row = new QWidget;
    row->setObjectName("chips");
    auto* layout = hbox(row, 6);
    for (QWidget* chip : chips) layout->addWidget(chip);
    layout->addStretch(1);
    scroller->setWidget(row);
    scroller->viewport()->setAutoFillBackground(false);
    scroller->setFixedHeight(row->sizeHint().height());
    scroller->setMinimumWidth(40);
    return scroller;
}

DropRow::DropRow(std::function<bool(const std::vector<std::string>&)> onDrop, QWidget* parent)
    : QWidget(parent), onDrop_(std::move(onDrop))
{
    setAcceptDrops(true);
}

std::vector<std::string> DropRow::items(const QMimeData* data)
{
    std::vector<std::string> out;
    if (!data || !data->hasText()) return out;
    for (const auto& piece : data->text().split('\n', Qt::SkipEmptyParts)) out.push_back(piece.trimmed().toStdString());
    return out;
}

void DropRow::dragEnterEvent(QDragEnterEvent* e)
{
    if (e->mimeData()->hasText()) e->acceptProposedAction();
}

void DropRow::dropEvent(QDropEvent* e)
{
    if (onDrop_(items(e->mimeData())))
        e->acceptProposedAction();
    else
        e->ignore();
}

Chip::Chip(std::string id, std::function<bool(const std::vector<std::string>&)> onDrop, bool draggable)
    : DropRow(std::move(onDrop)), id_(std::move(id)), draggable_(draggable)
{
}

void Chip::mousePressEvent(QMouseEvent* e)
{
    press_ = e->position().toPoint();
    QWidget::mousePressEvent(e);
}

void Chip::mouseMoveEvent(QMouseEvent* e)
{
    if (!draggable_ || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - press_).manhattanLength() < QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(qs(id_));
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

// ---- Resize grip

namespace {

// The grip as a screen reader sees it: a button whose press fits the panel
// to the audio applications, as a double-click does. (Screen readers know no
// grip role; they would call it "unknown".)
class AccessibleGrip : public QAccessibleWidget {
public:
    AccessibleGrip(QWidget* grip, std::shared_ptr<ResizeGripTracker> tracker)
        : QAccessibleWidget(grip, QAccessible::Button), tracker_(std::move(tracker))
    {
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) tracker_->accessibilityPress();
    }

private:
    std::shared_ptr<ResizeGripTracker> tracker_;
};

QAccessibleInterface* accessibleGrip(const QString& className, QObject* object)
{
    if (className != QLatin1String("tolvan::panel::ResizeGrip")) return nullptr;
    auto* grip = dynamic_cast<ResizeGrip*>(object);
    return grip ? new AccessibleGrip(grip, grip->tracker()) : nullptr;
}

} // namespace

ResizeGrip::ResizeGrip(std::shared_ptr<ResizeGripTracker> tracker) : tracker_(std::move(tracker))
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibleGrip);
        return true;
    }();
    (void)installed;
    setFixedSize(26, 26);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setToolTip("Drag to resize Tolvan. Double-click to fit the audio apps on screen.");
    setAccessibleName("Resize Tolvan or fit to apps");
    setAccessibleDescription("Drag to resize. Double-click or press to fit the current audio apps.");
    setCursor(Qt::SizeFDiagCursor);
}

ResizeGrip::~ResizeGrip() { tracker_->leftWindow(); }

void ResizeGrip::paintEvent(QPaintEvent*)
{
    const bool hover = underMouse();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), 6, 6);
    p.fillPath(path, qColor(hover ? Tokens::tintSoft() : Tokens::node()));
    p.strokePath(path, QPen(qColor(hover ? withOpacity(Tokens::tint(), 0.45) : Tokens::panelEdge()), 0.8));
    QPen pen(qColor(hover ? Tokens::tint() : Tokens::dim()), 1.4);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const QRectF mark((width() - 11) / 2.0, (height() - 11) / 2.0, 11, 11);
    for (double f : {0.0, 0.4, 0.8})
        p.drawLine(QPointF(mark.left() + f * mark.width(), mark.bottom()),
                   QPointF(mark.right(), mark.top() + f * mark.height()));
}

void ResizeGrip::mousePressEvent(QMouseEvent* e)
{
    const auto g = e->globalPosition();
    tracker_->press(g.x(), -g.y(), 1);
}

void ResizeGrip::mouseDoubleClickEvent(QMouseEvent* e)
{
    const auto g = e->globalPosition();
    tracker_->press(g.x(), -g.y(), 2);
}

void ResizeGrip::mouseMoveEvent(QMouseEvent* e)
{
    const auto g = e->globalPosition();
    tracker_->drag(g.x(), -g.y());
}

void ResizeGrip::mouseReleaseEvent(QMouseEvent*) { tracker_->release(); }

void ResizeGrip::hideEvent(QHideEvent*) { tracker_->leftWindow(); }

bool ResizeGrip::event(QEvent* e)
{
    if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
    return QWidget::event(e);
}

double wallNow() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

} // namespace tolvan::panel
