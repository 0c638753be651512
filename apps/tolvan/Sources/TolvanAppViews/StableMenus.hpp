#pragma once

// Qt menus built from the model's menu entries, one way for every view, and
// the pop-up menu control that keeps its menu while the entries stay equal.

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenu;
class QString;
class QWidget;

namespace tolvan {

struct StableMenuEntry;

// Titles of menu entries come from names the user or the system chose: an
// "&" is shown, not taken as a keyboard mnemonic.
QString menuTitle(const std::string& text);

// Menus in the palette's colours and the application's face: the panel's
// surface, its text, the signal's soft shade under the pointer, faint
// disabled items.
void applyMenuLook(QMenu* menu);

// A menu of `entries` owned by `parent`; choosing an action calls `onSelect`
// with its id.
QMenu* entriesMenu(const std::vector<StableMenuEntry>& entries, QWidget* parent,
                   std::function<void(const std::string&)> onSelect);

// A label that pops a menu of entries on a click anywhere on it. Views
// redraw often and hand in fresh entries each time; the menu is built on
// the first click and kept until the entries differ. A menu that is open
// stays as it was popped; its choice goes to the newest callback, also when
// the control itself went away while the menu was open.
class StableMenuButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StableMenuButton(QWidget* parent = nullptr);
    ~StableMenuButton() override;

    // The label fills the control and takes no clicks of its own.
    void setLabel(QWidget* label);
    // Keeps the built menu when the entries are equal to the current ones.
    void setEntries(const std::vector<StableMenuEntry>& entries);
    void setOnSelect(std::function<void(const std::string&)> onSelect);
    // The tool tip; none clears it.
    void setHelpText(const std::optional<std::string>& help);

    const std::vector<StableMenuEntry>& entries() const { return *entries_; }
    // The menu a click pops: the kept one, or one built now.
    QMenu* menu();
    // Pops the menu below the control's left edge, 2 points down.
    void showMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    void discardMenu();

    std::shared_ptr<std::vector<StableMenuEntry>> entries_;
    std::shared_ptr<std::function<void(const std::string&)>> onSelect_;
    QMenu* menu_ = nullptr;
    QWidget* label_ = nullptr;
};

} // namespace tolvan
