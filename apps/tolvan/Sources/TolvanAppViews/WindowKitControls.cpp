// The kit's controls: buttons, switches, sliders, text fields, menus, form
// rows and the confirmation sheet.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/StableMenus.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "TolvanAppModel/StableMenuEntry.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tolvan::kit {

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

} // namespace tolvan::kit
