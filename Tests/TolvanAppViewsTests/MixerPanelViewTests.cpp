// The mixer panel drawn offscreen over a client whose service answers with
// a scripted status: what it shows of the service and of the applications,
// and what its controls send.

#include "MixerPanelViewFixture.hpp"

#include "TolvanAppViews/MixerFaderView.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QWheelEvent>

#include <fmt/format.h>

#include <atomic>

using namespace tolvan;
using namespace tolvan::test;

namespace {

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

// A restart as the panel shows it, in both palettes: while the lock names
// the next run and nothing answers, the banner says the apps stay as set,
// readable on its wash, with no Repair to offer; once the next run answers
// before its workers have taken the apps over, the header says it restarts,
// not "all direct".
TEST_F(MixerPanelViewTest, WhileTheServiceRestartsTheBannerAndHeaderSayTheAppsAreHeldInBothPalettes)
{
    service_->status.apps[0].engaged = true;
    service_->status.apps[0].muted = true;
    service_->status.apps[1].engaged = true;
    const auto colour = [](const QColor& c) { return Color{c.redF(), c.greenF(), c.blueF(), 1}; };
    for (const bool light : {false, true}) {
        SCOPED_TRACE(light ? "light" : "dark");
        Tokens::light = light;
        TolvanStatus held;
        {
            std::lock_guard lock(service_->mutex);
            service_->online = true;
            held = service_->status;
            service_->namedRun = ServiceRun::NamedRun{100, "/usr/libexec/tolvan/TolvanService", 60};
        }
        auto client = connectedClient();
        MixerPanelView panel(*client);
        panel.resize(660, 650);
        panel.refreshNow();
        EXPECT_EQ(text(panel, "status-text"), "2 active");

        {
            std::lock_guard lock(service_->mutex);
            service_->online = false;
            service_->namedRun = ServiceRun::NamedRun{200, "/usr/libexec/tolvan/TolvanService", 0.1};
        }
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return !client->connected(); }));
        panel.refreshNow();
        auto* banner = find(panel, "offline-banner");
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(text(panel, "offline-title"), BannerTexts::restartingTitle);
        EXPECT_EQ(text(panel, "offline-body"), BannerTexts::restartingBody);
        EXPECT_EQ(banner->accessibleName().toStdString(),
                  std::string(BannerTexts::restartingTitle) + ". " + BannerTexts::restartingBody);
        EXPECT_EQ(find(panel, "repair"), nullptr) << "a next run is on its way";
        EXPECT_EQ(text(panel, "status-text"), "restarting");
        // The body's text stands out from the banner's wash as body text must.
        const QImage image = panel.grab().toImage();
        const double scale = image.width() / double(panel.width());
        auto* body = find(panel, "offline-body");
        const QRect box(body->mapTo(&panel, QPoint(0, 0)) * scale, body->size() * scale);
        const QColor wash = image.pixelColor(banner->mapTo(&panel, QPoint(2, 2)) * scale);
        double best = 1;
        for (int y = box.top(); y <= box.bottom() && y < image.height(); ++y)
            for (int x = box.left(); x <= box.right() && x < image.width(); ++x)
                best = std::max(best, Tokens::contrast(colour(image.pixelColor(x, y)), colour(wash)));
        EXPECT_GE(best, 4.5);

        // The next run answers, controlling none yet.
        {
            std::lock_guard lock(service_->mutex);
            service_->online = true;
            for (auto& app : service_->status.apps) app.engaged = false;
            service_->status.anyEngaged = false;
            service_->status.engagedCount = 0;
        }
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return client->connected(); }));
        panel.refreshNow();
        EXPECT_EQ(find(panel, "offline-banner"), nullptr);
        EXPECT_EQ(text(panel, "status-text"), "restarting");

        // Its workers play them: the header says what its status says.
        {
            std::lock_guard lock(service_->mutex);
            service_->status = held;
        }
        client->refresh();
        ASSERT_TRUE(spinUntil([&] { return client->status().anyEngaged; }));
        panel.refreshNow();
        EXPECT_EQ(text(panel, "status-text"), "2 active");
    }
    Tokens::light = false;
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

