// The global listening editor drawn offscreen over a client whose service
// records what it is sent: what it shows from the stored settings, what its
// controls send and when, and how the graph's handles edit the bands.

#include "TolvanAppViews/GlobalListeningView.hpp"
#include "TolvanAppViews/ListeningGraphView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/TokenColors.hpp"

#include "ViewsTestSupport.hpp"

#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/GlobalListeningModel.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QWheelEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using namespace tolvan;
using kelmar::GlobalListeningSettings;

namespace {

struct Recorder {
    std::mutex mutex;
    std::vector<GlobalListeningSettings> sent;

    std::vector<GlobalListeningSettings> snapshot()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
};

void settle(double seconds = 0.15)
{
    spinFor(seconds);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

kelmar::EffectSlot pluginSlot(const std::string& id, const std::string& name, bool bypassed)
{
    return {id, kelmar::EffectKind::audioUnit, "", bypassed, {},
        kelmar::AUComponentKey{0x61756678, 0x64656c79, 0x4b6c6d72, name, "<i>Kelmar</i> Labs"}};
}

class GlobalListeningViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
        Tokens::light = false;
        recorder_ = std::make_shared<Recorder>();
        browser_ = GlobalListeningView::browserFactory();
    }
    void TearDown() override { GlobalListeningView::browserFactory() = browser_; }

    // A client whose configuration file holds `stored`.
    std::unique_ptr<TolvanClient> client(const GlobalListeningSettings& stored)
    {
        TolvanConfigStore store(dir_.path() / "store");
        auto config = TolvanConfig::firstRunDefaults();
        config.globalListening = stored;
        store.save(config);

        // Like the service: what it is sent, it stores.
        return offscreenClient(dir_.path() / "store", [recorder = recorder_, base = dir_.path() / "store"](
                                                          const TolvanRequest& request, double) {
            if (const auto* set = request.get<TolvanRequest::SetGlobalListening>()) {
                std::lock_guard lock(recorder->mutex);
                recorder->sent.push_back(set->value);
                TolvanConfigStore store(base);
                auto config = store.load();
                config.globalListening = set->value;
                store.save(config);
            }
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        });
    }

    // The row's slider and readout.
    static QSlider* slider(QWidget& root, const char* row)
    {
        auto* w = root.findChild<QWidget*>(row);
        return w ? w->findChild<QSlider*>() : nullptr;
    }
    static std::string readout(QWidget& root, const char* row)
    {
        auto* w = root.findChild<QWidget*>(row);
        auto* l = w ? w->findChildren<QLabel*>().value(1) : nullptr;
        return l ? l->text().toStdString() : std::string("<missing>");
    }

    std::vector<GlobalListeningSettings> sentAfterSettling(std::size_t atLeast)
    {
        spinUntil([&] { return recorder_->snapshot().size() >= atLeast; }, 3);
        settle();
        return recorder_->snapshot();
    }

    TempDir dir_;
    std::shared_ptr<Recorder> recorder_;
    GlobalListeningView::BrowserFactory browser_;
};

GlobalListeningSettings shapedOn()
{
    auto s = GlobalListeningSettings::off();
    s.enabled = true;
    s.equalizer.bands[3].gainDB = -5;
    s.balancer = {true, -18.7, 42.9};
    s.audioUnitSlots = {pluginSlot("A", "R&B Delay", false), pluginSlot("B", "Room", true)};
    return s;
}

TEST_F(GlobalListeningViewTest, OpensOnTheStoredSettings)
{
    auto c = client(shapedOn());
    GlobalListeningView view(*c);
    EXPECT_FALSE(find<QAbstractButton>(view, "processing")->isChecked()) << "off until it comes on screen";
    view.show();
    settle();

    EXPECT_TRUE(find<QAbstractButton>(view, "processing")->isChecked());
    EXPECT_TRUE(find<QAbstractButton>(view, "balance-volume")->isChecked());
    EXPECT_EQ(readout(view, "Target"), "-18 dBFS");
    EXPECT_EQ(readout(view, "Balance"), "42%");
    EXPECT_EQ(text(view, "status"), "Shaping eligible apps");
    EXPECT_TRUE(find<QPushButton>(view, "bell-2")->isChecked());
    EXPECT_EQ(text(view, "band-title"), "Bell 2");
    EXPECT_EQ(readout(view, "Gain"), "-5.0 dB");
    EXPECT_EQ(readout(view, "Frequency"), "700 Hz");
    EXPECT_FALSE(find<QPushButton>(view, "add-plugin")->isEnabled()) << "two slots are the most";
    EXPECT_TRUE(recorder_->snapshot().empty());
    EXPECT_EQ(view.size(), QSize(608, 680));
}

