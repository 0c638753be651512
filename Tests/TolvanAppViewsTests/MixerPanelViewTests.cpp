// The mixer panel drawn offscreen over a client whose service answers with
// a scripted status: what it shows, what its controls send, its geometry,
// and a few pixels.

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/TokenColors.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include "ViewsTestSupport.hpp"

#include "TestSupport/LiveApps.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QWheelEvent>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace tolvan;

namespace {

AppLiveStatus app(const std::string& id, const std::string& name, bool playing, std::int64_t rank)
{
    AppLiveStatus a = runningApp(id, name, playing);
    a.displayRank = rank;
    return a;
}

// A service that answers every request with the status it holds.
struct FakeService {
    std::mutex mutex;
    bool online = true;
    TolvanStatus status;
    std::vector<TolvanRequest> requests;

    std::vector<std::string> caseNames()
    {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : requests) out.emplace_back(r.caseName());
        return out;
    }
};

class MixerPanelViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        Tokens::light = false;
        PanelState::shared().setSelectedAppID(std::nullopt);
        PanelState::shared().setFullScreen(false);
        service_ = std::make_shared<FakeService>();
        auto a = app("com.example.music", "Music Player", true, 1);
        auto b = app("com.example.browser", "Web <b>Browser</b> & Co", true, 2);
        auto c = app("com.example.call", "Video Call", false, 3);
        service_->status.apps = {a, b, c};
        service_->status.anyEngaged = true;
        service_->status.engagedCount = 2;
        service_->status.outputVolume = 0.756;
        service_->status.soloAppIDs = std::vector<std::string>{};
    }

    std::unique_ptr<TolvanClient> makeClient()
    {
        return offscreenClient(dir_.path() / "store", [service = service_](const TolvanRequest& request, double) {
            std::lock_guard lock(service->mutex);
            service->requests.push_back(request);
            if (!service->online) throw std::runtime_error("no service");
            return TolvanReply{true, "", service->status, std::nullopt};
        });
    }

    // The panel at a roomy size, its rows in the custom order, drawn from
    // the client's status.
    static void layOutInCustomOrder(MixerPanelView& panel)
    {
        panel.resize(900, 700);
        panel.setOrderMode("custom");
        panel.refreshNow();
    }

    std::unique_ptr<TolvanClient> connectedClient()
    {
        auto client = makeClient();
        client->refresh();
        EXPECT_TRUE(spinUntil([&] { return client->connected() && client->status().apps.size() == 3; }));
        return client;
    }

    TempDir dir_;
    std::shared_ptr<FakeService> service_;
};

TEST_F(MixerPanelViewTest, OfflineShowsTheBannerThePillAndTheWaitingList)
{
    service_->online = false;
    auto client = makeClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.refreshNow();
    auto* banner = find(panel, "offline-banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(find<QPushButton>(panel, "repair")->isEnabled());
    EXPECT_EQ(text(panel, "status-text"), "offline");
    EXPECT_EQ(text(panel, "empty-list"), "Waiting for the audio service.");
    auto* count = find(panel, "card-count");
    EXPECT_TRUE(count == nullptr || count->isHidden()) << "an empty list has no count";
}

// A service whose audio system went away says so over the panel until it
// is back; the offline banner is for a service that does not answer.
TEST_F(MixerPanelViewTest, TheAudioSystemGoneShowsItsBannerUntilItIsBack)
{
    service_->status.audioSystemGone = true;
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.refreshNow();
    auto* banner = find(panel, "audio-system-banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->accessibleName().toStdString(),
        std::string(BannerTexts::audioSystemGoneTitle) + ". " + BannerTexts::audioSystemGoneBody);
    EXPECT_EQ(find(panel, "offline-banner"), nullptr);

    {
        std::lock_guard lock(service_->mutex);
        service_->status.audioSystemGone = false;
    }
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->status().audioSystemGone; }));
    panel.refreshNow();
    EXPECT_EQ(find(panel, "audio-system-banner"), nullptr);
}

