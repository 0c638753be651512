#include "TolvanAppViews/ShowableWindows.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/EffectsShowcase.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/GlobalListeningView.hpp"
#include "TolvanAppViews/MenuBarExtra.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/ScreenFrames.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/SupportCenter.hpp"
#include "TolvanAppViews/SmartView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/UpdateViews.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <utility>

namespace tolvan {

namespace {

// The floating panel as the application first shows it.
std::unique_ptr<QWidget> makeFloatingPanel()
{
    auto window = std::make_unique<FloatingPanelWindow>();
    const auto ui = AppShared::client ? AppShared::client->localConfig().ui : UIPreferences{};
    const Size size = FloatingPanelGeometry::firstSize(ScreenFrames::mainVisibleFrame(), ui.compactWindow, ui.windowHeight);
    window->resize(int(size.width), int(size.height));
    return window;
}

std::unique_ptr<QWidget> makeMenuBarPanel() { return std::make_unique<MenuBarExtraWindow>(); }

// The Smart view as the panel's popover holds it, at its full height, in a
// window that resizes it.
std::unique_ptr<QWidget> makeSmartView()
{
    auto window = std::make_unique<QWidget>();
    window->setObjectName("tolvan.smart");
    window->setWindowTitle("Smart");
    QPalette p = window->palette();
    p.setColor(QPalette::Window, qColor(Tokens::panel()));
    window->setPalette(p);
    window->setAutoFillBackground(true);
    if (TolvanClient* client = AppShared::client) {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new SmartView(*client, window.get());
        layout->addWidget(view);
        window->resize(view->sizeHint());
    }
    return window;
}

// The running application's Smart window: made once, brought forward after.
// Closing it lets it go, so the next one is built in the palette of its day.
void showSmartWindow()
{
    static QPointer<QWidget> window;
    if (!window) {
        window = makeSmartView().release();
        window->setAttribute(Qt::WA_DeleteOnClose);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->setGeometry(frame);
        }
    }
    kit::present(window);
}

// The global listening editor as the panel's footer shows it.
std::unique_ptr<QWidget> makeGlobalListening()
{
    if (!AppShared::client) return nullptr;
    return std::make_unique<GlobalListeningView>(*AppShared::client);
}

// The support windows as their `show` makes them; none without a client.
std::unique_ptr<QWidget> makeSetupAssistant()
{
    if (AppShared::client == nullptr) return nullptr;
    return SetupAssistant::make(*AppShared::client, SupportActions::setupPorts());
}

std::unique_ptr<QWidget> makeSupportCenter()
{
    if (AppShared::client == nullptr) return nullptr;
    return SupportCenter::make(*AppShared::client);
}

std::unique_ptr<QWidget> makeUninstallSheet()
{
    if (AppShared::client == nullptr) return nullptr;
    auto sheet = std::make_unique<UninstallConfirmationView>(*AppShared::client);
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    return sheet;
}

using Maker = std::function<std::unique_ptr<QWidget>()>;

// A window by name: how a picture makes it and, for the windows the running
// application opens on `--show`, how it opens there (empty for the others).
// Its name is in the window's own words; `alias` is an older name, still
// taken by `--show` so that scripts written for it keep working.
struct Showable {
    std::string name;
    Maker make;
    std::function<void()> open;
    std::string alias = {};
};

Showable auxiliary(AuxiliaryDestination destination, std::string name = {})
{
    std::string alias;
    if (name.empty()) {
        name = rawValue(destination);
    } else {
        alias = rawValue(destination);
    }
    return {std::move(name),
            [destination]() -> std::unique_ptr<QWidget> { return AuxiliaryWindowController::make(destination); },
            [destination] { AuxiliaryWindowController::shared().show(destination); }, std::move(alias)};
}

// Opens a window the panel opens through its actions (set by SupportActions).
std::function<void()> panelAction(std::function<void()> MixerPanelActions::*action)
{
    return [action] {
        if (const auto& open = MixerPanelActions::shared().*action) open();
    };
}

const std::vector<Showable>& table()
{
    static const std::vector<Showable> windows = [] {
        std::vector<Showable> windows{
            {"floating-panel", makeFloatingPanel, [] { FloatingPanelController::shared().show(); }},
            {"tray-panel", makeMenuBarPanel, {}, "menu-bar-panel"},
            auxiliary(AuxiliaryDestination::devices),
            auxiliary(AuxiliaryDestination::configs, "scenes"),
            auxiliary(AuxiliaryDestination::groups),
            auxiliary(AuxiliaryDestination::settings),
            {"smart", makeSmartView, showSmartWindow},
            {"global-listening", makeGlobalListening, {}},
            {"setup", makeSetupAssistant, panelAction(&MixerPanelActions::showSetup)},
            {"support", makeSupportCenter, panelAction(&MixerPanelActions::showSupport)},
            {"uninstall", makeUninstallSheet, {}},
            {"updates", [] { return makeUpdatePreview("updates"); }, {}},
            {"update-bar", [] { return makeUpdatePreview("update-bar"); }, {}},
            {"update-window", [] { return makeUpdatePreview("update-window"); }, {}},
            {"update-badge", [] { return makeUpdatePreview("update-badge"); }, {}},
        };
        for (auto& [name, make] : effectsShowableWindows()) {
            if (name == "audio-unit-browser") {
                windows.push_back({"plugin-browser", std::move(make), {}, std::move(name)});
                continue;
            }
            windows.push_back({std::move(name), std::move(make), {}});
        }
        return windows;
    }();
    return windows;
}

const Showable* find(const std::string& name)
{
    for (const auto& window : table())
        if (window.name == name || (!window.alias.empty() && window.alias == name)) return &window;
    return nullptr;
}

} // namespace

std::vector<std::string> showableWindowNames()
{
    std::vector<std::string> names;
    for (const auto& window : table()) names.push_back(window.name);
    return names;
}

std::unique_ptr<QWidget> makeShowableWindow(const std::string& name)
{
    const Showable* window = find(name);
    return window ? window->make() : nullptr;
}

bool opensInRunningApplication(const std::string& name)
{
    const Showable* window = find(name);
    return window != nullptr && bool(window->open);
}

std::vector<std::string> runningWindowNames()
{
    std::vector<std::string> names;
    for (const auto& window : table())
        if (window.open) names.push_back(window.name);
    return names;
}

bool showInRunningApplication(const std::string& name)
{
    const Showable* window = find(name);
    if (!window || !window->open) return false;
    window->open();
    return true;
}

} // namespace tolvan