TEST_F(GlobalListeningViewTest, PluginRowsShowOutsideNamesAsWrittenAndSendEachChangeOnce)
{
    auto c = client(shapedOn());
    GlobalListeningView view(*c);
    view.show();
    settle();
    const auto rows = find(view, "plugin-slots")->findChildren<QWidget*>("plugin-slot");
    ASSERT_EQ(rows.size(), 2);
    auto* use = rows[0]->findChild<QCheckBox*>("use");
    EXPECT_EQ(use->text(), "Use R&&B Delay") << "no mnemonic eats the ampersand";
    auto* maker = rows[0]->findChild<QLabel*>("maker");
    EXPECT_EQ(maker->textFormat(), Qt::PlainText);
    EXPECT_EQ(maker->text(), "<i>Kelmar</i> Labs");
    EXPECT_EQ(rows[0]->findChild<QPushButton*>("edit")->text(), "Edit");
    EXPECT_EQ(rows[1]->findChild<QPushButton*>("remove")->accessibleName(), "Remove Room");
    EXPECT_FALSE(find(view, "plugins-off-note")->isVisibleTo(&view));

    use->click();
    auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].audioUnitSlots[0].bypassed);
    EXPECT_EQ(text(view, "status"), "Shaping eligible apps") << "the equaliser still shapes";

    find(view, "plugin-slots")->findChildren<QWidget*>("plugin-slot")[1]->findChild<QPushButton*>("remove")->click();
    sent = sentAfterSettling(2);
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].audioUnitSlots.size(), 1u);
    EXPECT_EQ(sent[1].audioUnitSlots[0].id, "A");
    EXPECT_TRUE(find<QPushButton>(view, "add-plugin")->isEnabled());

    find<QAbstractButton>(view, "processing")->click();
    sent = sentAfterSettling(3);
    EXPECT_FALSE(sent.back().enabled);
    EXPECT_TRUE(find(view, "plugins-off-note")->isVisibleTo(&view));
    EXPECT_EQ(text(view, "status"), "Off until you switch it on");
}

TEST_F(GlobalListeningViewTest, ASliderDragSendsOnceAtTheEndAndHoldsAgainstOutsideChanges)
{
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    auto* target = slider(view, "Target");
    ASSERT_NE(target, nullptr);
    target->setSliderDown(true);
    std::vector<std::string> readouts;
    for (const int position : {2000, 4000, 6500}) {
        target->setValue(position);
        readouts.push_back(readout(view, "Target"));
    }
    EXPECT_EQ(readouts, (std::vector<std::string>{"-28 dBFS", "-24 dBFS", "-19 dBFS"}));

    // Another window stores a change while the slider is held.
    auto outside = GlobalListeningSettings::off();
    outside.balancer.strengthPercent = 80;
    c->mutableLocalConfig().globalListening = outside;
    Q_EMIT c->changed();
    EXPECT_EQ(readout(view, "Target"), "-19 dBFS");
    EXPECT_EQ(readout(view, "Balance"), "50%");
    settle();
    EXPECT_TRUE(recorder_->snapshot().empty());

    target->setSliderDown(false);
    const auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].balancer.targetDBFS, -19, 1e-9);
    EXPECT_EQ(sent[0].balancer.strengthPercent, 50) << "the held working copy wins";
}

