#include "TolvanAppViews/AppsSectionView.hpp"

#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace tolvan {

using namespace panel;

AppsSectionView::AppsSectionView(TolvanClient& client, PanelState& panelState, std::function<void(const std::string&)> reveal,
                                 QWidget* parent)
    : PanelSection(parent), client_(client), panelState_(panelState), reveal_(std::move(reveal)),
      // The section is each part's port, a base only it may name.
      strips_(std::make_unique<AppsSectionStrips>(client, panelState, static_cast<AppsSectionStrips::Host&>(*this))),
      mainCard_(std::make_unique<AppsSectionMainCard>(client, panelState, static_cast<AppsSectionMainCard::Host&>(*this))),
      discovery_(std::make_unique<AppsSectionDiscovery>(client, static_cast<AppsSectionDiscovery::Host&>(*this))),
      allApps_(std::make_unique<AppsSectionAllApps>(client, static_cast<AppsSectionAllApps::Host&>(*this)))
{
    orderMode_ = AppOrderModes::stored(UserDefaults::standard());
    sectionLayout()->setSpacing(12);
    sectionLayout()->addWidget(allApps_->header());
}

AppsSectionView::~AppsSectionView() = default;

void AppsSectionView::setShowAllApps(bool value)
{
    if (showAllApps_ == value) return;
    showAllApps_ = value;
    allApps_->header()->setVisible(value);
    if (value) client_.loadInstalledApps();
    Q_EMIT refreshRequested();
}

void AppsSectionView::setOrderMode(const std::string& raw)
{
    orderMode_ = raw;
    AppOrderModes::store(UserDefaults::standard(), raw);
    Q_EMIT refreshRequested();
}

void AppsSectionView::setArranging(bool value)
{
    arranging_ = value;
    Q_EMIT refreshRequested();
}

void AppsSectionView::setSearch(const std::string& text) { allApps_->setSearch(text); }

void AppsSectionView::setAdaptiveCompact(bool compact) { mainCard_->setAdaptiveCompact(compact); }

void AppsSectionView::reloadOrderMode()
{
    AppOrderModes::migrate(UserDefaults::standard());
    const auto stored = AppOrderModes::stored(UserDefaults::standard());
    if (stored == orderMode_) return;
    orderMode_ = stored;
    Q_EMIT refreshRequested();
}

QWidget* AppsSectionView::row(const std::string& id) const { return mainCard_->row(id); }

bool AppsSectionView::buttonHeld() const
{
    const QWidget* list = content();
    if (!list) return false;
    const auto buttons = list->findChildren<QAbstractButton*>();
    return std::any_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isDown(); });
}

// The section redraws whole only between the mixer and the all-applications
// list, or for a new theme; the mixer's parts and rows redraw on their own.
std::string AppsSectionView::signature() const
{
    const std::string sig = fmt::format("{}|{}", Tokens::light ? "L" : "D", showAllApps_);
    if (!showAllApps_) return sig;
    return sig + allApps_->signature();
}

QWidget* AppsSectionView::build()
{
    if (showAllApps_) return allApps_->build();
    return buildMixerMode();
}

void AppsSectionView::requestRefresh() { Q_EMIT refreshRequested(); }

void AppsSectionView::redrawWhole()
{
    invalidate();
    Q_EMIT refreshRequested();
}

void AppsSectionView::showInMyOrder(const std::string& id)
{
    setOrderMode("custom");
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void AppsSectionView::showRestored(const std::string& id)
{
    setShowAllApps(false);
    setOrderMode("custom");
    panelState_.setSelectedAppID(id);
    panelState_.setScrollTargetID(std::nullopt);
    lastScrollTarget_.reset();
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void AppsSectionView::scrollToTarget()
{
    const auto target = panelState_.scrollTargetID();
    if (!target) {
        lastScrollTarget_.reset();
        return;
    }
    if (target == lastScrollTarget_) return;
    lastScrollTarget_ = target;
    // The list may redraw first (a new order mode): look for the row after it.
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id = *target] {
        if (!self) return;
        if (self->reveal_) self->reveal_(id);
    });
}

// ---- Mixer mode: each part redraws on its own, and the list keeps its rows

QWidget* AppsSectionView::buildMixerMode()
{
    auto* box = new QWidget;
    box->setObjectName("mixer");
    auto* column = vbox(box, 7);
    mixerParts_.clear();
    const auto add = [&](PanelSection* part) {
        column->addWidget(part);
        mixerParts_.emplace_back(part);
    };
    for (PanelSection* part : strips_->parts()) add(part);
    column->addWidget(mainCard_->build());
    add(discovery_->part());
    return box;
}

void AppsSectionView::refreshContent()
{
    if (showAllApps_) return;
    for (const auto& section : mixerParts_)
        if (section) section->refresh();
    mainCard_->refresh();
    // Without the service the last status is stale: the rows stay in place,
    // dimmed and out of reach, until it answers again.
    if (QWidget* mixer = content()) {
        const bool live = client_.connected();
        if (mixer->isEnabled() != live) {
            mixer->setEnabled(live);
            if (live) {
                mixer->setGraphicsEffect(nullptr);
            } else {
                auto* dim = new QGraphicsOpacityEffect;
                dim->setOpacity(0.4);
                mixer->setGraphicsEffect(dim);
            }
        }
    }
}

// ---- Drops and keyboard selection

bool AppsSectionView::dropOnRow(const std::string& target, const std::vector<std::string>& items)
{
    return mainCard_->dropOnRow(target, items);
}

bool AppsSectionView::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    return strips_->dropOnChip(chipID, items);
}

void AppsSectionView::selectFavorite(int n)
{
    if (auto id = favoriteShortcut(favorites(client_.status(), client_.localConfig(), mode()), n))
        panelState_.setSelectedAppID(*id);
}

void AppsSectionView::moveSelection(int step)
{
    if (auto id = movedSelection(ids(visibleApps(client_.status(), mode())), panelState_.selectedAppID(), step))
        panelState_.setSelectedAppID(*id);
}

} // namespace tolvan