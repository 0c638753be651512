// The shell's windows offscreen on the two configured screens: the
// floating panel, the menu-bar panel window and the auxiliary windows.

#include "TolvanAppModelTests/FakeShellClient.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/MenuBarExtra.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "TestSupport/TempDir.hpp"

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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
        clearDefaults({"NSWindow Frame TolvanFloatingPanel"});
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

// The running application opens a part of the named windows, Smart among
// them; the rest are pictures only and open nothing there.
TEST(ShowableWindows, TheRunningApplicationOpensSmartAsItsOtherNamedWindows)
{
    const auto all = showableWindowNames();
    const auto running = runningWindowNames();
    for (const auto& name : running)
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
    for (const char* name : {"floating-panel", "devices", "configs", "groups", "settings", "smart"})
        EXPECT_NE(std::find(running.begin(), running.end(), name), running.end()) << name;
    for (const char* name : {"support", "update-bar", "no-such-window"})
        EXPECT_FALSE(showInRunningApplication(name)) << name;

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

} // namespace
} // namespace tolvan_test
