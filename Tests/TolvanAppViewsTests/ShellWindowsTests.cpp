// The shell's windows offscreen on the two configured screens: the
// floating panel, the menu-bar panel window and the auxiliary windows.

#include "TolvanAppModelTests/FakeShellClient.hpp"

#include "TolvanAppViews/ApplicationShell.hpp"
#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/LiveResizeTracker.hpp"
#include "TolvanAppViews/MenuBarExtra.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/PluginEditorViews.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"
#include "TolvanAppViews/SurfaceWindows.hpp"

#include "TolvanAppModel/ClientShell.hpp"
#include "TolvanAppModel/MenuBarIcon.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TestSupport/TempDir.hpp"

#include "ViewsTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace tolvan_test {
namespace {

using namespace tolvan;

// Defaults go to a folder of this run, never the user's.
class ConfigHome : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1); }

private:
    TempDir dir_;
};
const auto* const configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

void clearDefaults(const std::vector<std::string>& keys)
{
    for (const auto& key : keys) UserDefaults::standard().removeObject(key);
}

TEST(MenuBarExtraWindow, IsRecognisedByItsClassNameAndSizedByTheStoredGeneration)
{
    clearDefaults({"tolvan.menuBarPanelWidth", "tolvan.menuBarPanelHeight", "tolvan.menuBarPanelSizingGeneration"});
    MenuBarExtraWindow window;
    EXPECT_STREQ(window.metaObject()->className(), "MenuBarExtraWindow");
    EXPECT_EQ(window.size(), QSize(620, 620)) << "1440 x 900 main screen";
    window.show();
    QApplication::processEvents();
    const auto stored = ShellDefaults::menuBarPanelSize();
    EXPECT_EQ(stored.width, 620);
    EXPECT_EQ(stored.height, 620);
    EXPECT_EQ(stored.generation, 3);

    ShellDefaults::setMenuBarPanelSize(700, 0);
    window.applyShownSize();
    EXPECT_EQ(window.size(), QSize(700, 620));
    window.hide();
}

