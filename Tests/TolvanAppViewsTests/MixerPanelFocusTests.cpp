// The mixer panel on the screen: the keyboard's focus and its ring, and the
// list holding still under the pointer and the focus while rows come, go and
// are laid out anew.

#include "MixerPanelViewFixture.hpp"

#include "TolvanAppViews/EffectsStripView.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/WindowKit.hpp"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tolvan;
using namespace tolvan::test;

namespace {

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

// A change the service's status carries, with what it should show.
struct Arrival {
    const char* what;
    std::function<void(TolvanStatus&)> change;
    // An object the panel shows once it arrived (or shows no more).
    const char* shown;
    bool present;
};

// Nothing that appears or goes away by itself moves what the pointer is
// over: with the pointer on a row's Solo button, a new stream's row, a
// sound onset's card and strip, and a Solo banner come and go above it,
// and the button stays where it was on the screen, still what the pointer
// is over. The room the list held for it is given back once the pointer
// leaves.
TEST_F(MixerPanelViewTest, WhatAppearsByItselfNeverMovesTheControlUnderThePointer)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    showOnScreen(panel, 700);
    panel.refreshNow();
    QApplication::processEvents();
    releaseHeldButtons(panel);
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
    effectsStripFactory() = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) -> QWidget* {
        return new EffectsStripView(client, app.id, app.displayName);
    };
    PanelState::shared().setFxOpen({"com.example.browser"});
    auto client = connectedClient();
    MixerPanelView panel(*client);
    showOnScreen(panel, 700);
    panel.refreshNow();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    releaseHeldButtons(panel);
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
    // The strip itself is kept, and moves into the new row.
    effectsStripFactory() = [](const AppLiveStatus& app, TolvanClient& client, QWidget*) -> QWidget* {
        return effectsStripFor(client, app.id, app.displayName);
    };
    PanelState::shared().setFxOpen({"com.example.call"});
    auto client = connectedClient();
    MixerPanelView panel(*client);
    showOnScreen(panel, 420);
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
    ASSERT_TRUE(refreshedUntil(*client, [&] {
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
}

// A control with the focus that goes away passes the focus along the
// window's chain, wherever that leads; the list is not scrolled there (only
// Tab scrolls it to the control it reaches).
TEST_F(MixerPanelViewTest, TheFocusPassedOnFromAControlThatWentDoesNotScrollTheList)
{
    auto client = connectedClient();
    MixerPanelView panel(*client);
    showOnScreen(panel, 420);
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
    if (QApplication::focusWidget() == top) {
        EXPECT_LT(bar->value(), scrolled) << "Tab scrolled to the control it reached";
    }
}

} // namespace