// The output fader is the rows' mixer fader: a wheel notch over it is left
// to the list around it and changes nothing; a key nudge sets the volume.
TEST_F(MixerPanelViewTest, TheOutputFaderIsTheMixerFaderAndTheWheelScrollsTheList)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(900, 700);
    panel.show();
    panel.refreshNow();
    auto* fader = find<MixerFaderView>(panel, "output-fader");
    ASSERT_NE(fader, nullptr);
    EXPECT_NEAR(fader->value(), 0.756, 1e-9);
    const QPointF centre(fader->width() / 2.0, fader->height() / 2.0);
    QWheelEvent wheel(centre, fader->mapToGlobal(centre), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(fader, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_NEAR(fader->value(), 0.756, 1e-9);
    QTest::keyClick(fader, Qt::Key_Up);
    EXPECT_NEAR(fader->value(), 0.766, 1e-9);
    EXPECT_EQ(text(panel, "output-readout"), "77%");
    EXPECT_TRUE(spinUntil([&] {
        const auto names = service_->caseNames();
        return std::count(names.begin(), names.end(), "setOutputVolume") == 1;
    }));
}

// A name too long for its room ends in "…" (rows, arrange rows), a
// device's is shortened in the middle, and a tap on an arrange row selects it.
TEST_F(MixerPanelViewTest, LongNamesEndInAnEllipsisAndATapSelectsAnArrangeRow)
{
    service_->status.apps[0].displayName = "A Music Player With A Name Far Too Long For Any Row Of The Panel";
    DeviceLiveStatus device;
    device.id = "ext";
    device.name = "External Headphones With A Very Long Product Name Indeed";
    device.isOutput = true;
    device.isDefaultOutput = true;
    device.hasVolume = true;
    service_->status.devices = {device};
    service_->status.defaultOutputUID = "ext";
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.setAdaptiveCompact(true);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    const auto endsInEllipsis = [](QLabel* label) {
        return label && label->text().endsWith(QChar(0x2026)) && label->text().size() > 3;
    };
    auto* row = find(panel, "app-row-com.example.music");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(endsInEllipsis(row->findChild<QLabel*>("row-name"))) << row->findChild<QLabel*>("row-name")->text().toStdString();
    auto* menu = find(panel, "output-device-menu");
    ASSERT_NE(menu, nullptr);
    auto* deviceName = menu->findChild<QLabel*>("device-name");
    ASSERT_NE(deviceName, nullptr);
    EXPECT_TRUE(deviceName->text().startsWith("Ext") && deviceName->text().endsWith("Indeed") &&
                deviceName->text().contains(QChar(0x2026)))
        << deviceName->text().toStdString();
    // The elided name fills the room it has: no unused space after it.
    EXPECT_GE(deviceName->fontMetrics().horizontalAdvance(deviceName->text()), deviceName->width() - 20);

    panel.setArranging(true);
    panel.refreshNow();
    QApplication::processEvents();
    EXPECT_TRUE(endsInEllipsis(find(panel, "arrange-com.example.music")->findChild<QLabel*>("arrange-name")));
    QTest::mouseClick(find(panel, "arrange-com.example.browser"), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.browser");
}

// Every column title stands over its column of the rows, and the output
// row's level cell over the rows' level cells.
TEST_F(MixerPanelViewTest, TheColumnHeaderAndTheOutputLevelLineUpWithTheRows)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(1000, 700);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    auto* row = find(panel, "app-row-com.example.music");
    ASSERT_NE(row, nullptr);
    const auto x = [&](QWidget* w) { return w ? w->mapTo(&panel, QPoint(0, 0)).x() : -1000; };
    const std::pair<const char*, const char*> columns[] = {
        {"column-LEVEL", "volume"}, {"column-BOOST", "boost"},        {"column-OUTPUT", "redirect"},
        {"column-SOLO", "solo-slot"}, {"column-BYPASS", "bypass-slot"}, {"column-FX", "fx"},
    };
    for (const auto& [title, cell] : columns) {
        auto* header = find(panel, title);
        ASSERT_NE(header, nullptr) << title;
        EXPECT_EQ(x(header), x(row->findChild<QWidget*>(cell))) << title;
    }
    EXPECT_EQ(x(find(panel, "column-APP")), x(row->findChild<QWidget*>("identity")));
    EXPECT_EQ(x(find(panel, "output-level")), x(row->findChild<QWidget*>("volume")));
}

// The header's and footer's buttons take the rows' control looks: shaded
// under the pointer, deeper and lower while held.
TEST_F(MixerPanelViewTest, HeaderAndFooterButtonsShadeUnderThePointerAndSinkWhileHeld)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(900, 700);
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    for (const char* name : {"mute-all", "bypass-all", "smart", "add-app", "settings", "devices", "mode-custom"}) {
        auto* button = find<QAbstractButton>(panel, name);
        ASSERT_NE(button, nullptr) << name;
        const QImage rest = button->grab().toImage();
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), button->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(button, &enter);
        const QImage hover = button->grab().toImage();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ(button->grab().toImage(), rest) << name << " after the pointer left";
        button->setDown(true);
        const QImage held = button->grab().toImage();
        button->setDown(false);
        EXPECT_NE(hover, rest) << name << " under the pointer";
        EXPECT_NE(held, rest) << name << " held";
        EXPECT_NE(held, hover) << name << " held, under the pointer";
        // Reached with Tab, it shows the keyboard focus.
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << name;
        QApplication::setActiveWindow(&panel);
        focusByKeyboard(button);
        ASSERT_TRUE(button->hasFocus()) << name;
        EXPECT_NE(button->grab().toImage(), rest) << name << " with the focus";
        button->clearFocus();
    }
}

// Many playing applications: the "PLAYING" strip scrolls sideways on its
// own, and the panel's body never grows wider than the panel, so every
// row's controls stay in reach, narrow and wide.
TEST_F(MixerPanelViewTest, ManyPlayingAppsScrollInTheirStripAndTheBodyKeepsThePanelsWidth)
{
    service_->status.apps.clear();
    for (int i = 0; i < 8; ++i)
        service_->status.apps.push_back(
            app("com.example.app" + std::to_string(i), "Playing Application Number " + std::to_string(i), true, i + 1));
    auto client = makeClient();
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->connected() && client->status().apps.size() == 8; }));
    for (const auto& [width, compact] : {std::pair{620, true}, std::pair{1000, false}}) {
        MixerPanelView panel(*client);
        panel.resize(width, 700);
        panel.setAdaptiveCompact(compact);
        panel.setOrderMode("custom");
        panel.show();
        panel.refreshNow();
        QApplication::processEvents();
        auto* scroll = find<QScrollArea>(panel, "panel-body");
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << width;
        auto* playing = find(panel, "playing");
        ASSERT_NE(playing, nullptr) << width;
        auto* chips = playing->findChild<QScrollArea*>("chip-scroller");
        ASSERT_NE(chips, nullptr) << width;
        EXPECT_GT(chips->widget()->width(), chips->viewport()->width()) << "the chips overflow and scroll, " << width;
        const int right = panel.width();
        for (int i = 0; i < 8; ++i) {
            auto* row = find(panel, QString::fromStdString("app-row-com.example.app" + std::to_string(i)));
            ASSERT_NE(row, nullptr);
            for (const char* control : {"remove", "fx", "redirect", "fader"}) {
                auto* w = row->findChild<QWidget*>(control);
                ASSERT_NE(w, nullptr) << control;
                EXPECT_LE(w->mapTo(&panel, QPoint(w->width(), 0)).x(), right) << control << " at " << width;
            }
        }
    }
}

// With the service gone, the last status is stale: the rows stay, dimmed and
// out of reach, until the service answers again.
TEST_F(MixerPanelViewTest, WithTheServiceGoneTheRowsAreDimmedAndOutOfReach)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    auto* mixer = find(panel, "mixer");
    ASSERT_NE(mixer, nullptr);
    EXPECT_TRUE(mixer->isEnabled());
    EXPECT_EQ(mixer->graphicsEffect(), nullptr);

    service_->online = false;
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->connected(); }));
    panel.refreshNow();
    EXPECT_NE(find(panel, "offline-banner"), nullptr);
    ASSERT_NE(find(panel, "app-row-com.example.music"), nullptr);
    EXPECT_FALSE(find(panel, "app-row-com.example.music")->isEnabled());
    EXPECT_FALSE(mixer->isEnabled());
    EXPECT_NE(mixer->graphicsEffect(), nullptr);

    service_->online = true;
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->connected(); }));
    panel.refreshNow();
    EXPECT_EQ(find(panel, "offline-banner"), nullptr);
    EXPECT_TRUE(mixer->isEnabled());
    EXPECT_EQ(mixer->graphicsEffect(), nullptr);
}

