#include "TolvanAppViews/StableMenus.hpp"

#include "TolvanAppModel/StableMenuEntry.hpp"

#include <QAction>
#include <QMenu>
#include <QString>

namespace tolvan {

QString menuTitle(const std::string& text) { return QString::fromStdString(text).replace('&', "&&"); }

QMenu* entriesMenu(const std::vector<StableMenuEntry>& entries, QWidget* parent,
                   std::function<void(const std::string&)> onSelect)
{
    auto* menu = new QMenu(parent);
    for (const auto& e : entries) {
        switch (e.kind) {
        case StableMenuEntry::Kind::separator: menu->addSeparator(); break;
        case StableMenuEntry::Kind::heading: menu->addAction(menuTitle(e.title))->setEnabled(false); break;
        case StableMenuEntry::Kind::action: {
            QAction* a = menu->addAction(menuTitle(e.title));
            a->setCheckable(e.selected);
            a->setChecked(e.selected);
            a->setEnabled(e.enabled);
            const std::string id = e.id;
            QObject::connect(a, &QAction::triggered, menu, [onSelect, id] { onSelect(id); });
            break;
        }
        }
    }
    return menu;
}

} // namespace tolvan