TEST(MenuBarExtra, WithoutAStatusAreaItIsNotAvailable)
{
    MenuBarExtra extra;
    EXPECT_EQ(extra.available(), QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_FALSE(extra.available()) << "offscreen has no status area";
}

TEST(MenuBarExtra, TheWindowGoesBelowTheItemAndStaysOnItsScreen)
{
    const QRect screen(0, 0, 1440, 900);
    EXPECT_EQ(menuBarWindowPlacement({620, 620}, QRect(700, 0, 20, 24), screen), QRect(399, 24, 620, 620));
    EXPECT_EQ(menuBarWindowPlacement({620, 620}, QRect(1420, 0, 20, 24), screen), QRect(820, 24, 620, 620));
    EXPECT_EQ(menuBarWindowPlacement({620, 620}, QRect(0, 0, 20, 24), screen), QRect(0, 24, 620, 620));
}

class FloatingPanelTest : public ::testing::Test {
protected:
    FloatingPanelTest() : shared(&client)
    {
        clearDefaults({"tolvan.windowFrame.TolvanFloatingPanel"});
        client.uiPreferences.windowHeight = 560;
    }
    ~FloatingPanelTest() override
    {
        if (auto* panel = FloatingPanelController::shared().panel()) panel->hide();
    }
    FakeShellClient client;
    SharedClient shared;
};

TEST_F(FloatingPanelTest, ShowToggleFullScreenAndClose)
{
    auto& controller = FloatingPanelController::shared();
    controller.show();
    auto* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(client.uiPreferences.pinned);
    EXPECT_TRUE(panel->windowFlags() & Qt::WindowStaysOnTopHint);
    const QRect shown = panel->geometry();

    // A window manager that minimises or maximises it anyway (openbox offers
    // both on every resizable window) finds it put back where it was.
    for (const Qt::WindowState state : {Qt::WindowMinimized, Qt::WindowMaximized, Qt::WindowFullScreen}) {
        panel->setWindowState(state);
        EXPECT_TRUE(spinUntil([&] { return panel->windowState() == Qt::WindowNoState && panel->isVisible(); }))
            << state;
        EXPECT_TRUE(spinUntil([&] { return panel->geometry() == shown; })) << state;
    }

    controller.toggleFullScreen();
    EXPECT_TRUE(PanelState::shared().fullScreen());
    EXPECT_EQ(panel->geometry(), panel->screen()->availableGeometry());
    controller.toggle();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(client.uiPreferences.pinned);
    EXPECT_FALSE(PanelState::shared().fullScreen());
    controller.show();
    EXPECT_EQ(controller.panel(), panel) << "kept for the life of the process";
    EXPECT_EQ(panel->geometry(), shown) << "back at the frame it had";

    const int saves = client.saves;
    panel->close();
    EXPECT_FALSE(client.uiPreferences.pinned);
    EXPECT_EQ(client.saves, saves + 1);
    panel->close();
    EXPECT_EQ(client.saves, saves + 1) << "a close while unpinned saves nothing";
}

TEST_F(FloatingPanelTest, EdgeResizesStoreTheContentHeightBeyondEightPoints)
{
    auto& controller = FloatingPanelController::shared();
    controller.show();
    auto* panel = controller.panel();
    client.uiPreferences.windowHeight = panel->height() - 8;
    controller.liveResizeEnded();
    EXPECT_EQ(client.uiPreferences.windowHeight, panel->height() - 8);
    client.uiPreferences.windowHeight = panel->height() - 20;
    controller.liveResizeEnded();
    EXPECT_EQ(client.uiPreferences.windowHeight, panel->height()) << "the content's height, not the frame's";
}

TEST_F(FloatingPanelTest, AGripDragKeepsTheTopEdgeAndEndsWithARefresh)
{
    auto& controller = FloatingPanelController::shared();
    controller.show();
    auto* panel = controller.panel();
    const QRect start = panel->geometry();
    controller.resize({40, 30});
    EXPECT_TRUE(PanelState::shared().liveResizing());
    EXPECT_EQ(panel->geometry(), QRect(start.x(), start.y(), start.width() + 40, start.height() + 30));
    controller.resize({-5000, -5000});
    EXPECT_EQ(panel->size(), QSize(500, 420));
    EXPECT_EQ(panel->geometry().top(), start.top());
    client.inFlight = false;
    controller.finishResize();
    EXPECT_FALSE(PanelState::shared().liveResizing());
    EXPECT_EQ(client.uiPreferences.windowHeight, 420);
    EXPECT_EQ(client.refreshes, 1);
}

TEST(AuxiliaryWindows, EachIsMadeOnceAndASavedFrameOffEveryScreenIsMovedOn)
{
    ShellDefaults::saveFrame("Tolvan.devices", Rect{5000, 5000, 760, 500});
    auto& controller = AuxiliaryWindowController::shared();
    controller.show(AuxiliaryDestination::devices);
    auto* window = controller.window(AuxiliaryDestination::devices);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "tolvan.devices");
    EXPECT_EQ(window->windowTitle(), "Audio Devices");
    const QRect screens(0, 0, 1440 + 1920, 1080);
    EXPECT_TRUE(screens.contains(window->geometry())) << "moved onto a screen";
    window->close();
    controller.show(AuxiliaryDestination::devices);
    EXPECT_EQ(controller.window(AuxiliaryDestination::devices), window);
    EXPECT_TRUE(window->isVisible());
    window->close();

    controller.show(AuxiliaryDestination::settings);
    EXPECT_EQ(controller.window(AuxiliaryDestination::settings)->size(), QSize(620, 620));
    controller.window(AuxiliaryDestination::settings)->close();
}