TEST_F(MixerPanelViewTest, RepairRunsOffTheInterfaceThreadAndOutlivesAClosedPanel)
{
    service_->online = false;
    auto client = makeClient();
    auto& actions = MixerPanelActions::shared();
    struct Restore {
        MixerPanelActions& actions;
        decltype(MixerPanelActions::repairService) saved = actions.repairService;
        ~Restore() { actions.repairService = saved; }
    } restore{actions};
    std::atomic<int> repairs{0};
    std::atomic<bool> ranOnInterfaceThread{false};
    auto* interfaceThread = QThread::currentThread();
    actions.repairService = [&] {
        ranOnInterfaceThread = QThread::currentThread() == interfaceThread;
        ++repairs;
        return RepairOutcome::notPackaged;
    };
    {
        MixerPanelView panel(*client);
        panel.resize(660, 650);
        panel.refreshNow();
        find<QPushButton>(panel, "repair")->click();
        panel.refreshNow();
        EXPECT_FALSE(find<QPushButton>(panel, "repair")->isEnabled()) << "a second click must not start another repair";
        ASSERT_TRUE(spinUntil([&] {
            panel.refreshNow();
            auto* repair = find<QPushButton>(panel, "repair");
            return repair && repair->isEnabled();
        }));
        EXPECT_EQ(repairs.load(), 1);
        EXPECT_FALSE(ranOnInterfaceThread.load());
        // It says what it did, and why it could not start the service.
        EXPECT_EQ(text(panel, "repair-report"), repairReport(RepairOutcome::notPackaged));
    }
    {
        // The panel goes away while the repair still runs; finishing it must not touch the panel.
        auto panel = std::make_unique<MixerPanelView>(*client);
        panel->refreshNow();
        find<QPushButton>(*panel, "repair")->click();
        panel.reset();
        EXPECT_TRUE(spinUntil([&] { return repairs.load() == 2; }));
        spinFor(0.6);
    }
}

TEST_F(MixerPanelViewTest, ListsTheAppsInOrderWithPlainNamesAndCounts)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    // Room for the whole of each name.
    panel.resize(1000, 700);
    EXPECT_EQ(find(panel, "offline-banner"), nullptr);
    EXPECT_EQ(text(panel, "status-text"), "2 active");
    EXPECT_EQ(text(panel, "card-count"), "3");
    // 0.756 on the desktop mixers' scale, which they show rounded.
    EXPECT_EQ(text(panel, "output-readout"), "76%");
    const auto rows = panel.findChildren<QWidget*>(QRegularExpression("^row-com"));
    ASSERT_EQ(rows.size(), 3);
    panel.grab(); // lays the rows out
    std::vector<int> tops;
    for (const char* id : {"row-com.example.music", "row-com.example.browser", "row-com.example.call"}) {
        auto* row = find(panel, id);
        ASSERT_NE(row, nullptr) << id;
        tops.push_back(row->mapTo(&panel, QPoint(0, 0)).y());
    }
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]);
    // Outside text is shown as written, never as markup.
    auto* name = find(panel, "row-com.example.browser")->findChild<QLabel*>("row-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->text().toStdString(), "Web <b>Browser</b> & Co");
    // Live order keeps a running, audio-capable application that is silent.
    panel.setOrderMode("live");
    panel.refreshNow();
    EXPECT_NE(find(panel, "row-com.example.call"), nullptr);
}

TEST_F(MixerPanelViewTest, DroppingAnAppOnARowSendsTheNewOrderAndRefusesItself)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    ASSERT_NE(find(panel, "row-com.example.music"), nullptr);
    const auto drop = [&](const char* text) { return panel.dropOnRow("com.example.music", {text}); };
    EXPECT_FALSE(drop("com.example.music"));
    EXPECT_FALSE(drop("com.example.unknown"));
    EXPECT_FALSE(panel.dropOnRow("com.example.music", {}));
    EXPECT_FALSE(panel.dropOnChip("com.example.music", {"com.example.music"}));
    EXPECT_TRUE(drop("com.example.call"));
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.call");
    EXPECT_TRUE(spinUntil([&] {
        const auto names = service_->caseNames();
        return std::count(names.begin(), names.end(), "setAppDisplayOrder") == 1;
    }));
}

TEST_F(MixerPanelViewTest, ArrangeModeSoloBarAndKeyboardSelection)
{
    service_->status.soloAppIDs = std::vector<std::string>{"com.example.music"};
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    EXPECT_EQ(text(panel, "solo-text"), "Solo: 1 app selected");
    EXPECT_TRUE(find<QPushButton>(panel, "clear-solo")->isEnabled());

    panel.moveSelection(+1);
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.music");
    panel.moveSelection(+1);
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.browser");

    find<QPushButton>(panel, "arrange")->click();
    panel.refreshNow();
    EXPECT_TRUE(panel.arranging());
    EXPECT_EQ(find(panel, "column-header"), nullptr);
    auto* first = find(panel, "arrange-com.example.music");
    auto* last = find(panel, "arrange-com.example.call");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(first->findChild<QPushButton*>("move-Top")->isEnabled());
    EXPECT_TRUE(first->findChild<QPushButton*>("move-Down")->isEnabled());
    EXPECT_FALSE(last->findChild<QPushButton*>("move-Down")->isEnabled());
    EXPECT_EQ(last->findChild<QPushButton*>("move-Down")->toolTip().toStdString(), "Already at this edge");
    last->findChild<QPushButton*>("move-Up")->click();
    EXPECT_EQ(PanelState::shared().selectedAppID(), "com.example.call");
    find<QPushButton>(panel, "done-arranging")->click();
    EXPECT_FALSE(panel.arranging());
    EXPECT_EQ(panel.orderMode(), "custom");
}

// "Clear Solo" shows only while something is soloed: never as a button
// that cannot do anything.
TEST_F(MixerPanelViewTest, ClearSoloShowsOnlyWhileSomethingIsSoloed)
{
    const std::pair<std::optional<std::vector<std::string>>, bool> cases[] = {
        {std::nullopt, false}, {std::vector<std::string>{}, false}, {std::vector<std::string>{"com.example.music"}, true}};
    for (const auto& [solo, shown] : cases) {
        service_->status.soloAppIDs = solo;
        auto client = connectedClient();
        MixerPanelView panel(*client);
        layOutInCustomOrder(panel);
        auto* clear = find<QPushButton>(panel, "clear-solo");
        EXPECT_EQ(clear != nullptr, shown) << (solo ? solo->size() : -1);
        if (clear) {
            EXPECT_TRUE(clear->isEnabled());
        }
    }
}

