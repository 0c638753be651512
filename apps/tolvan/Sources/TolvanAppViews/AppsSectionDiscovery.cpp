#include "TolvanAppViews/AppsSectionView.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>


namespace tolvan {

using namespace panel;

QWidget* AppsSectionView::buildDiscovery()
{
    const auto& status = client_.status();
    if (mode() != AppOrderMode::live || arranging_) return nullptr;
    const auto order = ids(visibleApps(status, mode()));
    auto* box = new QWidget;
    auto* cards = vbox(box, 7);
    {
        const auto discovery = [&](const char* title, const std::vector<AppLiveStatus>& list, bool recording) {
            if (list.empty()) return;
            auto* inner = new QWidget;
            auto* l = vbox(inner, 0);
            for (const auto& app : list) {
                auto* row = new QWidget;
                auto* r = hbox(row, 10, {12, 8, 12, 8});
                r->addWidget(makeAppIconTile(app.id, 28));
                auto* names = new QWidget;
                auto* n = vbox(names, 2);
                n->addWidget(label(app.displayName, Tokens::sans(13, FontWeight::medium), Tokens::text()));
                const std::string detail = recording ? PanelTexts::recordingDetail
                                                     : "Used audio output " + recencyLabel(app.secondsSinceAudio) + " ago";
                n->addWidget(label(detail, Tokens::sans(10.5), Tokens::dim()));
                r->addWidget(names, 1);
                auto* show = textButton("Show", Tokens::signal(), Tokens::sans(11, FontWeight::medium));
                show->setAccessibleName(qs("Show " + app.displayName + " in My Order"));
                const std::string id = app.id;
                connect(show, &QPushButton::clicked, this, [this, id] { revealInMyOrder(id); });
                r->addWidget(show);
                l->addWidget(row);
            }
            cards->addWidget(sectionCard(title, static_cast<std::int64_t>(list.size()), inner));
        };
        discovery(PanelTexts::recordingTitle, recordingApps(status, order), true);
        discovery(PanelTexts::recentTitle, recentApps(status, order), false);
    }
    if (cards->count()) return box;
    delete box;
    return nullptr;
}

} // namespace tolvan