// A window opened while the floating panel or a plug-in's window shows
// (each stays above ordinary windows) is kept above it, as `--show configs`
// opens Scenes; with none of them showing it is on its own.
TEST_F(FloatingPanelTest, AWindowAskedForWhileAFloatingWindowShowsComesAboveIt)
{
    auto& controller = FloatingPanelController::shared();
    controller.show();
    auto* panel = controller.panel();
    ASSERT_NE(panel, nullptr);
    panel->close();
    PluginEditorWindow plugin("Stereo Balance - Player");
    const std::pair<const char*, QWidget*> floating[] = {{"the floating panel", panel}, {"a plug-in's window", &plugin}};
    auto& windows = AuxiliaryWindowController::shared();
    for (const auto& [name, window] : floating) {
        window->show();
        ASSERT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << name;
        ASSERT_TRUE(showInRunningApplication("configs")) << name;
        auto* scenes = windows.window(AuxiliaryDestination::configs);
        ASSERT_NE(scenes, nullptr);
        EXPECT_TRUE(scenes->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) << name;
        EXPECT_TRUE(scenes->isVisible()) << name;
        scenes->close();
        window->close();
    }

    windows.show(AuxiliaryDestination::configs);
    auto* scenes = windows.window(AuxiliaryDestination::configs);
    EXPECT_FALSE(scenes->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(scenes->isVisible());
    scenes->close();
}

// Escape closes the panel; Escape and Ctrl+W close the other windows, also
// when the key first went to a control inside that left it alone.
TEST_F(FloatingPanelTest, EscapeAndCtrlWCloseTheWindows)
{
    const auto pressOn = [](QWidget* window, const QKeySequence& keys) {
        QWidget* inside = window->findChild<QAbstractButton*>();
        const auto combination = keys[0];
        QTest::keyClick(inside != nullptr ? inside : window, combination.key(), combination.keyboardModifiers());
    };
    auto& controller = FloatingPanelController::shared();
    controller.show();
    pressOn(controller.panel(), QKeySequence(Qt::Key_Escape));
    EXPECT_FALSE(controller.panel()->isVisible());

    auto& windows = AuxiliaryWindowController::shared();
    for (const auto destination : {AuxiliaryDestination::devices, AuxiliaryDestination::configs,
                                   AuxiliaryDestination::groups, AuxiliaryDestination::settings}) {
        for (const char* keys : {"Esc", "Ctrl+W"}) {
            windows.show(destination);
            auto* window = windows.window(destination);
            ASSERT_TRUE(window->isVisible());
            pressOn(window, QKeySequence(keys));
            EXPECT_FALSE(window->isVisible()) << window->objectName().toStdString() << " " << keys;
        }
    }
    QTest::keyClick(windows.window(AuxiliaryDestination::settings), Qt::Key_A);
    EXPECT_FALSE(windows.window(AuxiliaryDestination::settings)->isVisible()) << "other keys change nothing";

    // A plug-in's window too, telling its coordinator it closed.
    for (const char* keys : {"Esc", "Ctrl+W"}) {
        PluginEditorWindow plugin("Stereo Balance - Player");
        int closed = 0;
        plugin.onClose = [&] { ++closed; };
        plugin.show();
        pressOn(&plugin, QKeySequence(keys));
        EXPECT_FALSE(plugin.isVisible()) << keys;
        EXPECT_EQ(closed, 1) << keys;
    }
}

// After the setup assistant's Continue the person is shown where the mixer
// is: without a status area, the floating panel opens.
TEST_F(FloatingPanelTest, WithoutAStatusAreaShowingWhereTheMixerIsOpensThePanel)
{
    MenuBarExtra extra;
    ASSERT_FALSE(extra.available());
    if (auto* panel = FloatingPanelController::shared().panel()) panel->close();
    extra.showWhereTheMixerIs();
    ASSERT_NE(FloatingPanelController::shared().panel(), nullptr);
    EXPECT_TRUE(FloatingPanelController::shared().panel()->isVisible());
}

TEST(MenuBarExtra, ItsMenuOpensTheMixerSettingsAndQuits)
{
    int opened = 0;
    int quits = 0;
    auto& actions = MixerPanelActions::shared();
    const auto previousQuit = actions.quit;
    actions.quit = [&] { ++quits; };
    const auto menu = MenuBarExtra::makeMenu([&] { ++opened; });
    std::vector<std::string> titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles.push_back(action->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Open", "Settings", "Quit"}));
    for (QAction* action : menu->actions()) action->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
    auto* settings = AuxiliaryWindowController::shared().window(AuxiliaryDestination::settings);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    settings->close();
    actions.quit = previousQuit;
}

// The status item follows every status the client takes, also while no
// window shows and the client announces no redraw.
TEST(MenuBarExtra, TheIconFollowsStatusesWhileNoWindowShows)
{
    TempDir dir;
    TolvanClient::Environment environment;
    environment.storeBase = dir.path() / "store";
    environment.send = [](const TolvanRequest&, double) -> TolvanReply { throw std::runtime_error("no service"); };
    environment.surfaces = [] { return SurfaceRole::other; };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    TolvanClient client(environment);
    ClientShell shell(client);
    SharedClient shared(&shell);
    const QPointer<TolvanClient> previous = AppShared::client;
    AppShared::client = &client;
    MenuBarExtra extra;
    MenuBarIconModel::shared().setInputs({});

    TolvanStatus status = client.status();
    status.stageMode = true;
    client.setStatus(status);
    EXPECT_TRUE(MenuBarIconModel::shared().inputs().stageMode);
    status.stageMode = false;
    status.outputMuted = true;
    client.setStatus(status);
    EXPECT_FALSE(MenuBarIconModel::shared().inputs().stageMode);
    EXPECT_TRUE(MenuBarIconModel::shared().inputs().outputMuted);
    AppShared::client = previous;
}

// A second copy started with --show names its window to the running one,
// which opens it; a name it does not open, or "activate", reopens it.
TEST(InstanceMessages, NameTheWindowToOpen)
{
    EXPECT_EQ(instanceMessage(std::nullopt), "activate");
    EXPECT_EQ(instanceMessage("devices"), "show devices");
    int reopened = 0;
    const auto reopen = [&] { ++reopened; };
    handleInstanceMessage("show devices", reopen);
    auto* devices = AuxiliaryWindowController::shared().window(AuxiliaryDestination::devices);
    ASSERT_NE(devices, nullptr);
    EXPECT_TRUE(devices->isVisible());
    EXPECT_EQ(reopened, 0);
    devices->close();
    handleInstanceMessage("show no-such-window", reopen);
    EXPECT_EQ(reopened, 1);
    handleInstanceMessage("activate", reopen);
    EXPECT_EQ(reopened, 2);
    handleInstanceMessage("anything else", reopen);
    EXPECT_EQ(reopened, 2);
}

// A window still open when Tolvan quits is never hidden: its frame is kept
// as it moves, so it reopens where it was.
TEST(AuxiliaryWindows, KeepTheirFrameWhileOpen)
{
    auto& controller = AuxiliaryWindowController::shared();
    controller.show(AuxiliaryDestination::groups);
    auto* window = controller.window(AuxiliaryDestination::groups);
    ASSERT_NE(window, nullptr);
    window->setGeometry(QRect(100, 120, 700, 500));
    QApplication::processEvents();
    const auto saved = ShellDefaults::savedFrame("Tolvan.groups");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(QRect(int(saved->x), int(saved->y), int(saved->width), int(saved->height)), window->geometry());
    window->close();
}

// The running application opens a part of the named windows, Smart among
// them; the rest are pictures only and open nothing there.
TEST(ShowableWindows, TheRunningApplicationOpensSmartAsItsOtherNamedWindows)
{
    const auto all = showableWindowNames();
    const auto running = runningWindowNames();
    for (const auto& name : running)
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    for (const char* name : {"floating-panel", "devices", "scenes", "groups", "settings", "smart", "setup", "support"})
        EXPECT_NE(std::find(running.begin(), running.end(), name), running.end()) << name;
    for (const char* name : {"update-bar", "tray-panel", "no-such-window"})
        EXPECT_FALSE(showInRunningApplication(name)) << name;
    // Names in the windows' own words; the older names still open their windows.
    struct Name {
        const char* listed;
        const char* older;
    };
    for (const auto& [listed, older] : {Name{"scenes", "configs"}, Name{"tray-panel", "menu-bar-panel"},
                                        Name{"plugin-browser", "audio-unit-browser"}}) {
        EXPECT_NE(std::find(all.begin(), all.end(), listed), all.end()) << listed;
        EXPECT_EQ(std::find(all.begin(), all.end(), older), all.end()) << older;
        EXPECT_EQ(opensInRunningApplication(listed), opensInRunningApplication(older)) << older;
        EXPECT_TRUE(makeShowableWindow(older) != nullptr) << older;
    }
    // Every name the running application is asked for through `--show` is one
    // it opens (the command line refuses the others before starting).
    for (const auto& name : all)
        EXPECT_EQ(opensInRunningApplication(name), std::find(running.begin(), running.end(), name) != running.end())
            << name;

    const auto smartWindows = [] {
        std::vector<QWidget*> found;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "tolvan.smart" && w->isVisible()) found.push_back(w);
        return found;
    };
    ASSERT_TRUE(showInRunningApplication("smart"));
    const auto shown = smartWindows();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->windowTitle(), "Smart");
    ASSERT_TRUE(showInRunningApplication("smart"));
    EXPECT_EQ(smartWindows(), shown) << "brought forward, not made again";
    shown[0]->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(smartWindows().empty());
}

