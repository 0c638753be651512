#pragma once

// The small vocabulary the auxiliary windows and the Smart view are built
// from: labels that never read outside text as rich text, symbol images in
// a tint, rounded surfaces, menus popped from a button, switches, sliders,
// confirmation dialogs, and a view that rebuilds itself only when what it
// shows changed.

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/PanelGeometry.hpp"
#include "TolvanAppModel/SwitchState.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QPushButton>
#include <QKeySequence>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QPainter;
class QRectF;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace tolvan {

struct StableMenuEntry;
class TolvanClient;

enum class RepairOutcome;

namespace kit {

QString qs(const std::string& text);
// A tool tip that shows `text` as written: left alone when Qt would show it
// as plain text, escaped inside rich text when Qt would read it as markup.
QString toolTip(const QString& text);
QString toolTip(const std::string& text);
QString css(Color color);
// The palette and tint a view is drawn in: a view drawn under another mark
// is drawn again.
std::string paletteMark();
Color withOpacity(Color color, double opacity);
// A frame size in whole pixels.
QSize qSize(Size size);

// Plain text in a face and colour; `wrap` lets it take as many lines as it needs.
QLabel* label(const std::string& text, const FontSpec& spec, Color color, bool wrap = false);
// One line of plain text shortened with "…" (at its end, or where `mode`
// says) when it does not fit; the whole text is its tool tip.
QLabel* elidedLabel(const std::string& text, const FontSpec& spec, Color color, Qt::TextElideMode mode = Qt::ElideRight);
QLabel* symbolLabel(const std::string& symbol, int size, Color tint, int frameWidth = 0);
// A warning beside what it is about: the triangle and the wrapped text in
// amber, called `name` (its text `name` + "-text"). Controls that belong to
// it go into its horizontal layout.
QWidget* warningNote(const std::string& text, const QString& name, const FontSpec& spec = Tokens::sans(11));
QIcon symbolIcon(const std::string& symbol, int size, Color tint);
void setHelp(QWidget* widget, const std::string& help, const std::string& accessible = {});

QHBoxLayout* hbox(QWidget* owner, int spacing, QMargins margins = {});
QVBoxLayout* vbox(QWidget* owner, int spacing, QMargins margins = {});

// A rounded surface painted by its owner, so children keep their own looks.
class Surface : public QWidget {
public:
    Surface(Color fill, double radius, std::optional<Color> stroke = std::nullopt, double strokeWidth = 1,
            QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Color fill_;
    double radius_;
    std::optional<Color> stroke_;
    double strokeWidth_;
};

// A push button in the window's look; `role` "destructive" draws it in the
// warning colour, "default" in the signal colour.
QPushButton* button(const std::string& title, const std::string& role = {}, const std::string& symbol = {});
// A borderless symbol button.
QToolButton* symbolButton(const std::string& symbol, int size, Color tint, const std::string& help,
                          const std::string& accessible);
// A switch with its label (empty for none), which wraps when it must.
QCheckBox* toggle(const std::string& title, bool on, const FontSpec& spec = Tokens::sans(12));
// Thin scroll bars in the palette's colours for a scroll area, named as
// nameScrollBars names them.
void styleScrollBars(QWidget* scrollArea);
// A scroll area's bars say what they do to a screen reader, which otherwise
// reads only "scroll bar" and a number.
void nameScrollBars(QWidget* scrollArea);
// A horizontal slider over `steps` integer steps.
QSlider* slider(int minimum, int maximum, int value, int step = 1);
// Wheel events over `control` go on to the view that scrolls around it, so
// scrolling a window or popover never changes a setting on the way.
void passWheelOn(QWidget* control);
QLineEdit* textField(const std::string& text, const std::string& placeholder, const FontSpec& spec = Tokens::sans(12));

// A menu popped under `anchor`; choosing an action calls `onSelect` with its id.
void popMenu(QWidget* anchor, const std::vector<StableMenuEntry>& entries,
             const std::function<void(const std::string&)>& onSelect);
// The closed look of a value menu: the current choice and an up-down chevron.
QPushButton* menuButton(const std::string& current, const std::string& accessible, const std::string& help,
                        std::function<std::vector<StableMenuEntry>()> entries,
                        std::function<void(const std::string&)> onSelect, int width = 0);

// A titled group of rows (a section of a grouped form).
QWidget* formSection(const std::string& title, const std::vector<QWidget*>& rows);
// A row: the title on the left, the control on the right.
QWidget* formRow(const std::string& title, QWidget* control);
// A switch's rows: its form row, and under a switch that cannot change here
// the reason why. The switch is called `name`; `changed` runs on a toggle.
std::vector<QWidget*> switchRows(const std::string& title, const std::string& name, const SwitchState& state,
                                 std::function<void(bool)> changed);

// A confirmation with its title always shown; `confirm` runs for the
// confirming button only. Returns the dialog (deleted when closed).
struct ConfirmButton {
    std::string title;
    bool destructive = false;
    std::function<void()> action;
};
QWidget* confirm(QWidget* parent, const std::string& title, const std::string& message,
                 std::vector<ConfirmButton> buttons, std::function<void()> dismissed = {});

// Shows a window the person asked for in front, with the focus. The floating
// panel and the plug-ins' windows stay above ordinary windows, so while one
// of them shows the window floats above them too.
void present(QWidget* window);

// The keyboard focus, drawn one way on every control of every window: a
// ring in the tint just inside the control's edge, shown while the focus
// came from the keyboard (Tab, Backtab, a shortcut, keys pressed in the
// control) and not when a click put it there. Every program that links the
// views draws it; a control that rings only a part of itself (a fader's
// thumb) says so with `ringsItself` and draws `paintFocusRing` there when
// `showsKeyboardFocus` holds.
bool showsKeyboardFocus(const QWidget* widget);
void paintFocusRing(QPainter& painter, const QRectF& box, double radius, Color color);
void paintFocusRing(QPainter& painter, const QRectF& box, double radius);
void ringsItself(QWidget* widget);
// The ring's corners for a control that is round or rounder than the default,
// and its colour on a control filled with the tint.
void setFocusRingShape(QWidget* widget, double radius, bool onTint = false);

// Runs `repaint` whenever the client announces a new palette or accent,
// for as long as `owner` lives: windows built once follow a theme at once.
void followPalette(QWidget* owner, TolvanClient& client, std::function<void()> repaint);

// Closes `window` when one of `keys` reaches it and nothing inside it took
// the key (an open menu, a field, a fader being dragged keep theirs).
void closeOnKeys(QWidget* window, std::vector<QKeySequence> keys);

// Runs the shared service repair on a worker thread (it may wait on the
// service starting), then `done` on the UI thread while `context` lives.
void repairServiceInBackground(QObject* context, std::function<void(RepairOutcome)> done);

// A view that rebuilds its content when `signature()` changes, keeping the
// focused field (by object name) and never while a slider is held.
class RebuildingView : public QWidget {
public:
    explicit RebuildingView(TolvanClient& client, QWidget* parent = nullptr);

    // Rebuilds now when the signature changed.
    void refreshNow();
    // Rebuilds now whatever the signature.
    void rebuild();

protected:
    virtual std::string signature() const = 0;
    virtual QWidget* build() = 0;
    void scheduleRefresh();
    // Sliders call these so a drag is never rebuilt under the pointer.
    void hold() { holding_ = true; }
    void release();

    TolvanClient& client_;

private:
    QVBoxLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    std::string signature_;
    bool queued_ = false;
    bool holding_ = false;
    bool built_ = false;
};

} // namespace kit
} // namespace tolvan