// Scrolling the popover over its sliders scrolls it: the wheel changes and
// saves nothing.
TEST_F(GlobalListeningViewTest, TheWheelOverASliderChangesNothing)
{
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    for (const char* row : {"Balance", "Target"}) {
        auto* s = slider(view, row);
        ASSERT_NE(s, nullptr) << row;
        const int before = s->value();
        const QPointF centre(s->width() / 2.0, s->height() / 2.0);
        QWheelEvent wheel(centre, s->mapToGlobal(centre), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(s, &wheel);
        EXPECT_FALSE(wheel.isAccepted()) << row;
        EXPECT_EQ(s->value(), before) << row;
    }
    settle();
    EXPECT_TRUE(recorder_->snapshot().empty());
}

TEST_F(GlobalListeningViewTest, BandSelectionShowsTheCardOfThatBand)
{
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    EXPECT_NE(find(view, "Gain"), nullptr);
    find<QPushButton>(view, "bell-2")->click();
    EXPECT_TRUE(find<QPushButton>(view, "bell-2")->isChecked()) << "the selected band stays selected";

    find<QPushButton>(view, "high-pass")->click();
    settle();
    EXPECT_EQ(text(view, "band-title"), "High-pass filter");
    EXPECT_EQ(find(view, "Gain"), nullptr);
    ASSERT_NE(find(view, "Width / Q"), nullptr);
    EXPECT_EQ(readout(view, "Frequency"), "35 Hz");
    EXPECT_TRUE(find<QPushButton>(view, "high-pass")->isChecked());
    EXPECT_FALSE(find<QPushButton>(view, "bell-2")->isChecked());
    EXPECT_EQ(find<QPushButton>(view, "high-pass")->toolTip(), "Select High-pass filter");
    EXPECT_TRUE(recorder_->snapshot().empty()) << "selecting sends nothing";

    auto* enable = find<QCheckBox>(view, "band-enabled");
    EXPECT_EQ(enable->text(), "Enable High-pass filter");
    enable->click();
    const auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].equalizer.bands[0].enabled);

    find<QPushButton>(view, "reset-eq")->click();
    const auto reset = sentAfterSettling(2);
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_EQ(reset[1].equalizer, kelmar::ListeningEQSettings::flat());
    EXPECT_EQ(text(view, "band-title"), "High-pass filter") << "the selection stays";
}

TEST_F(GlobalListeningViewTest, DraggingAGraphHandleMovesTheSelectionAndCommitsOnRelease)
{
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    auto* graph = find<ListeningGraphView>(view, "graph");
    ASSERT_NE(graph, nullptr);
    QWidget* handle = graph->handle(5); // bell-4
    ASSERT_NE(handle, nullptr);
    const QPoint centre = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, centre);
    settle(0.05);
    EXPECT_EQ(text(view, "band-title"), "Bell 4") << "a press alone selects";
    EXPECT_TRUE(view.model().editing());

    // Up by a quarter of the plot's height: +6 dB (a pixel is 0.12 dB).
    const QPoint up = centre - QPoint(0, int(graph->plotRect().height() / 4));
    QMouseEvent move(QEvent::MouseMove, up, handle->mapToGlobal(up), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(handle, &move);
    settle(0.05);
    EXPECT_NEAR(view.model().draft().equalizer.bands[5].gainDB, 6, 0.3);
    EXPECT_TRUE(recorder_->snapshot().empty());

    QTest::mouseRelease(handle, Qt::LeftButton, {}, up);
    const auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].equalizer.bands[5].gainDB, 6, 0.3);
    EXPECT_NEAR(sent[0].equalizer.bands[5].frequencyHz, 5000, 150);
    EXPECT_FALSE(view.model().editing());
    EXPECT_EQ(handle->accessibleName(), "bell-4 EQ point");
}

TEST_F(GlobalListeningViewTest, ArrowKeysOnAHandleMoveItsFrequencyAndCommit)
{
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    QWidget* handle = find<ListeningGraphView>(view, "graph")->handle(3);
    QTest::keyClick(handle, Qt::Key_Right);
    auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].equalizer.bands[3].frequencyHz, 770, 1e-9);
    EXPECT_EQ(readout(view, "Frequency"), "770 Hz");
    EXPECT_EQ(handle->accessibleDescription(), "770 hertz, 0 decibels");
}