// A client over no service whose window role a test sets, counting the
// status requests its polls send.
struct PolledClient {
    PolledClient()
    {
        TolvanClient::Environment environment;
        environment.storeBase = dir.path() / "store";
        environment.send = [this](const TolvanRequest& request, double) -> TolvanReply {
            if (request.is<TolvanRequest::Status>()) ++statusRequests;
            throw std::runtime_error("no service");
        };
        environment.surfaces = [this] { return role.load(); };
        environment.windowsInLiveResize = anyWindowInLiveResize;
        environment.interfaceStyle = [] { return std::string(); };
        environment.pollsOnTimer = false;
        client = std::make_unique<TolvanClient>(environment);
        spinUntil([this] { return !client->refreshInFlight(); });
    }
    // One tick of the poll, with its refresh finished.
    void poll()
    {
        client->poll();
        spinUntil([this] { return !client->refreshInFlight(); });
    }

    TempDir dir;
    std::atomic<int> statusRequests{0};
    std::atomic<SurfaceRole> role{SurfaceRole::mixer};
    std::unique_ptr<TolvanClient> client;
};

// A status that changed while nothing showed is drawn as soon as a window
// shows or becomes active, not at the next tick of the poll.
TEST(WindowSurfaces, AWindowShownDrawsAStatusThatChangedWhileHidden)
{
    PolledClient polled;
    TolvanClient& client = *polled.client;
    followWindowSurfaces(client);
    int redraws = 0;
    QObject::connect(&client, &TolvanClient::changed, [&] { ++redraws; });

    polled.role = SurfaceRole::other;
    TolvanStatus status = client.status();
    status.outputVolume = 0.3;
    client.setStatus(status);
    ASSERT_TRUE(client.statusChangedWhileHidden());
    QWidget other;
    other.show();
    QApplication::processEvents();
    EXPECT_TRUE(client.statusChangedWhileHidden()) << "nothing that matters shows yet";
    EXPECT_EQ(redraws, 0);
    other.hide();

    polled.role = SurfaceRole::mixer;
    auto& windows = AuxiliaryWindowController::shared();
    windows.show(AuxiliaryDestination::devices);
    EXPECT_TRUE(spinUntil([&] { return !client.statusChangedWhileHidden(); }));
    EXPECT_EQ(redraws, 1);
    windows.window(AuxiliaryDestination::devices)->close();
}

