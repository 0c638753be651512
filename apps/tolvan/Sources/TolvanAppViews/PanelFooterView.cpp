#include "TolvanAppViews/PanelFooterView.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include "TolvanAppViews/AppsSectionView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PanelKit.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/PanelTexts.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>

namespace tolvan {

using namespace panel;

PanelFooterView::PanelFooterView(TolvanClient& client, AppsSectionView& apps, QWidget* parent)
    : PanelSection(parent), client_(client), apps_(apps), grip_(std::make_shared<ResizeGripTracker>())
{
}

void PanelFooterView::setResizeActions(std::optional<ResizeGripTracker::Actions> actions)
{
    resizeActions_ = actions;
    grip_->setActions(std::move(actions));
    invalidate();
    Q_EMIT refreshRequested();
}

std::string PanelFooterView::signature() const
{
    const auto scenes = sceneEntries(client_.quickConfigs(), client_.configNames());
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{}", Tokens::light ? "L" : "D", apps_.showAllApps(),
                                  anySmartOn(client_.localConfig().smart),
                                  client_.localConfig().globalListening.changesAudio(), client_.status().stageMode,
                                  resizeActions_.has_value());
    for (const auto& e : scenes) sig += "|" + e.id;
    return sig;
}

QWidget* PanelFooterView::build()
{
    auto* footer = new QWidget;
    footer->setObjectName("footer");
    auto* row = hbox(footer, 8, {10, 6, 10, 6});
    const auto popover = [this](QWidget* anchor, const std::function<QWidget*(QWidget*)>& make, const char* note) {
        auto* pop = new QFrame(this, Qt::Popup);
        pop->setObjectName("popover");
        pop->setAttribute(Qt::WA_DeleteOnClose);
        // By name: a type selector would outline every label and frame inside.
        pop->setStyleSheet(QString("#popover { background: %1; border: 1px solid %2; }").arg(css(Tokens::panel()), css(Tokens::panelEdge())));
        auto* l = vbox(pop, 0, {12, 12, 12, 12});
        l->addWidget(make ? make(pop) : label(note, Tokens::sans(11), Tokens::dim(), true));
        pop->adjustSize();
        // Above the button, kept on the anchor's screen.
        QPoint at = anchor->mapToGlobal(QPoint(0, -pop->height() - 4));
        if (const auto* screen = anchor->screen()) {
            const QRect area = screen->availableGeometry();
            at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - pop->width())));
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - pop->height())));
        }
        pop->move(at);
        pop->show();
    };
    auto* smart = pill(smartLook(anySmartOn(client_.localConfig().smart)), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    smart->setObjectName("smart");
    connect(smart, &QPushButton::clicked, this, [popover, smart] {
        popover(smart, MixerPanelActions::shared().smartView, PanelTexts::smartNote);
    });
    row->addWidget(smart);
    auto* eq = pill(globalEQLook(client_.localConfig().globalListening.changesAudio()), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    eq->setObjectName("global-eq");
    connect(eq, &QPushButton::clicked, this, [popover, eq] {
        popover(eq, MixerPanelActions::shared().globalListeningView, PanelTexts::globalEQNote);
    });
    row->addWidget(eq);
    auto* divider = line(Tokens::panelEdge(), 14);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    auto* add = pill(addAppLook(apps_.showAllApps()), Tokens::sans(11, FontWeight::medium), 8, 5, 6);
    add->setObjectName("add-app");
    connect(add, &QPushButton::clicked, this, [this] { apps_.setShowAllApps(!apps_.showAllApps()); });
    row->addWidget(add);
    row->addStretch(1);

    auto* right = new QWidget;
    auto* r = hbox(right, 4);
    auto& actions = MixerPanelActions::shared();
    auto* devices = glyph("hifispeaker", 12, Tokens::dim());
    devices->setObjectName("devices");
    setHelp(devices, "Audio Devices", "Audio Devices");
    connect(devices, &QToolButton::clicked, this, [&actions] {
        if (actions.showWindow) actions.showWindow(AuxiliaryDestination::devices);
    });
    r->addWidget(devices);
    auto* scenes = glyph("square.grid.2x2", 12, Tokens::dim());
    scenes->setObjectName("scenes");
    setHelp(scenes, PanelTexts::scenesHelp, "Scenes");
    connect(scenes, &QToolButton::clicked, this, [this, scenes, &actions] {
        popMenu(scenes, sceneEntries(client_.quickConfigs(), client_.configNames()), [this, &actions](const std::string& id) {
            const auto choice = sceneChoice(id);
            if (choice.command == FooterCommand::loadScene) client_.loadScene(choice.scene);
            if (choice.command == FooterCommand::organize) {
                client_.loadConfigNames();
                if (actions.showWindow) actions.showWindow(AuxiliaryDestination::configs);
            }
        });
    });
    r->addWidget(scenes);
    auto* settings = glyph("gearshape", 12, Tokens::dim());
    settings->setObjectName("settings");
    setHelp(settings, "Settings", "Settings");
    connect(settings, &QToolButton::clicked, this, [&actions] {
        if (actions.showWindow) actions.showWindow(AuxiliaryDestination::settings);
    });
    r->addWidget(settings);
    auto* more = glyph("ellipsis.circle", 12, Tokens::dim());
    more->setObjectName("more");
    const bool packaged = platform::bundles::runsFromInstalledPackage();
    setHelp(more, packaged ? PanelTexts::moreHelpPackaged : PanelTexts::moreHelp, "More actions");
    connect(more, &QToolButton::clicked, this, [this, more, &actions, packaged] {
        const auto update = actions.availableUpdate ? actions.availableUpdate() : std::nullopt;
        const auto entries = moreEntries(client_.status().stageMode, update, TolvanUpdater::versionLabel(), packaged);
        popMenu(more, entries, [this, &actions](const std::string& id) {
            const auto call = [](const std::function<void()>& f) {
                if (f) f();
            };
            switch (moreChoice(id).command) {
            case FooterCommand::bypass: client_.toggleBypassAll(); break;
            case FooterCommand::groups:
                if (actions.showWindow) actions.showWindow(AuxiliaryDestination::groups);
                break;
            case FooterCommand::setup: call(actions.showSetup); break;
            case FooterCommand::help: call(actions.showSupport); break;
            case FooterCommand::updates: call(actions.checkForUpdates); break;
            case FooterCommand::quit: call(actions.quit); break;
            case FooterCommand::none:
            case FooterCommand::loadScene:
            case FooterCommand::organize: break;
            }
        });
    });
    r->addWidget(more);
    if (resizeActions_) {
        auto* d = line(Tokens::panelEdge(), 16);
        d->setFixedWidth(1);
        r->addWidget(d);
        auto* grip = new ResizeGrip(grip_);
        grip->setObjectName("resize-grip");
        r->addWidget(grip);
    }
    row->addWidget(right);
    return footer;
}

} // namespace tolvan