TEST_F(GlobalListeningViewTest, PickingFromTheBrowserAddsASlotAndClosesThePopover)
{
    std::function<void(const kelmar::AUComponentKey&)> pick;
    GlobalListeningView::browserFactory() = [&](QWidget* parent, TolvanClient&, auto onPick) {
        pick = onPick;
        return new QLabel("browser", parent);
    };
    auto c = client(GlobalListeningSettings::off());
    GlobalListeningView view(*c);
    view.show();
    settle();
    find<QPushButton>(view, "add-plugin")->click();
    settle(0.05);
    ASSERT_NE(view.browserPopover(), nullptr);
    EXPECT_TRUE(view.model().showAUBrowser());
    ASSERT_TRUE(pick);

    pick({0x61756678, 1, 2, "Echo", "Maker"});
    settle();
    EXPECT_EQ(view.browserPopover(), nullptr);
    EXPECT_FALSE(view.model().showAUBrowser());
    const auto sent = sentAfterSettling(1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].audioUnitSlots.size(), 1u);
    EXPECT_EQ(sent[0].audioUnitSlots[0].auComponent->name, "Echo");
    EXPECT_EQ(QString::fromStdString(sent[0].audioUnitSlots[0].id).toUpper().toStdString(), sent[0].audioUnitSlots[0].id);
    EXPECT_EQ(sent[0].audioUnitSlots[0].id.size(), 36u);
    EXPECT_EQ(find(view, "plugin-slots")->findChildren<QWidget*>("plugin-slot").size(), 1);
}

TEST_F(GlobalListeningViewTest, TheSelectedBandTakesTheSignalColourOnlyWhileItChangesAudio)
{
    auto stored = GlobalListeningSettings::off();
    stored.equalizer.bands[3].gainDB = 4;
    auto c = client(stored);
    GlobalListeningView view(*c);
    view.show();
    settle();
    auto* selected = find<QPushButton>(view, "bell-2");
    const auto fill = [&] { return selected->grab().toImage().pixelColor(4, selected->height() / 2); };
    EXPECT_EQ(fill().rgb(), qColor(Tokens::dim()).rgb());
    find<QAbstractButton>(view, "processing")->click();
    settle();
    EXPECT_EQ(fill().rgb(), qColor(Tokens::signal()).rgb());
}

TEST_F(GlobalListeningViewTest, ThePanelsFooterOpensItOnScreenWithoutOutliningItsText)
{
    auto c = client(shapedOn());
    AppShared::client = c.get(); // the popover's view talks to the application's client
    MixerPanelView panel(*c);
    panel.resize(660, 520);
    panel.move(40, 60);
    panel.show();
    settle();
    auto* pill = panel.findChild<QPushButton*>("global-eq");
    ASSERT_NE(pill, nullptr);
    pill->click();
    settle();
    QWidget* popover = nullptr;
    for (auto* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::Popup) == Qt::Popup) popover = w;
    ASSERT_NE(popover, nullptr);
    auto* view = popover->findChild<GlobalListeningView*>("global-listening");
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(find<QAbstractButton>(*view, "processing")->isChecked()) << "opened on the stored settings";
    EXPECT_TRUE(pill->screen()->availableGeometry().contains(popover->frameGeometry()));

    // The popover's own outline stays on the popover: no label or frame
    // inside it is outlined.
    const QImage image = popover->grab().toImage();
    const auto at = [&](QWidget* w, QPoint p) { return image.pixelColor(w->mapTo(popover, p) * image.devicePixelRatio()).rgb(); };
    auto* title = view->findChild<QLabel*>("title");
    EXPECT_EQ(at(title, {0, 0}), qColor(Tokens::bg()).rgb());
    auto* card = view->findChild<QWidget*>("band-card");
    EXPECT_EQ(at(card, {card->width() / 2, 0}), at(card, {card->width() / 2, 4}));
    popover->close();
    settle();
    AppShared::client = nullptr;
}

} // namespace
