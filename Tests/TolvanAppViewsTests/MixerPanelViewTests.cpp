// The mixer panel drawn offscreen over a client whose service answers with
// a scripted status: what it shows, what its controls send, its geometry,
// and a few pixels.

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "ViewsTestSupport.hpp"

#include "TestSupport/LiveApps.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QRegularExpression>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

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
    EXPECT_EQ(find(panel, "card-count"), nullptr) << "an empty list has no count";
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
        return true;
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
    }
    {
        // The panel goes away while the repair still runs; finishing it must not touch the panel.
        auto panel = std::make_unique<MixerPanelView>(*client);
        panel->refreshNow();
        find<QPushButton>(*panel, "repair")->click();
        panel.reset();
        EXPECT_TRUE(spinUntil([&] { return repairs.load() == 2; }));
        spinUntil([] { return false; }, 600);
    }
}

TEST_F(MixerPanelViewTest, ListsTheAppsInOrderWithPlainNamesAndCounts)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    layOutInCustomOrder(panel);
    EXPECT_EQ(find(panel, "offline-banner"), nullptr);
    EXPECT_EQ(text(panel, "status-text"), "2 active");
    EXPECT_EQ(text(panel, "card-count"), "3");
    EXPECT_EQ(text(panel, "output-readout"), "75%");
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

TEST_F(MixerPanelViewTest, SceneMenuShowsAnAmpersandAndTheGripOnlyWithResizeActions)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    panel.resize(660, 650);
    panel.show();
    panel.refreshNow();
    EXPECT_EQ(find(panel, "resize-grip"), nullptr);
    panel.setResizeActions(ResizeGripTracker::Actions{});
    panel.refreshNow();
    EXPECT_NE(find(panel, "resize-grip"), nullptr);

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

// An effects strip opening in a short panel makes the list scroll; the rows
// under and above it keep their height rather than being squeezed.
TEST_F(MixerPanelViewTest, AnOpenEffectsStripScrollsTheListAndEveryRowKeepsItsHeight)
{
    const auto savedFactory = effectsStripFactory();
    effectsStripFactory() = [](const AppLiveStatus&, TolvanClient&, QWidget* parent) {
        auto* strip = new QWidget(parent);
        strip->setObjectName("strip");
        strip->setFixedHeight(260);
        return strip;
    };
    PanelState::shared().setFxOpen({});
    auto client = connectedClient();
    {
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
        EXPECT_EQ(strip->height(), 260);
        const std::vector<int> open = heights();
        EXPECT_EQ(open[0], regular[0]);
        EXPECT_GE(open[1], regular[1] + 260);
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
// width, just above the footer.
TEST_F(MixerPanelViewTest, TheUpdateStripSitsAcrossThePanelAboveTheFooter)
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
        auto* strip = find(panel, "update-strip");
        auto* footer = find(panel, "footer");
        ASSERT_NE(strip, nullptr);
        ASSERT_NE(footer, nullptr);
        EXPECT_EQ(strip->width(), panel.width());
        const QPoint stripBottom = strip->mapTo(&panel, QPoint(0, strip->height()));
        const QPoint footerTop = footer->mapTo(&panel, QPoint(0, 0));
        EXPECT_LE(stripBottom.y(), footerTop.y());
        EXPECT_GE(stripBottom.y(), footerTop.y() - 2); // only the divider between them
    }
    actions.updateBar = saved;
}

} // namespace
