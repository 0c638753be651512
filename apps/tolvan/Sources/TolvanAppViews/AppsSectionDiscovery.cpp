#include "TolvanAppViews/AppsSectionDiscovery.hpp"

#include "TolvanAppViews/AppIconTile.hpp"
#include "TolvanAppViews/AppsSectionParts.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/PanelSection.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanStatus.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace tolvan {

using namespace panel;
using appsection::lightMark;

AppsSectionDiscovery::AppsSectionDiscovery(TolvanClient& client, Host& host) : client_(client), host_(host) {}

AppsSectionDiscovery::~AppsSectionDiscovery() = default;

PanelSection* AppsSectionDiscovery::part()
{
    return new FunctionSection([this] { return signature(); }, [this] { return build(); });
}

std::string AppsSectionDiscovery::signature() const
{
    const auto& status = client_.status();
    std::string sig = fmt::format("{}|{}|{}", lightMark(), static_cast<int>(host_.mode()), host_.arranging());
    const auto order = ids(visibleApps(status, host_.mode()));
    for (const auto& a : recordingApps(status, order)) sig += "|c" + a.id + "\x1f" + a.displayName;
    for (const auto& a : recentApps(status, order))
        sig += "|r" + a.id + "\x1f" + a.displayName + "\x1f" + recencyLabel(a.secondsSinceAudio);
    return sig;
}

QWidget* AppsSectionDiscovery::build()
{
    const auto& status = client_.status();
    if (host_.mode() != AppOrderMode::live || host_.arranging()) return nullptr;
    const auto order = ids(visibleApps(status, host_.mode()));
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
                connect(show, &QPushButton::clicked, this, [this, id] { host_.showInMyOrder(id); });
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
