#include "TolvanAppViews/MixerPanelView.hpp"

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/AppsSectionView.hpp"
#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/GlobalListeningView.hpp"
#include "TolvanAppViews/PanelFooterView.hpp"
#include "TolvanAppViews/PanelHeaderView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/PointerAnchor.hpp"
#include "TolvanAppViews/ServiceBannersView.hpp"
#include "TolvanAppViews/SystemCardView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/AppRowModel.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/PermissionStore.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tolvan {

// ---- Shared actions and the row factory

MixerPanelActions& MixerPanelActions::shared()
{
    static MixerPanelActions actions = [] {
        MixerPanelActions a;
        a.togglePin = [](QWidget* dismissing) { FloatingPanelController::shared().toggle(dismissing); };
        a.toggleFullScreen = [](QWidget* dismissing) { FloatingPanelController::shared().toggleFullScreen(dismissing); };
        a.showWindow = [](AuxiliaryDestination d) { AuxiliaryWindowController::shared().show(d); };
        a.openURL = [](const std::string& url) {
            const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
            if (parsed.isValid() && !parsed.scheme().isEmpty()) QDesktopServices::openUrl(parsed);
        };
        a.accessibilityTrusted = [] { return PermissionStore::shared().accessibilityTrusted(); };
        a.globalListeningView = [](QWidget* parent) -> QWidget* {
            if (!AppShared::client) return new QWidget(parent);
            return new GlobalListeningView(*AppShared::client, parent);
        };
        return a;
    }();
    return actions;
}

AppRowFactory& appRowFactory()
{
    static AppRowFactory factory = makeAppRow;
    return factory;
}

// ---- The panel

MixerPanelView::MixerPanelView(TolvanClient& client, QWidget* parent)
    : QWidget(parent), client_(client), panelState_(PanelState::shared())
{
    setObjectName("tolvan.mixer-panel");
    banners_ = new ServiceBannersView(client_);
    header_ = new PanelHeaderView(client_, panelState_);
    notice_ = new RemovalNoticeView(client_);
    system_ = new SystemCardView(client_);
    scroll_ = new AnchoredScrollArea;
    // No Tab stop of its own: Tab goes to the controls inside, which it scrolls into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    apps_ = new AppsSectionView(client_, panelState_, [this](const std::string& id) {
        refreshNow();
        if (QWidget* row = apps_->row(id)) scroll_->ensureWidgetVisible(row, 0, scroll_->viewport()->height() / 2);
    });
    footer_ = new PanelFooterView(client_, *apps_);

    layout_ = kit::vbox(this, 0);
    layout_->addWidget(banners_);
    layout_->addWidget(header_);
    layout_->addWidget(panel::line(Tokens::panelEdge()));
    if (const auto& updateBar = MixerPanelActions::shared().updateBar) layout_->addWidget(updateBar(this));
    layout_->addWidget(notice_);

    scroll_->setObjectName("panel-body");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet("QScrollArea, #panel-body-content { background: transparent; }");
    // The list's scroll bar in the panel's own colours, not the system's.
    kit::styleScrollBars(scroll_);
    // It keeps its room while the list does not scroll (without a handle),
    // so the rows never narrow, and move their controls sideways, when the
    // list grows past the panel's height.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setStyleSheet(scroll_->styleSheet() +
                           " QScrollBar[idle=\"true\"]::handle:vertical { background: transparent; }");
    QScrollBar* bar = scroll_->verticalScrollBar();
    const auto showHandle = [bar](int minimum, int maximum) {
        const bool idle = maximum <= minimum;
        if (bar->property("idle").isValid() && bar->property("idle").toBool() == idle) return;
        bar->setProperty("idle", idle);
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
        bar->update();
    };
    connect(bar, &QScrollBar::rangeChanged, bar, showHandle);
    showHandle(bar->minimum(), bar->maximum());
    auto* body = new QWidget;
    body->setObjectName("panel-body-content");
    // Never shorter than it wants to be: when the panel is short, or a row's
    // effects strip opens, the list scrolls and every row keeps its height.
    body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    auto* bodyLayout = kit::vbox(body, 12, {10, 10, 10, 10});
    bodyLayout->addWidget(system_);
    bodyLayout->addWidget(apps_);
    bodyLayout->addStretch(1);
    scroll_->setWidget(body);
    layout_->addWidget(scroll_, 1);
    // What appears or goes away by itself (onsets, new streams, Solo and
    // service banners) never moves the control under the pointer.
    anchor_ = new PointerAnchor(scroll_, bodyLayout, this);

    layout_->addWidget(panel::line(Tokens::panelEdge()));
    layout_->addWidget(footer_);

    for (PanelSection* section : sections())
        connect(section, &PanelSection::refreshRequested, this, &MixerPanelView::scheduleRefresh);
    connect(&client_, &TolvanClient::changed, this, &MixerPanelView::scheduleRefresh);
    connect(&panelState_, &PanelState::changed, this, [this] {
        scheduleRefresh();
        apps_->scrollToTarget();
    });
    installShortcuts();
    stripsShown_ = panelState_.fxOpen();
    refreshNow();
}

