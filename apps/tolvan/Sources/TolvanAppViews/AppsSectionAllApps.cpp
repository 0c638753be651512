#include "TolvanAppViews/AppsSectionAllApps.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tolvan {

using namespace panel;

AppsSectionAllApps::AppsSectionAllApps(TolvanClient& client, Host& host) : client_(client), host_(host)
{
    // The search field stays while the list under it redraws, so typing keeps its focus.
    header_ = new QWidget;
    auto* header = vbox(header_, 6);
    auto* title = label(PanelTexts::audioAppsTitle, Tokens::sans(10, FontWeight::semibold), Tokens::faint());
    tracked(title, 1.2);
    header->addWidget(title);
    header->addWidget(label(PanelTexts::audioAppsIntro,
                            Tokens::sans(10.5), Tokens::dim(), true));
    searchField_ = new QLineEdit;
    searchField_->setObjectName("search-audio-apps");
    searchField_->setPlaceholderText(PanelTexts::searchPlaceholder);
    searchField_->setAccessibleName(PanelTexts::searchPlaceholder);
    searchField_->setFont(tolvan::font(Tokens::sans(11, FontWeight::medium)));
    searchField_->setStyleSheet(QString("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: "
                                        "6px; padding: 4px 6px; }")
                                    .arg(css(Tokens::text()), css(Tokens::node()), css(Tokens::panelEdge())));
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        search_ = text.toStdString();
        host_.requestRefresh();
    });
    header->addWidget(searchField_);
    header_->setVisible(false);
}

AppsSectionAllApps::~AppsSectionAllApps() = default;

void AppsSectionAllApps::setSearch(const std::string& text) { searchField_->setText(qs(text)); }

std::string AppsSectionAllApps::signature() const
{
    std::string sig = "|" + search_;
    for (const auto& r : allApps(client_.installedApps(), client_.status(), search_, client_.localConfig(), false).rows)
        sig += "|" + r.id + r.name + r.tag + r.actionTitle;
    sig += fmt::format("|h{}", client_.localConfig().hiddenAppIDs.size());
    return sig;
}

QWidget* AppsSectionAllApps::build()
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
            host_.redrawWhole();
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
        QPointer<AppsSectionAllApps> self(this);
        connect(action, &QPushButton::clicked, this, [this, rowCopy, self] {
            const bool visible = rowCopy.action != AllAppsRow::Action::remove;
            const std::string id = rowCopy.id;
            client_.setAppVisible(id, rowCopy.name, visible, visible ? TolvanClient::Action([self, id] {
                if (self) self->host_.showRestored(id);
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
