#include "TolvanAppViews/StableMenus.hpp"

#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/StableMenuEntry.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QString>

namespace tolvan {

QString menuTitle(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

void applyMenuLook(QMenu* menu)
{
    QPalette p = menu->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, qColor(Tokens::panel()));
        p.setColor(group, QPalette::Base, qColor(Tokens::panel()));
        p.setColor(group, QPalette::WindowText, qColor(Tokens::text()));
        p.setColor(group, QPalette::Text, qColor(Tokens::text()));
        p.setColor(group, QPalette::ButtonText, qColor(Tokens::text()));
        p.setColor(group, QPalette::Highlight, qColor(Tokens::signalSoft()));
        p.setColor(group, QPalette::HighlightedText, qColor(Tokens::text()));
        p.setColor(group, QPalette::Light, qColor(Tokens::panelEdge()));
        p.setColor(group, QPalette::Mid, qColor(Tokens::panelEdge()));
        p.setColor(group, QPalette::Dark, qColor(Tokens::panelEdge()));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, qColor(Tokens::faint()));
    p.setColor(QPalette::Disabled, QPalette::Window, qColor(Tokens::panel()));
    p.setColor(QPalette::Disabled, QPalette::Base, qColor(Tokens::panel()));
    // The style etches disabled text (a menu's headings) with the light
    // colour one pixel below; the panel's own colour leaves them one crisp line.
    p.setColor(QPalette::Disabled, QPalette::Light, qColor(Tokens::panel()));
    menu->setPalette(p);
    menu->setFont(font(Tokens::sans(12)));
}

QMenu* entriesMenu(const std::vector<StableMenuEntry>& entries, QWidget* parent,
                   std::function<void(const std::string&)> onSelect)
{
    auto* menu = new QMenu(parent);
    applyMenuLook(menu);
    for (const auto& e : entries) {
        switch (e.kind) {
        case StableMenuEntry::Kind::separator: menu->addSeparator(); break;
        case StableMenuEntry::Kind::heading: menu->addAction(menuTitle(e.title))->setEnabled(false); break;
        case StableMenuEntry::Kind::action: {
            QAction* a = menu->addAction(menuTitle(e.title));
            a->setCheckable(e.selected);
            a->setChecked(e.selected);
            a->setEnabled(e.enabled);
            a->setData(QString::fromStdString(e.id));
            const std::string id = e.id;
            QObject::connect(a, &QAction::triggered, menu, [onSelect, id] { onSelect(id); });
            break;
        }
        }
    }
    return menu;
}

StableMenuButton::StableMenuButton(QWidget* parent)
    : QAbstractButton(parent), entries_(std::make_shared<std::vector<StableMenuEntry>>()),
      onSelect_(std::make_shared<std::function<void(const std::string&)>>())
{
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &StableMenuButton::showMenu);
}

StableMenuButton::~StableMenuButton() { discardMenu(); }

void StableMenuButton::setLabel(QWidget* label)
{
    delete label_;
    label_ = label;
    if (!label) return;
    if (!layout()) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
    }
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout()->addWidget(label);
    updateGeometry();
}

void StableMenuButton::setEntries(const std::vector<StableMenuEntry>& entries)
{
    if (entries == *entries_) return;
    // A new list object: a menu already built keeps the list it was built from.
    entries_ = std::make_shared<std::vector<StableMenuEntry>>(entries);
    discardMenu();
}

void StableMenuButton::setOnSelect(std::function<void(const std::string&)> onSelect)
{
    // Menus already built reach the newest callback through the shared slot.
    *onSelect_ = std::move(onSelect);
}

void StableMenuButton::setHelpText(const std::optional<std::string>& help)
{
    setToolTip(help ? kit::toolTip(*help) : QString());
}

QMenu* StableMenuButton::menu()
{
    if (menu_) return menu_;
    // Without a parent, so a menu that is open outlives a control that is
    // rebuilt under it.
    auto select = onSelect_;
    menu_ = entriesMenu(*entries_, nullptr, [select](const std::string& id) {
        if (*select) (*select)(id);
    });
    return menu_;
}

void StableMenuButton::showMenu() { menu()->popup(mapToGlobal(QPoint(0, height() + 2))); }

void StableMenuButton::discardMenu()
{
    if (!menu_) return;
    QMenu* old = menu_;
    menu_ = nullptr;
    if (old->isVisible()) {
        // Open: it stays as it was until it closes.
        QObject::connect(old, &QMenu::aboutToHide, old, &QObject::deleteLater);
    } else {
        delete old;
    }
}

QSize StableMenuButton::sizeHint() const { return label_ ? label_->sizeHint() : QSize(20, 20); }

QSize StableMenuButton::minimumSizeHint() const { return label_ ? label_->minimumSizeHint() : QSize(0, 0); }

} // namespace tolvan