// A click leaves no focus ring: not where the focus goes when the control
// that had it goes away (the header row with Arrange, drawn anew once a click
// on Clear Solo ends Solo). A Tab from there is the keyboard's, and rings
// what it reaches.
TEST_F(MixerPanelViewTest, TheFocusAClickLeavesBehindIsNotRinged)
{
    service_->status.soloAppIDs = std::vector<std::string>{"com.example.music"};
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(spinUntil([&] { return panel.isActiveWindow(); }, 2));
    QPointer<QWidget> arrange = find(panel, "arrange");
    QPointer<QPushButton> clear = find<QPushButton>(panel, "clear-solo");
    ASSERT_NE(arrange, nullptr);
    ASSERT_NE(clear, nullptr);
    // The focus where a click leaves it.
    arrange->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(arrange->hasFocus());
    ASSERT_FALSE(kit::showsKeyboardFocus(arrange));
    {
        std::lock_guard lock(service_->mutex);
        service_->status.soloAppIDs = std::vector<std::string>{};
    }
    QTest::mouseClick(clear, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] {
        panel.refreshNow();
        return find(panel, "clear-solo") == nullptr;
    }));
    QApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused, arrange.data()) << "Arrange was drawn anew";
    EXPECT_FALSE(kit::showsKeyboardFocus(focused)) << describe(focused);

    QTest::keyClick(focused, Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(kit::showsKeyboardFocus(QApplication::focusWidget())) << describe(QApplication::focusWidget());
}

TEST_F(MixerPanelViewTest, SceneMenuShowsAnAmpersandAndTheGripOnlyWithResizeActions)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.show();
    panel.refreshNow();
    EXPECT_EQ(find(panel, "resize-grip"), nullptr);
    int fits = 0;
    ResizeGripTracker::Actions grip;
    grip.fit = [&fits] { ++fits; };
    panel.setResizeActions(grip);
    panel.refreshNow();
    ASSERT_NE(find(panel, "resize-grip"), nullptr);
    // A screen reader presses the grip to fit the panel, as a double-click
    // does; it is a button to it, named and described.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(panel, "resize-grip"));
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Resize Tolvan or fit to apps");
    EXPECT_EQ(accessible->text(QAccessible::Description),
              "Drag to resize. Double-click or press to fit the current audio apps.");
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(fits, 1);

    find<QToolButton>(panel, "more")->click();
    QMenu* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (menu = panel.window()->findChild<QMenu*>()) != nullptr; }));
    bool quitShown = false;
    for (auto* action : menu->actions())
        if (action->text() == "Quit Tolvan && Stop Audio Service") quitShown = true;
    EXPECT_TRUE(quitShown) << "the ampersand is shown, not taken as a mnemonic";
    menu->close();
}

TEST_F(MixerPanelViewTest, SearchOpensTheAllAppsListAndFiltersIt)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    find<QPushButton>(panel, "add-app")->click();
    panel.refreshNow();
    EXPECT_TRUE(panel.showAllApps());
    EXPECT_EQ(find<QPushButton>(panel, "add-app")->text().toStdString(), "Done");
    EXPECT_NE(find(panel, "all-com.example.music"), nullptr);
    panel.setSearch("zzz");
    panel.refreshNow();
    EXPECT_EQ(text(panel, "all-apps-note"), "No playback app matches \"zzz\".");
    EXPECT_EQ(find(panel, "all-com.example.music"), nullptr);
}

TEST_F(MixerPanelViewTest, FullScreenKeepsACentredColumnAndTheBackgroundIsTheToken)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(1600, 800);
    PanelState::shared().setFullScreen(true);
    panel.refreshNow();
    panel.grab(); // lays out
    auto* header = find(panel, "header");
    ASSERT_NE(header, nullptr);
    EXPECT_LE(header->width(), 1280);
    EXPECT_NEAR(header->mapTo(&panel, QPoint(0, 0)).x(), (1600 - 1280) / 2, 1);
    const QImage image = panel.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 400).rgb(), qColor(Tokens::bg()).rgb());
    PanelState::shared().setFullScreen(false);

    // The offline banner's amber wash sits at the top.
    service_->online = false;
    auto offline = makeClient();
    MixerPanelView offlinePanel(*offline);
    offlinePanel.resize(660, 650);
    offlinePanel.refreshNow();
    const QImage top = offlinePanel.grab().toImage();
    const QColor wash = top.pixelColor(330, 3);
    EXPECT_GT(wash.red(), wash.blue()) << "amber, not the plain background";
}

TEST_F(MixerPanelViewTest, HeaderStripsAndBannerSendWhatTheyShow)
{
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    AudioOnset fresh;
    fresh.id = "com.example.music";
    fresh.startedAt = now - 2;
    service_->status.recentOnsets = std::vector<AudioOnset>{fresh};
    service_->status.apps[2].controlIssue = "tap failed";
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(900, 700);
    panel.refreshNow();

    // The fresh onset is a "JUST NOW" chip, not a "PLAYING" one.
    auto* chip = find(panel, "onset-com.example.music");
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(find(panel, "chip-com.example.music"), nullptr);
    EXPECT_NE(find(panel, "chip-com.example.browser"), nullptr);
    auto* chipMute = chip->findChild<QToolButton*>("chip-mute");
    ASSERT_NE(chipMute, nullptr);
    EXPECT_EQ(chipMute->toolTip().toStdString(), "Mute Music Player");

    // The control issue names the application; no Dismiss for it.
    EXPECT_EQ(text(panel, "error-message"),
              "Audio control unavailable for Video Call. Tolvan is retrying; these apps may play at their own volume.");
    EXPECT_EQ(find(panel, "dismiss-error"), nullptr);

    chipMute->click();
    find<QPushButton>(panel, "mute-all")->click();
    find<QPushButton>(panel, "bypass-all")->click();
    panel.refreshNow();
    EXPECT_EQ(find<QPushButton>(panel, "bypass-all")->text().toStdString(), "BYPASSED") << "at the click";
    EXPECT_TRUE(spinUntil([&] {
        const auto names = service_->caseNames();
        for (const char* wanted : {"setAppMuted", "setOutputMuted", "stageMode"})
            if (std::find(names.begin(), names.end(), wanted) == names.end()) return false;
        return true;
    })) << "sent: " << [&] {
        std::string all;
        for (const auto& n : service_->caseNames()) all += n + " ";
        return all;
    }();
}

TEST_F(MixerPanelViewTest, ARowIsRedrawnWhenWhatItShowsChangesAndNotUnderAFaderDrag)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    const auto boostOf = [&] {
        auto* row = find(panel, "row-com.example.music");
        auto* boost = row ? row->findChild<QWidget*>("boost") : nullptr;
        return boost ? boost->accessibleName().toStdString() : std::string();
    };
    EXPECT_EQ(boostOf(), "Level Boost 1 times");
    auto* before = find(panel, "row-com.example.music");

    // A level that moves only the meter leaves the row as it is.
    service_->status.apps[0].level = 0.8f;
    ASSERT_TRUE(spinUntil([&] {
        if (!client->refreshInFlight()) client->refresh();
        return client->confirmedStatus().apps[0].level > 0.5f;
    }));
    panel.refreshNow();
    EXPECT_EQ(find(panel, "row-com.example.music"), before);

    // A boost set elsewhere shows at the next status, but never under a drag.
    service_->status.apps[0].boost = 2;
    PanelState::shared().setFaderDragging(true);
    ASSERT_TRUE(spinUntil([&] {
        if (!client->refreshInFlight()) client->refresh();
        return client->status().apps[0].boost > 1.5;
    }));
    panel.refreshNow();
    EXPECT_EQ(boostOf(), "Level Boost 1 times");
    PanelState::shared().setFaderDragging(false);
    panel.refreshNow();
    EXPECT_EQ(boostOf(), "Level Boost 2 times");
}