// After an upgrade the service runs its old version until it restarts, and
// its status says so: the panel says it too, and its Restart Service runs
// the restart off the interface thread once, saying what it did; once the
// service runs the new version the notice goes. A copy that cannot restart
// the service says where to do it instead.
TEST_F(MixerPanelViewTest, ARestartDueAfterAnUpdateIsShownWithTheWayToRestart)
{
    service_->status.restartDue = true;
    auto& actions = MixerPanelActions::shared();
    struct Restore {
        MixerPanelActions& actions;
        decltype(MixerPanelActions::repairService) savedRepair = actions.repairService;
        decltype(MixerPanelActions::restartsService) savedRestarts = actions.restartsService;
        ~Restore()
        {
            actions.repairService = savedRepair;
            actions.restartsService = savedRestarts;
        }
    } restore{actions};
    std::atomic<int> restarts{0};
    std::atomic<bool> ranOnInterfaceThread{false};
    auto* interfaceThread = QThread::currentThread();
    actions.repairService = [&] {
        ranOnInterfaceThread = QThread::currentThread() == interfaceThread;
        ++restarts;
        std::lock_guard lock(service_->mutex);
        service_->status.restartDue = false;
        return RepairOutcome::started;
    };
    bool restartable = false;
    actions.restartsService = [&] { return restartable; };
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.refreshNow();

    auto* banner = find(panel, "restart-due-banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(text(panel, "restart-due-title"), "Tolvan was updated");
    EXPECT_EQ(text(panel, "restart-due-body"), BannerTexts::restartDueElsewhereBody);
    EXPECT_EQ(find(panel, "restart-service"), nullptr) << "this copy cannot restart the service";

    restartable = true;
    panel.refreshNow();
    EXPECT_EQ(text(panel, "restart-due-body"), BannerTexts::restartDueBody);
    EXPECT_EQ(find(panel, "restart-due-banner")->accessibleName().toStdString(),
        std::string(BannerTexts::restartDueTitle) + ". " + BannerTexts::restartDueBody);
    auto* restart = find<QPushButton>(panel, "restart-service");
    ASSERT_NE(restart, nullptr);
    EXPECT_EQ(restart->text().toStdString(), "Restart Service");
    restart->click();
    panel.refreshNow();
    ASSERT_NE(find<QPushButton>(panel, "restart-service"), nullptr);
    EXPECT_FALSE(find<QPushButton>(panel, "restart-service")->isEnabled()) << "a second click must not restart again";
    ASSERT_TRUE(spinUntil([&] {
        panel.refreshNow();
        return find(panel, "restart-due-banner") == nullptr && find(panel, "repair-report") != nullptr;
    }));
    EXPECT_EQ(restarts.load(), 1);
    EXPECT_FALSE(ranOnInterfaceThread.load());
    EXPECT_EQ(text(panel, "repair-report"), "Restarted the audio service.");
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
    ASSERT_TRUE(refreshedUntil(*client, [&] { return client->confirmedStatus().apps[0].level > 0.5f; }));
    panel.refreshNow();
    EXPECT_EQ(find(panel, "row-com.example.music"), before);

    // A boost set elsewhere shows at the next status, but never under a drag.
    service_->status.apps[0].boost = 2;
    PanelState::shared().setFaderDragging(true);
    ASSERT_TRUE(refreshedUntil(*client, [&] { return client->status().apps[0].boost > 1.5; }));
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

    for (int age = 6; age <= 8; ++age) {
        service_->status.apps[2].secondsSinceAudio = age;
        ASSERT_TRUE(refreshedUntil(*client, [&] { return client->status().apps[2].secondsSinceAudio == double(age); }));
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
    ASSERT_TRUE(refreshedUntil(*client, [&] { return client->status().apps[0].displayRank == 9; }));
    panel.refreshNow();
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(find(panel, ids[i]), rows[i]) << ids[i];
    auto* list = find(panel, "rows");
    ASSERT_NE(list, nullptr);
    EXPECT_GT(rows[0]->mapTo(list, QPoint(0, 0)).y(), rows[2]->mapTo(list, QPoint(0, 0)).y());
}

} // namespace