// Dragging an auxiliary window's edge pauses the status poll, as resizing
// the floating panel does; the ticks meanwhile are not counted.
TEST(WindowSurfaces, AnEdgeResizeOfAnAuxiliaryWindowPausesThePoll)
{
    PolledClient polled;
    auto& windows = AuxiliaryWindowController::shared();
    windows.show(AuxiliaryDestination::configs);
    auto* window = windows.window(AuxiliaryDestination::configs);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    // No button is left held by what ran before.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (QGuiApplication::mouseButtons() & button) QTest::mouseRelease(window->windowHandle(), button);
    ASSERT_TRUE(spinUntil([] { return !anyWindowInLiveResize(); }));

    int before = polled.statusRequests;
    polled.poll();
    EXPECT_EQ(polled.statusRequests, before + 1);

    // The edge is held and dragged.
    const QPoint corner(window->width() - 2, window->height() - 2);
    QTest::mousePress(window->windowHandle(), Qt::MiddleButton, {}, corner);
    window->resize(window->size() + QSize(40, 30));
    QApplication::processEvents();
    EXPECT_TRUE(anyWindowInLiveResize());
    before = polled.statusRequests;
    for (int i = 0; i < 5; ++i) polled.poll();
    EXPECT_EQ(polled.statusRequests, before) << "no status asked for while the edge is dragged";

    QTest::mouseRelease(window->windowHandle(), Qt::MiddleButton, {}, corner);
    EXPECT_TRUE(spinUntil([] { return !anyWindowInLiveResize(); }));
    polled.poll();
    EXPECT_EQ(polled.statusRequests, before + 1);
    window->close();

    // A resize without a button held is no live resize.
    windows.show(AuxiliaryDestination::configs);
    window->resize(window->size() - QSize(40, 30));
    QApplication::processEvents();
    EXPECT_FALSE(anyWindowInLiveResize());
    window->close();
}

} // namespace
} // namespace tolvan_test
