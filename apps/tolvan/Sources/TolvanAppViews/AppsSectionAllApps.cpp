#include "TolvanAppViews/AppsSectionView.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


namespace tolvan {

using namespace panel;

QWidget* AppsSectionView::buildAllAppsList()
{
    auto* box = new panel::Surface(Tokens::panel(), 10);
    box->setObjectName("all-apps");
    auto* column = vbox(box, 1);
    const auto model = allApps(client_.installedApps(), client_.status(), search_, client_.localConfig(), removedOnly_);
    auto* segments = new QWidget;
    segments->setAccessibleName("App list");
    auto* s = hbox(segments, 0, {8, 8, 8, 8});
    for (const auto& [title, value] : {std::pair{std::string("All apps"), false}, std::pair{model.removedSegment, true}}) {
        auto* b = segment(title, removedOnly_ == value);
        const bool v = value;
        connect(b, &QPushButton::clicked, this, [this, v] {
            removedOnly_ = v;
            invalidate();
            Q_EMIT refreshRequested();
        });
        s->addWidget(b, 1);
    }
    column->addWidget(segments);
    auto* intro = label(PanelTexts::allAppsIntro,
                        Tokens::sans(10.5), Tokens::dim(), true);
    intro->setContentsMargins(10, 8, 10, 8);
    column->addWidget(intro);
    for (const auto& r : model.rows) {
        auto* row = new QWidget;
        row->setObjectName(qs("all-" + r.id));
        auto* l = hbox(row, 8, {10, 6, 10, 6});
        row->setMinimumHeight(28);
        l->addWidget(makeAppIconTile(r.id, 32));
        auto* name = label(r.name, Tokens::sans(13, FontWeight::medium), Tokens::text());
        name->setToolTip(kit::toolTip(r.name));
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        name->setMinimumWidth(60);
        l->addWidget(name, 1);
        if (!r.tag.empty()) l->addWidget(label(r.tag, Tokens::sans(10.5), r.tagSignal ? Tokens::signal() : Tokens::faint()));
        auto* action = textButton(r.actionTitle, r.action == AllAppsRow::Action::remove ? Tokens::meterRed() : Tokens::signal(),
                                  Tokens::sans(11, FontWeight::medium));
        action->setObjectName("all-action");
        setHelp(action, r.actionHelp, r.actionHelp);
        const auto rowCopy = r;
        QPointer<AppsSectionView> self(this);
        connect(action, &QPushButton::clicked, this, [this, rowCopy, self] {
            const bool visible = rowCopy.action != AllAppsRow::Action::remove;
            const std::string id = rowCopy.id;
            client_.setAppVisible(id, rowCopy.name, visible, visible ? TolvanClient::Action([self, id] {
                if (self) self->restored(id);
            }) : TolvanClient::Action());
        });
        l->addWidget(action);
        column->addWidget(row);
    }
    // Read as body text (dim, not faint): the empty list's line says how to
    // add an app.
    for (const auto& text : {model.emptyText, model.moreText}) {
        if (!text) continue;
        auto* l = label(*text, Tokens::sans(10.5), Tokens::dim(), true);
        l->setObjectName("all-apps-note");
        l->setAlignment(Qt::AlignCenter);
        l->setContentsMargins(0, 12, 0, 12);
        column->addWidget(l);
    }
    return box;
}

} // namespace tolvan