MixerPanelView::~MixerPanelView() = default;

std::vector<PanelSection*> MixerPanelView::sections() const
{
    return {banners_, header_, notice_, system_, apps_, footer_};
}

void MixerPanelView::setResizeActions(std::optional<ResizeGripTracker::Actions> actions)
{
    footer_->setResizeActions(std::move(actions));
}

void MixerPanelView::setAdaptiveCompact(bool compact)
{
    if (adaptiveCompact_ == compact) return;
    adaptiveCompact_ = compact;
    system_->setAdaptiveCompact(compact);
    apps_->setAdaptiveCompact(compact);
    scheduleRefresh();
}

bool MixerPanelView::showAllApps() const { return apps_->showAllApps(); }
void MixerPanelView::setShowAllApps(bool value) { apps_->setShowAllApps(value); }
std::string MixerPanelView::orderMode() const { return apps_->orderMode(); }
void MixerPanelView::setOrderMode(const std::string& raw) { apps_->setOrderMode(raw); }
bool MixerPanelView::arranging() const { return apps_->arranging(); }
void MixerPanelView::setArranging(bool value) { apps_->setArranging(value); }
void MixerPanelView::setSearch(const std::string& text) { apps_->setSearch(text); }

void MixerPanelView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    apps_->reloadOrderMode();
}

void MixerPanelView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), qColor(Tokens::bg()));
}

void MixerPanelView::scheduleRefresh()
{
    if (refreshQueued_) return;
    refreshQueued_ = true;
    QTimer::singleShot(0, this, [this] { refreshNow(); });
}

void MixerPanelView::refreshNow()
{
    refreshQueued_ = false;
    const bool full = panelState_.fullScreen();
    layout_->setContentsMargins(0, 0, 0, 0);
    // In full screen the panel keeps a centred column at most 1280 points wide.
    if (full && width() > 1280) {
        const int side = (width() - 1280) / 2;
        layout_->setContentsMargins(side, 0, side, 0);
    }
    scroll_->verticalScrollBar()->setEnabled(!panelState_.faderDragging());

    banners_->refresh();
    header_->refresh();
    notice_->refresh();
    // A fader being dragged is never rebuilt under the pointer.
    if (!panelState_.faderDragging()) system_->refresh();
    // Rows are never rebuilt under a fader being dragged, a row being dragged,
    // an open menu or a button held down (its click would be lost); the next
    // change after it redraws them.
    if (!panelState_.faderDragging() && !rowDragInProgress() && QApplication::activePopupWidget() == nullptr &&
        !apps_->buttonHeld()) {
        apps_->refresh();
        // A strip the user opened or closed lengthens or shortens the list
        // as asked: nothing is held still against it, and a list that got
        // shorter scrolls back within its new length.
        if (panelState_.fxOpen() != stripsShown_) {
            stripsShown_ = panelState_.fxOpen();
            anchor_->layOutAsAsked();
        }
    }
    footer_->refresh();
}

// ---- Keyboard commands

void MixerPanelView::installShortcuts()
{
    const auto add = [this](QKeySequence keys, std::function<void()> action) {
        auto* s = new QShortcut(keys, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, std::move(action));
    };
    for (int n = 1; n <= 9; ++n) add(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + n)), [this, n] { selectFavorite(n); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { moveSelection(-1); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { moveSelection(+1); });
    add(QKeySequence(Qt::CTRL | Qt::Key_E), [this] { toggleSelectedFX(); });
    add(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B), [this] { toggleSelectedChainBypass(); });
    add(QKeySequence(Qt::CTRL | Qt::META | Qt::Key_F), [] {
        if (auto& a = MixerPanelActions::shared(); a.toggleFullScreen) a.toggleFullScreen(QApplication::activeWindow());
    });
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), [this] {
        if (showsClearSolo(client_.status()) && !showAllApps() && !arranging()) client_.setSoloApps({});
    });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter})
        add(QKeySequence(key), [this] {
            if (arranging() && !showAllApps()) setArranging(false);
        });
}

bool MixerPanelView::dropOnRow(const std::string& target, const std::vector<std::string>& items)
{
    return apps_->dropOnRow(target, items);
}

bool MixerPanelView::dropOnChip(const std::string& chipID, const std::vector<std::string>& items)
{
    return apps_->dropOnChip(chipID, items);
}

void MixerPanelView::selectFavorite(int n) { apps_->selectFavorite(n); }

void MixerPanelView::moveSelection(int step) { apps_->moveSelection(step); }

void MixerPanelView::toggleSelectedFX()
{
    const auto id = panelState_.selectedAppID();
    if (id) panelState_.setEffectsStripOpen(*id, panelState_.fxOpen().count(*id) == 0);
}

void MixerPanelView::toggleSelectedChainBypass()
{
    if (const auto id = panelState_.selectedAppID()) client_.setAppChain(*id, chainBypassToggled(client_.appConfig(*id).chain));
}

} // namespace tolvan