// A status that changes one row touches only that row: a "heard" age that
// ticks every second redraws its text in place, every row keeps its widgets,
// and the fader the user is nudging from the keyboard keeps the focus.
TEST_F(MixerPanelViewTest, RowsAreKeptByIdentityAndAFocusedFaderSurvivesAHeardTick)
{
    // Controlled applications: a changed level keeps their rows' layout.
    for (auto& a : service_->status.apps) a.engaged = true;
    service_->status.apps[2].secondsSinceAudio = 5;
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    panel.activateWindow();
    panel.refreshNow();
    const char* ids[] = {"app-row-com.example.music", "app-row-com.example.browser", "app-row-com.example.call"};
    std::vector<QWidget*> rows;
    for (const char* id : ids) rows.push_back(find(panel, id));
    for (auto* row : rows) ASSERT_NE(row, nullptr);
    auto* fader = rows[0]->findChild<MixerFaderView*>("fader");
    ASSERT_NE(fader, nullptr);
    focusByKeyboard(fader);
    ASSERT_EQ(panel.focusWidget(), fader);
    auto* heard = rows[2]->findChild<QLabel*>("row-line-0");
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->text().toStdString(), "Heard 5s ago");

    const auto poll = [&](const std::function<bool()>& done) {
        return spinUntil([&] {
            if (!client->refreshInFlight()) client->refresh();
            return done();
        });
    };
    for (int age = 6; age <= 8; ++age) {
        service_->status.apps[2].secondsSinceAudio = age;
        ASSERT_TRUE(poll([&] { return client->status().apps[2].secondsSinceAudio == double(age); }));
        panel.refreshNow();
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(find(panel, ids[i]), rows[i]) << ids[i];
        EXPECT_EQ(rows[2]->findChild<QLabel*>("row-line-0"), heard);
        EXPECT_EQ(heard->text().toStdString(), fmt::format("Heard {}s ago", age));
        EXPECT_EQ(panel.focusWidget(), fader);
    }

    // Arrow-key nudges go on: each one lands in the status and the next
    // nudge starts from it, in the same row.
    const double start = fader->value();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(fader, Qt::Key_Down);
        panel.refreshNow();
        EXPECT_EQ(find(panel, ids[0]), rows[0]);
        EXPECT_EQ(panel.focusWidget(), fader);
    }
    EXPECT_NEAR(fader->value(), start - 0.03, 1e-9);
    EXPECT_NEAR(client->status().apps[0].volume, start - 0.03, 1e-9);

    // A new order moves the rows, never rebuilds them.
    service_->status.apps[0].displayRank = 9;
    ASSERT_TRUE(poll([&] { return client->status().apps[0].displayRank == 9; }));
    panel.refreshNow();
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(find(panel, ids[i]), rows[i]) << ids[i];
    auto* list = find(panel, "rows");
    ASSERT_NE(list, nullptr);
    EXPECT_GT(rows[0]->mapTo(list, QPoint(0, 0)).y(), rows[2]->mapTo(list, QPoint(0, 0)).y());
}

// The accent chosen in Settings tints the panel's controls as it does the
// other windows': the footer's Add App and a soloed row's S follow it, and
// the system accent gives the signal colour back.
TEST_F(MixerPanelViewTest, TheChosenAccentTintsThePanelsControls)
{
    service_->status.soloAppIDs = std::vector<std::string>{"com.example.music"};
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    const auto tinted = [&](Color colour) {
        panel.refreshNow();
        auto* add = find<QPushButton>(panel, "add-app");
        auto* row = find(panel, "app-row-com.example.music");
        EXPECT_NE(add, nullptr);
        EXPECT_NE(row, nullptr);
        if (add == nullptr || row == nullptr) return false;
        auto* solo = row->findChild<QWidget*>("solo-slot");
        EXPECT_NE(solo, nullptr);
        if (solo == nullptr) return false;
        const QColor want = qColor(colour);
        const auto shows = [&](const QImage& image) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (std::abs(pixel.red() - want.red()) < 4 && std::abs(pixel.green() - want.green()) < 4 &&
                        std::abs(pixel.blue() - want.blue()) < 4)
                        return true;
                }
            return false;
        };
        const bool filled = shows(solo->grab().toImage());
        EXPECT_TRUE(filled) << "the soloed row's S is filled with " << want.name().toStdString();
        // The keyboard focus rings a control in the accent.
        QApplication::setActiveWindow(&panel);
        focusByKeyboard(add);
        const bool ringed = add->hasFocus() && shows(add->grab().toImage());
        add->clearFocus();
        EXPECT_TRUE(ringed) << "the focused Add App is ringed in " << want.name().toStdString();
        return ringed && filled;
    };
    EXPECT_TRUE(tinted(Tokens::signal()));
    client->mutableLocalConfig().ui.accentHex = "4F8EF7";
    client->applyTheme();
    EXPECT_TRUE(tinted(Color::fromHex(0x4F8EF7)));
    client->mutableLocalConfig().ui.accentHex = "";
    client->applyTheme();
    EXPECT_TRUE(tinted(Tokens::signal()));
}

// On the light palette the panel's coloured words stand out from it: the
// PLAYING heading and the footer's Add App are darkened until they read.
TEST_F(MixerPanelViewTest, ColouredWordsReadOnTheLightPalette)
{
    Tokens::light = true;
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    panel.show();
    panel.refreshNow();
    const auto colourOf = [](QWidget* w) {
        const QRegularExpression colour("(?:^|[ ;{])color: rgba\\((\\d+),(\\d+),(\\d+),");
        const auto match = colour.match(w->styleSheet());
        if (!match.hasMatch()) return QColor();
        return QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    };
    QLabel* playing = nullptr;
    for (auto* l : panel.findChildren<QLabel*>())
        if (l->text() == "PLAYING") playing = l;
    ASSERT_NE(playing, nullptr);
    auto* add = find<QPushButton>(panel, "add-app");
    ASSERT_NE(add, nullptr);
    // Each on what it sits on: the heading on the window, Add App on its own fill.
    const std::pair<QWidget*, Color> words[] = {{playing, Tokens::bg()}, {add, Tokens::node()}};
    for (const auto& [w, background] : words) {
        const QColor c = colourOf(w);
        ASSERT_TRUE(c.isValid()) << w->styleSheet().toStdString();
        EXPECT_GE(Tokens::contrast(Color{c.redF(), c.greenF(), c.blueF(), 1}, background), 4.5)
            << w->objectName().toStdString() << " " << c.name().toStdString();
    }
    Tokens::light = false;
}

