#pragma once

// The mixer panel's own vocabulary, shared by its sections: pill and glyph
// buttons, dividers, painted surfaces, cards, device menu buttons, the rows
// and chips that take dropped applications, and the resize grip.

#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QLabel;
class QMimeData;
class QPushButton;
class QToolButton;

namespace tolvan::panel {

// The shared window vocabulary, spoken in every section of the panel.
using kit::css;
using kit::hbox;
using kit::label;
using kit::popMenu;
using kit::qs;
using kit::setHelp;
using kit::symbolIcon;
using kit::symbolLabel;
using kit::vbox;
using kit::withOpacity;

// The buttons below shade under the pointer and move with their press as
// the rows' buttons do (TapPress): the glyph as an icon button, the others
// as pill buttons.

// A pill button: text with a leading symbol on a rounded fill with a thin outline.
QPushButton* pill(const ButtonLook& look, const FontSpec& spec, int hpad, int vpad, int radius,
                  std::optional<std::string> text = std::nullopt);

// One half of a two-way switch ("Live Apps" | "My Order", "All apps" |
// the removed ones): lit while on, shaded under the pointer.
QPushButton* segment(const std::string& title, bool on);

// A text button in `color` ("Show", "Undo", a list's add and remove).
QPushButton* textButton(const std::string& title, Color color, const FontSpec& spec);

// A glyph in a 22-point well that lights on hover (and while active).
QToolButton* glyph(const std::string& symbol, int size, Color tint, bool active = false);

QFrame* line(Color color, int height = 1);
// An empty cell as wide as a column of the rows: unlike a layout's spacing
// it takes the layout's spacing beside it, as the rows' controls do, so the
// header's and the output row's cells stand over the rows' own.
QWidget* columnSlot(int width);
QFrame* rowDivider();
void tracked(QLabel* label, double spacing);

// The windows' rounded surface, with the bar an arrange row's selection
// draws along its leading edge.
class Surface : public kit::Surface {
public:
    using kit::Surface::Surface;
    void setLeadingBar(std::optional<Color> bar) { bar_ = bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Color> bar_;
};

// The closed look of a device menu: the name and an up-down chevron.
QPushButton* deviceMenuButton(const std::string& name, const std::string& accessible,
                              std::function<std::vector<StableMenuEntry>()> entries,
                              std::function<void(const std::string&)> onSelect);

// A card: title, optional count badge, a divider, the content.
QWidget* sectionCard(const std::string& title, std::optional<std::int64_t> count, QWidget* content);

// A strip of chips that scrolls sideways on its own, its indicators hidden,
// so any number of chips fits any width: the panel never grows wider.
QWidget* chipScroller(const std::vector<QWidget*>& chips);

// A row that takes dropped bundle identifiers.
class DropRow : public QWidget {
public:
    explicit DropRow(std::function<bool(const std::vector<std::string>&)> onDrop, QWidget* parent = nullptr);
    static std::vector<std::string> items(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    std::function<bool(const std::vector<std::string>&)> onDrop_;
};

// A chip that drags its application's identifier as plain text.
class Chip : public DropRow {
public:
    Chip(std::string id, std::function<bool(const std::vector<std::string>&)> onDrop, bool draggable);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::string id_;
    bool draggable_;
    QPoint press_;
};

// The grip's square: corner mark, hover look, and the drag in screen points.
class ResizeGrip : public QWidget {
    Q_OBJECT
public:
    explicit ResizeGrip(std::shared_ptr<ResizeGripTracker> tracker);
    ~ResizeGrip() override;
    const std::shared_ptr<ResizeGripTracker>& tracker() const { return tracker_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool event(QEvent* e) override;

private:
    std::shared_ptr<ResizeGripTracker> tracker_;
};

// Wall-clock seconds since 1970.
double wallNow();

} // namespace tolvan::panel
