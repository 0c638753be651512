#include "TolvanAppViews/AppsSectionView.hpp"

#include "TolvanAppViews/AppsSectionParts.hpp"
#include "TolvanAppViews/Fonts.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/SoundTrailClock.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace tolvan {

using namespace panel;
using appsection::lightMark;

AppsSectionView::AppsSectionView(TolvanClient& client, PanelState& panelState, std::function<void(const std::string&)> reveal,
                                 QWidget* parent)
    : PanelSection(parent), client_(client), panelState_(panelState), reveal_(std::move(reveal)),
      clock_(std::make_unique<SoundTrailClock>())
{
    orderMode_ = AppOrderModes::stored(UserDefaults::standard());
    sectionLayout()->setSpacing(12);
    // The search field stays while the list under it redraws, so typing keeps its focus.
    allAppsHeader_ = new QWidget;
    auto* header = vbox(allAppsHeader_, 6);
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
        Q_EMIT refreshRequested();
    });
    header->addWidget(searchField_);
    allAppsHeader_->setVisible(false);
    sectionLayout()->addWidget(allAppsHeader_);
    connect(clock_.get(), &SoundTrailClock::ticked, this, &AppsSectionView::refreshRequested);
}

AppsSectionView::~AppsSectionView() = default;

void AppsSectionView::setShowAllApps(bool value)
{
    if (showAllApps_ == value) return;
    showAllApps_ = value;
    allAppsHeader_->setVisible(value);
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

void AppsSectionView::setSearch(const std::string& text) { searchField_->setText(qs(text)); }

void AppsSectionView::reloadOrderMode()
{
    AppOrderModes::migrate(UserDefaults::standard());
    const auto stored = AppOrderModes::stored(UserDefaults::standard());
    if (stored == orderMode_) return;
    orderMode_ = stored;
    Q_EMIT refreshRequested();
}

QWidget* AppsSectionView::row(const std::string& id) const
{
    const auto it = holders_.find(id);
    return it == holders_.end() ? nullptr : it->second.data();
}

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
    const auto& status = client_.status();
    std::string sig = fmt::format("{}|{}", Tokens::light ? "L" : "D", showAllApps_);
    if (!showAllApps_) return sig;
    sig += "|" + search_;
    for (const auto& r : allApps(client_.installedApps(), status, search_, client_.localConfig(), false).rows)
        sig += "|" + r.id + r.name + r.tag + r.actionTitle;
    sig += fmt::format("|h{}", client_.localConfig().hiddenAppIDs.size());
    return sig;
}

QWidget* AppsSectionView::build()
{
    if (showAllApps_) return buildAllAppsList();
    return buildMixerMode();
}

void AppsSectionView::revealInMyOrder(const std::string& id)
{
    setOrderMode("custom");
    QPointer<AppsSectionView> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (self) self->panelState_.setScrollTargetID(id);
    });
}

void AppsSectionView::restored(const std::string& id)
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

namespace {

std::string chipsSignature(const std::vector<AppLiveStatus>& apps)
{
    std::string sig = lightMark();
    for (const auto& a : apps) sig += fmt::format("|{}\x1f{}\x1f{}", a.id, a.displayName, a.muted);
    return sig;
}

} // namespace

QWidget* AppsSectionView::buildMixerMode()
{
    auto* box = new QWidget;
    box->setObjectName("mixer");
    auto* column = vbox(box, 7);
    mixerParts_.clear();
    holders_.clear();
    const auto part = [&](std::function<std::string()> signature, std::function<QWidget*()> build) {
        auto* section = new FunctionSection(std::move(signature), std::move(build));
        column->addWidget(section);
        mixerParts_.emplace_back(section);
    };
    part([this] {
        std::string sig = lightMark();
        for (const auto& r : SoundTrail::rows(client_.status(), clock_->tick(), true))
            sig += "|" + r.id + "\x1f" + r.title + "\x1f" + r.detail + "\x1f" + r.actionTitle + "\x1f" + r.symbol;
        return sig;
    }, [this] { return buildTrail(); });
    part([this] { return chipsSignature(alertApps(client_.status(), wallNow())); }, [this] { return buildJustNow(); });
    part([this] { return chipsSignature(liveChipApps(client_.status(), wallNow())); }, [this] { return buildPlaying(); });
    part([this] {
        return fmt::format("{}|{}|{}|{}", lightMark(), static_cast<int>(mode()), arranging_,
                           showsClearSolo(client_.status()));
    }, [this] { return buildModeHeader(); });
    part([this] {
        const auto& status = client_.status();
        return lightMark() + "|" + soloBarText(status).value_or("-") + "|" + mainStageWarning(status).value_or("-") +
               "|" + incompleteSoloWarning(status).value_or("-");
    }, [this] { return buildSoloGroup(); });
    column->addWidget(buildMainCard());
    part([this] {
        const auto& status = client_.status();
        std::string sig = fmt::format("{}|{}|{}", lightMark(), static_cast<int>(mode()), arranging_);
        const auto order = ids(visibleApps(status, mode()));
        for (const auto& a : recordingApps(status, order)) sig += "|c" + a.id + "\x1f" + a.displayName;
        for (const auto& a : recentApps(status, order))
            sig += "|r" + a.id + "\x1f" + a.displayName + "\x1f" + recencyLabel(a.secondsSinceAudio);
        return sig;
    }, [this] { return buildDiscovery(); });
    return box;
}

void AppsSectionView::refreshContent()
{
    if (showAllApps_) return;
    for (const auto& section : mixerParts_)
        if (section) section->refresh();
    refreshMainCard();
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
    const auto newOrder = rowDrop(items, target, ids(visibleApps(client_.status(), mode())));
    if (!newOrder) return false;
    panelState_.setSelectedAppID(items.front());
    client_.setAppDisplayOrder(*newOrder);
    return true;
}

bool AppsSectionView::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    const auto moving = chipDrop(items, chipID);
    if (!moving) return false;
    client_.reorderLiveChip(*moving, chipID);
    return true;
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