// What a tool tip shows a person: rich text rendered, plain text as it is.
QString shownToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// Names with "&" or "<" show in tool tips exactly as written.
TEST_F(MixerPanelViewTest, ToolTipsShowNamesWithAmpersandsAndAngleBracketsAsWritten)
{
    for (const char* name : {"Tom & Jerry", "Web <b>Browser</b> & Co", "a < b", "Plain"})
        EXPECT_EQ(shownToolTip(kit::toolTip(std::string(name))).toStdString(), name);
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    auto* row = find(panel, "app-row-com.example.browser");
    ASSERT_NE(row, nullptr);
    auto* name = row->findChild<QLabel*>("row-name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(shownToolTip(name->toolTip()).toStdString(), "Web <b>Browser</b> & Co");
    auto* mute = find(panel, "chip-mute");
    ASSERT_NE(mute, nullptr);
    EXPECT_TRUE(shownToolTip(mute->toolTip()).startsWith("Mute ")) << mute->toolTip().toStdString();
}

// An effects strip opening in a short panel makes the list scroll; the rows
// under and above it keep their height rather than being squeezed. Both with
// a plain strip of a fixed height and with the application's own strip, whose
// chain and boost lines wrap to the row's width.
TEST_F(MixerPanelViewTest, AnOpenEffectsStripScrollsTheListAndEveryRowKeepsItsHeight)
{
    const auto savedFactory = effectsStripFactory();
    const EffectsStripFactory fixedStrip = [](const AppLiveStatus&, TolvanClient&, QWidget* parent) {
        auto* strip = new QWidget(parent);
        strip->setFixedHeight(260);
        return strip;
    };
    const EffectsStripFactory applicationStrip = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) {
        return new EffectsStripView(client, app.id, app.displayName);
    };
    const std::pair<const char*, EffectsStripFactory> strips[] = {{"a fixed strip", fixedStrip},
                                                                  {"the application's strip", applicationStrip}};
    for (const auto& [name, factory] : strips) {
        SCOPED_TRACE(name);
        effectsStripFactory() = [factory](const AppLiveStatus& app, TolvanClient& c, QWidget* parent) {
            QWidget* strip = factory(app, c, parent);
            strip->setObjectName("strip");
            return strip;
        };
        PanelState::shared().setFxOpen({});
        auto client = connectedClient();
        MixerPanelView panel(*client);
        panel.resize(900, 560);
        panel.setOrderMode("custom");
        panel.show();
        panel.refreshNow();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* scroll = find<QScrollArea>(panel, "panel-body");
        ASSERT_NE(scroll, nullptr);
        const char* ids[] = {"row-com.example.music", "row-com.example.browser", "row-com.example.call"};
        const auto heights = [&] {
            std::vector<int> out;
            for (const char* id : ids) {
                auto* row = find(panel, id);
                out.push_back(row ? row->height() : -1);
            }
            return out;
        };
        const std::vector<int> regular = heights();
        for (int h : regular) {
            EXPECT_GT(h, 40);
        }
        const int rangeClosed = scroll->verticalScrollBar()->maximum();

        PanelState::shared().setFxOpen({"com.example.browser"});
        panel.refreshNow();
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        auto* strip = find(panel, "strip");
        ASSERT_NE(strip, nullptr);
        EXPECT_GE(strip->height(), std::max(strip->sizeHint().height(), 60));
        const std::vector<int> open = heights();
        EXPECT_EQ(open[0], regular[0]);
        EXPECT_GE(open[1], regular[1] + strip->height());
        EXPECT_EQ(open[2], regular[2]);
        // Each row's icon tile is shown whole.
        for (const char* id : ids) {
            auto* identity = find(panel, id)->findChild<QWidget*>("identity");
            ASSERT_NE(identity, nullptr) << id;
            EXPECT_GE(identity->height(), 32) << id;
        }
        // The list scrolls over the whole of what it holds.
        auto* content = scroll->widget();
        EXPECT_GE(content->height(), content->sizeHint().height());
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), rangeClosed);
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), content->height() - scroll->viewport()->height());
    }
    PanelState::shared().setFxOpen({});
    effectsStripFactory() = savedFactory;
}

} // namespace

namespace {

// The update strip the application plugs in sits across the panel's whole
// width, between the header's divider and the removal notice.
TEST_F(MixerPanelViewTest, TheUpdateStripSitsAcrossThePanelUnderTheHeader)
{
    auto& actions = MixerPanelActions::shared();
    const auto saved = actions.updateBar;
    actions.updateBar = [](QWidget* parent) -> QWidget* {
        auto* strip = new QWidget(parent);
        strip->setObjectName("update-strip");
        strip->setFixedHeight(28);
        return strip;
    };
    auto client = connectedClient();
    {
        MixerPanelView panel(*client);
        panel.resize(660, 650);
        panel.show();
        panel.refreshNow();
        QApplication::processEvents();
        client->setAppVisible("com.example.call", "Video Call", false);
        ASSERT_TRUE(spinUntil([&] { return client->removedApp().has_value(); }));
        panel.refreshNow();
        QApplication::processEvents();
        auto* strip = find(panel, "update-strip");
        auto* header = find(panel, "header");
        auto* notice = find(panel, "removal-notice");
        ASSERT_NE(strip, nullptr);
        ASSERT_NE(header, nullptr);
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(strip->width(), panel.width());
        const int headerBottom = header->mapTo(&panel, QPoint(0, header->height())).y();
        const int stripTop = strip->mapTo(&panel, QPoint(0, 0)).y();
        const int stripBottom = strip->mapTo(&panel, QPoint(0, strip->height())).y();
        EXPECT_GE(stripTop, headerBottom);
        EXPECT_LE(stripTop, headerBottom + 2); // only the divider between them
        EXPECT_LE(stripBottom, notice->mapTo(&panel, QPoint(0, 0)).y());
    }
    actions.updateBar = saved;
}

} // namespace

