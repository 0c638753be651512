#include "TolvanAppViews/ShowableWindows.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/EffectsShowcase.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/GlobalListeningView.hpp"
#include "TolvanAppViews/MenuBarExtra.hpp"
#include "TolvanAppViews/ScreenFrames.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/SupportActions.hpp"
#include "TolvanAppViews/SupportCenter.hpp"
#include "TolvanAppViews/SmartView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/UpdateViews.hpp"

#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include <QPalette>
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

// The Smart view as the panel's popover holds it.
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
        auto* view = new SmartView(*client, window.get());
        window->resize(view->width(), 640);
        view->setFixedHeight(640);
    }
    return window;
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

std::function<std::unique_ptr<QWidget>()> auxiliary(AuxiliaryDestination destination)
{
    return [destination]() -> std::unique_ptr<QWidget> { return AuxiliaryWindowController::make(destination); };
}

const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>>& table()
{
    static const std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> windows = [] {
    std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> windows{
        {"floating-panel", makeFloatingPanel},
        {"menu-bar-panel", makeMenuBarPanel},
        {"devices", auxiliary(AuxiliaryDestination::devices)},
        {"configs", auxiliary(AuxiliaryDestination::configs)},
        {"groups", auxiliary(AuxiliaryDestination::groups)},
        {"settings", auxiliary(AuxiliaryDestination::settings)},
        {"smart", makeSmartView},
        {"global-listening", makeGlobalListening},
        {"setup", makeSetupAssistant},
        {"support", makeSupportCenter},
        {"uninstall", makeUninstallSheet},
        {"updates", [] { return makeUpdatePreview("updates"); }},
        {"update-bar", [] { return makeUpdatePreview("update-bar"); }},
        {"update-window", [] { return makeUpdatePreview("update-window"); }},
        {"update-badge", [] { return makeUpdatePreview("update-badge"); }},
    };
    for (auto& entry : effectsShowableWindows()) windows.push_back(std::move(entry));
    return windows;
    }();
    return windows;
}

} // namespace

std::vector<std::string> showableWindowNames()
{
    std::vector<std::string> names;
    for (const auto& [name, make] : table()) names.push_back(name);
    return names;
}

std::unique_ptr<QWidget> makeShowableWindow(const std::string& name)
{
    for (const auto& [known, make] : table())
        if (known == name) return make();
    return nullptr;
}

} // namespace tolvan