// A keyboard user walks the whole panel with Tab, in both palettes: header,
// output card, playing chips, the list's controls row by row, the footer.
// Every stop shows, shows its focus ring, and comes in reading order; every
// control of every row is among them.
TEST_F(MixerPanelViewTest, TabWalksEveryControlInReadingOrderAndEachShowsItsFocus)
{
    service_->status.soloAppIDs = std::vector<std::string>{"com.example.music"};
    const char* rowControls[] = {"favorite", "drag-handle", "mute", "fader", "boost", "redirect", "solo", "bypass",
                                 "fx", "remove"};
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        Tokens::light = light;
        auto client = connectedClient();
        MixerPanelView panel(*client);
        panel.resize(900, 860);
        panel.setOrderMode("custom");
        panel.refreshNow();
        const std::vector<TabStop> stops = walkTabChain(panel);
        expectKeyboardReachable(panel, stops);
        for (const auto& a : service_->status.apps) {
            QWidget* row = find(panel, QString::fromStdString("app-row-" + a.id));
            ASSERT_NE(row, nullptr) << a.id;
            for (const char* name : rowControls) {
                auto* control = row->findChild<QWidget*>(name);
                if (!control || !control->isVisible()) continue;
                const bool reached = std::any_of(stops.begin(), stops.end(), [&](const TabStop& s) {
                    return s.widget == control || (s.widget && control->isAncestorOf(s.widget));
                });
                EXPECT_TRUE(reached) << a.id << " " << name;
            }
        }
        if (HasFailure()) {
            for (std::size_t i = 0; i < stops.size(); ++i)
                ADD_FAILURE() << i << ": " << stops[i].name << " (" << stops[i].place.x() << "," << stops[i].place.y()
                              << ") visible " << stops[i].visible << " ringed " << stops[i].ringed;
            break;
        }
    }
    Tokens::light = false;
}

namespace {

// A change the service's status carries, with what it should show.
struct Arrival {
    const char* what;
    std::function<void(TolvanStatus&)> change;
    // An object the panel shows once it arrived (or shows no more).
    const char* shown;
    bool present;
};

} // namespace

// Nothing that appears or goes away by itself moves what the pointer is
// over: with the pointer on a row's Solo button, a new stream's row, a
// sound onset's card and strip, and a Solo banner come and go above it,
// and the button stays where it was on the screen, still what the pointer
// is over. The room the list held for it is given back once the pointer
// leaves.
TEST_F(MixerPanelViewTest, WhatAppearsByItselfNeverMovesTheControlUnderThePointer)
{
    // Windows earlier tests left open would lie over the panel's place.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.setGeometry(100, 100, 900, 700);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    QApplication::processEvents();
    // A press an earlier test left unreleased would read as a button the
    // user still holds down, for whom the list keeps its held room.
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (QApplication::mouseButtons() & button) QTest::mouseRelease(&panel, button, {}, QPoint(1, 1));
    ASSERT_EQ(QApplication::mouseButtons(), Qt::NoButton);
    auto* row = find(panel, "app-row-com.example.call");
    ASSERT_NE(row, nullptr);
    QPointer<QWidget> control = row->findChild<QWidget*>("solo");
    ASSERT_NE(control, nullptr);
    const QPoint point = control->mapToGlobal(control->rect().center());
    QCursor::setPos(point);
    QTest::mouseMove(control, control->rect().center());
    QApplication::processEvents();
    ASSERT_EQ(QApplication::widgetAt(point), control);

    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    AudioOnset heard;
    heard.id = "com.example.music";
    heard.startedAt = now - 1;
    AudioOnset alert;
    alert.id = "alert";
    alert.kind = AudioOnset::Kind::alert;
    alert.startedAt = now - 1;
    const Arrival arrivals[] = {
        {"a new stream", [](TolvanStatus& s) { s.apps.insert(s.apps.begin(), app("com.example.radio", "Radio", true, 0)); },
         "app-row-com.example.radio", true},
        {"a sound onset", [&](TolvanStatus& s) { s.recentOnsets = std::vector<AudioOnset>{heard, alert}; }, "just-now", true},
        {"a Solo banner", [](TolvanStatus& s) { s.soloAppIDs = std::vector<std::string>{"com.example.call"}; },
         "solo-bar", true},
        {"the onset going", [](TolvanStatus& s) { s.recentOnsets.reset(); }, "just-now", false},
        {"the Solo ending", [](TolvanStatus& s) { s.soloAppIDs = std::vector<std::string>{}; }, "solo-bar", false},
        {"the stream going", [](TolvanStatus& s) { s.apps.erase(s.apps.begin()); }, "app-row-com.example.radio", false},
    };
    int version = 0;
    for (const auto& arrival : arrivals) {
        {
            std::lock_guard lock(service_->mutex);
            arrival.change(service_->status);
            service_->status.engagedCount = ++version;
        }
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return client->status().engagedCount == version; })) << arrival.what;
        panel.refreshNow();
        QApplication::processEvents();
        EXPECT_EQ(find(panel, arrival.shown) != nullptr, arrival.present) << arrival.what;
        ASSERT_TRUE(control) << arrival.what << ": the control under the pointer was made anew";
        EXPECT_EQ(control->mapToGlobal(control->rect().center()), point) << arrival.what;
        EXPECT_EQ(QApplication::widgetAt(point), control) << arrival.what;
    }

    // Away from the list, it gives back the room it held.
    const QPoint away = panel.mapToGlobal(QPoint(panel.width() / 2, 10));
    QCursor::setPos(away);
    QTest::mouseMove(&panel, QPoint(panel.width() / 2, 10));
    panel.refreshNow();
    QApplication::processEvents();
    const QMargins margins = find(panel, "panel-body-content")->layout()->contentsMargins();
    EXPECT_EQ(margins.top(), 10);
    EXPECT_EQ(margins.bottom(), 10);
}

// A choice from a menu changes the list as the user asked, where it falls:
// "10-Band EQ" chosen from a strip's add menu puts the effect in the strip
// and the list does not scroll to undo it (what lies above stays where it
// was, the pointer resting where the menu's entry was). What appears by
// itself after the pointer moved again is kept from moving it, as before.
TEST_F(MixerPanelViewTest, AnEffectChosenFromTheAddMenuDoesNotScrollTheList)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
    const auto savedFactory = effectsStripFactory();
    effectsStripFactory() = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) -> QWidget* {
        return new EffectsStripView(client, app.id, app.displayName);
    };
    PanelState::shared().setFxOpen({"com.example.browser"});
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.setGeometry(100, 100, 900, 700);
    panel.setOrderMode("custom");
    panel.show();
    panel.refreshNow();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
        if (QApplication::mouseButtons() & button) QTest::mouseRelease(&panel, button, {}, QPoint(1, 1));
    auto* row = find(panel, "app-row-com.example.browser");
    ASSERT_NE(row, nullptr);
    auto* add = row->findChild<QPushButton*>("strip-add");
    ASSERT_NE(add, nullptr);
    const QPoint onAdd = add->mapToGlobal(add->rect().center());
    QCursor::setPos(onAdd);
    QTest::mouseMove(add, add->rect().center());
    QApplication::processEvents();
    auto* scroll = find<QScrollArea>(panel, "panel-body");
    ASSERT_NE(scroll, nullptr);
    const int rowTop = row->mapToGlobal(QPoint(0, 0)).y();
    const int scrolled = scroll->verticalScrollBar()->value();

    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() != nullptr; }, 2));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QAction* eq = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == "10-Band EQ") eq = action;
    ASSERT_NE(eq, nullptr);
    const QPoint onEntry = menu->actionGeometry(eq).center();
    QCursor::setPos(menu->mapToGlobal(onEntry));
    QTest::mouseMove(menu, onEntry);
    // Repaints while the menu is open.
    for (int i = 0; i < 3; ++i) {
        panel.update();
        QApplication::processEvents();
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, onEntry);
    ASSERT_TRUE(spinUntil([&] {
        panel.refreshNow();
        const auto slots = client->appConfig("com.example.browser").chain.slots;
        return slots.size() == 1 && find(panel, QString::fromStdString("slot-" + slots[0].id)) != nullptr;
    }));
    for (int i = 0; i < 5; ++i) {
        panel.update();
        QApplication::processEvents();
    }
    EXPECT_EQ(scroll->verticalScrollBar()->value(), scrolled) << "the list scrolled";
    row = find(panel, "app-row-com.example.browser");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->mapToGlobal(QPoint(0, 0)).y(), rowTop);
    PanelState::shared().setFxOpen({});
    effectsStripFactory() = savedFactory;
}

// Runs `onHide` when the widget it watches is hidden, there and then.
class OnHide : public QObject {
public:
    explicit OnHide(std::function<void()> onHide) : onHide_(std::move(onHide)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) onHide_();
        return false;
    }

private:
    std::function<void()> onHide_;
};

// A row laid out anew (its application just came under control, as an effect
// chosen from its strip's menu does) while one of its controls has the focus
// and its effects strip is open leaves the list where it was: the new row
// shows as the old one goes, so a layout pass at that moment (the pointer
// leaving the list lays it out) finds the list as long as before, and the
// focus goes to the control's namesake without passing through the list's
// other controls, which would scroll it there.
TEST_F(MixerPanelViewTest, ARowLaidOutAnewLeavesTheListWhereItWas)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
    // The strip itself is kept, and moves into the new row.
    const auto savedFactory = effectsStripFactory();
    effectsStripFactory() = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) -> QWidget* {
        return effectsStripFor(client, app.id, app.displayName);
    };
    PanelState::shared().setFxOpen({"com.example.call"});
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.setGeometry(100, 100, 900, 420);
    panel.setOrderMode("custom");
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(spinUntil([&] { return panel.isActiveWindow(); }, 2));
    panel.refreshNow();
    QCursor::setPos(10, 10);
    auto* scroll = find<QScrollArea>(panel, "panel-body");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "the list is taller than the panel";
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const int scrolled = bar->value();

    QPointer<QWidget> row = find(panel, "app-row-com.example.call");
    ASSERT_NE(row, nullptr);
    // The focus where a click on the strip's add menu leaves it.
    auto* add = row->findChild<QPushButton*>("strip-add");
    ASSERT_NE(add, nullptr);
    add->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(add->hasFocus());
    std::vector<int> valuesAsTheOldRowWent;
    OnHide layOut([&] {
        for (int i = 0; i < 10; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        valuesAsTheOldRowWent.push_back(bar->value());
    });
    row->installEventFilter(&layOut);

    {
        std::lock_guard lock(service_->mutex);
        service_->status.apps[2].engaged = true;
        service_->status.apps[2].addedLatencyMS = 21;
    }
    ASSERT_TRUE(spinUntil([&] {
        if (!client->refreshInFlight()) client->refresh();
        panel.refreshNow();
        return find(panel, "app-row-com.example.call") != row;
    }));
    QApplication::processEvents();
    if (row) row->removeEventFilter(&layOut);
    EXPECT_EQ(valuesAsTheOldRowWent, std::vector<int>{scrolled});
    auto* again = find(panel, "app-row-com.example.call");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), again->findChild<QPushButton*>("strip-add"));
    EXPECT_EQ(bar->value(), scrolled) << "the list scrolled";
    PanelState::shared().setFxOpen({});
    effectsStripFactory() = savedFactory;
}

// A control with the focus that goes away passes the focus along the
// window's chain, wherever that leads; the list is not scrolled there (only
// Tab scrolls it to the control it reaches).
TEST_F(MixerPanelViewTest, TheFocusPassedOnFromAControlThatWentDoesNotScrollTheList)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->hide();
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.setGeometry(100, 100, 900, 420);
    panel.setOrderMode("custom");
    panel.show();
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(spinUntil([&] { return panel.isActiveWindow(); }, 2));
    panel.refreshNow();
    auto* scroll = find<QScrollArea>(panel, "panel-body");
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "the list is taller than the panel";
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const int scrolled = bar->value();

    auto* last = find(panel, "app-row-com.example.call");
    ASSERT_NE(last, nullptr);
    auto* going = last->findChild<MixerFaderView*>("fader");
    auto* top = find<QScrollArea>(panel, "panel-body")->widget()->findChild<MixerFaderView*>();
    ASSERT_NE(going, nullptr);
    ASSERT_NE(top, nullptr);
    ASSERT_LT(top->mapTo(scroll->widget(), QPoint(0, 0)).y(), scrolled) << "the first fader is above what shows";
    // Next in the window's chain: the list's first fader, out of sight above.
    QWidget::setTabOrder(going, top);
    going->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(going->hasFocus());
    going->hide();
    QApplication::processEvents();
    EXPECT_FALSE(going->hasFocus());
    EXPECT_EQ(bar->value(), scrolled) << "the list scrolled to where the focus went";

    // Tab still scrolls the list to the control it reaches.
    QWidget::setTabOrder(top, going);
    going->show();
    going->setFocus(Qt::MouseFocusReason);
    QWidget::setTabOrder(going, top);
    QTest::keyClick(going, Qt::Key_Tab);
    if (QApplication::focusWidget() == top) EXPECT_LT(bar->value(), scrolled) << "Tab scrolled to the control it reached";
}
