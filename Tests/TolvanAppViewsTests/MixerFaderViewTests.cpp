#include "TolvanAppViews/MixerFaderView.hpp"

#include "TolvanAppModel/PanelState.hpp"

#include <QAccessible>
#include <QTest>

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

using namespace tolvan;

namespace {

using Reports = std::vector<std::pair<double, bool>>;

// A 200-point fader (track 185) that records every report.
struct Fader {
    MixerFaderView view;
    Reports reports;

    explicit Fader(double value = 0.5, bool audioTaper = true)
    {
        view.resize(200, 28);
        configure(value, false, audioTaper);
        view.show();
    }
    void configure(double value, bool disabled = false, bool audioTaper = true)
    {
        view.configure(value, disabled, Qt::green, audioTaper,
                       [this](double v, bool final) { reports.emplace_back(v, final); });
    }
    int finals() const
    {
        int n = 0;
        for (const auto& r : reports) n += r.second;
        return n;
    }
    void press(double x, Qt::KeyboardModifiers mods = {})
    {
        QTest::mousePress(&view, Qt::LeftButton, mods, QPoint(int(x), 14));
    }
    void move(double x, Qt::KeyboardModifiers mods = {})
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 14), view.mapToGlobal(QPointF(x, 14)), Qt::NoButton,
                          Qt::LeftButton, mods);
        QApplication::sendEvent(&view, &event);
    }
};

TEST(MixerFaderView, ADragReportsItsStepsThenExactlyOneFinalValue)
{
    Fader f(0.5);
    f.press(111); // 11 from the centre: jumps
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_NEAR(f.reports[0].first, (111 - 7.5) / 185, 1e-9);
    EXPECT_FALSE(f.reports[0].second);
    EXPECT_TRUE(PanelState::shared().faderDragging());
    f.move(129.5);
    EXPECT_NEAR(f.view.value(), (111 - 7.5) / 185 + 0.1, 1e-9);
    // The model's echo during the drag does not pull the thumb back.
    f.configure(0.2);
    EXPECT_NEAR(f.view.value(), (111 - 7.5) / 185 + 0.1, 1e-9);
    QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(129, 14));
    EXPECT_EQ(f.finals(), 1);
    EXPECT_TRUE(f.reports.back().second);
    EXPECT_FALSE(PanelState::shared().faderDragging());
    f.configure(0.2); // after the drag the outside value applies
    EXPECT_DOUBLE_EQ(f.view.value(), 0.2);
}

TEST(MixerFaderView, EveryWayADragEndsGivesOneFinalReport)
{
    struct Case {
        const char* name;
        void (*end)(Fader&);
    };
    const Case cases[] = {
        {"escape", [](Fader& f) { QTest::keyClick(&f.view, Qt::Key_Escape); }},
        {"disabled", [](Fader& f) { f.configure(0.5, true); }},
        {"hidden", [](Fader& f) { f.view.hide(); }},
        {"released twice",
         [](Fader& f) {
             QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(100, 14));
             QTest::mouseRelease(&f.view, Qt::LeftButton, {}, QPoint(100, 14));
         }},
    };
    for (const auto& c : cases) {
        Fader f(0.5);
        f.press(100); // grabs: still reports once
        f.move(140);
        const double reached = f.view.value();
        c.end(f);
        EXPECT_EQ(f.finals(), 1) << c.name;
        EXPECT_DOUBLE_EQ(f.reports.back().first, reached) << c.name;
        EXPECT_FALSE(f.view.dragging()) << c.name;
    }
}

TEST(MixerFaderView, ShiftIsFineAndATickComesEachTimeTheTopIsReached)
{
    Fader f(0.5);
    f.press(300, Qt::ShiftModifier); // a fine press never jumps
    EXPECT_DOUBLE_EQ(f.view.value(), 0.5);
    f.move(318.5, Qt::ShiftModifier);
    EXPECT_NEAR(f.view.value(), 0.51, 1e-9);
    const int ticks = MixerFaderView::hapticTicks();
    f.move(600);
    EXPECT_EQ(MixerFaderView::hapticTicks(), ticks + 1);
    f.move(700); // staying at the top: none
    EXPECT_EQ(MixerFaderView::hapticTicks(), ticks + 1);
    f.move(0);
    f.move(600);
    EXPECT_EQ(MixerFaderView::hapticTicks(), ticks + 2);
}

TEST(MixerFaderView, DoubleClickKeysAndScrolling)
{
    Fader f(0.3);
    const int ticks = MixerFaderView::hapticTicks();
    QTest::mouseDClick(&f.view, Qt::LeftButton, {}, QPoint(50, 14));
    EXPECT_DOUBLE_EQ(f.view.value(), 1.0);
    EXPECT_EQ(f.reports.back(), std::make_pair(1.0, true));
    EXPECT_EQ(MixerFaderView::hapticTicks(), ticks + 1);
    EXPECT_FALSE(f.view.dragging());

    Fader keys(0.995);
    QTest::keyClick(&keys.view, Qt::Key_Up);
    EXPECT_EQ(keys.reports.back(), std::make_pair(1.0, true));
    keys.configure(0.0005);
    QTest::keyClick(&keys.view, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(keys.reports.back(), std::make_pair(0.0, true));
    keys.reports.clear();
    QTest::keyClick(&keys.view, Qt::Key_Escape); // no drag: nothing
    EXPECT_TRUE(keys.reports.empty());
    keys.configure(0.5, true);
    QTest::keyClick(&keys.view, Qt::Key_Up);
    f.press(10);
    EXPECT_TRUE(keys.reports.empty());

    QWheelEvent wheel(QPointF(50, 14), QPointF(50, 14), QPoint(), QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase,
                      false);
    Fader scroll(0.5);
    QApplication::sendEvent(&scroll.view, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_TRUE(scroll.reports.empty());
}

TEST(MixerFaderView, AccessibilityTextsAndPlainDoubleClick)
{
    // A device's fader reads its percentage as the desktop's mixers round it.
    Fader percent(0.567, false);
    EXPECT_EQ(percent.view.valueDescription(), "57 percent");
    Fader db(0.5, true);
    EXPECT_EQ(db.view.valueDescription(), "-12.0 dB");
    // Without audio taper a double-click is a plain press.
    QTest::mouseDClick(&percent.view, Qt::LeftButton, {}, QPoint(150, 14));
    EXPECT_NE(percent.view.value(), 1.0);
    db.configure(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(db.view.value(), 0.0);
}

// A screen reader sees a slider it can read and set: its value and range,
// the level as text, a step, and increase and decrease actions that report
// final values; nothing moves a disabled fader.
TEST(MixerFaderView, AScreenReaderReadsAndSetsTheLevel)
{
    Fader fader(0.5, true);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&fader.view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    EXPECT_EQ(accessible->text(QAccessible::Value), "-12.0 dB");
    auto* value = accessible->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(value->minimumStepSize().toDouble(), 0.01);
    auto* actions = accessible->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::decreaseAction()));

    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_NEAR(fader.view.value(), 0.51, 1e-9);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_NEAR(fader.view.value(), 0.49, 1e-9);
    value->setCurrentValue(0.25);
    EXPECT_DOUBLE_EQ(fader.view.value(), 0.25);
    value->setCurrentValue(QString("loud"));
    EXPECT_DOUBLE_EQ(fader.view.value(), 0.25);
    ASSERT_EQ(fader.reports.size(), 4u);
    EXPECT_EQ(fader.finals(), 4);

    fader.configure(0.25, true);
    EXPECT_TRUE(accessible->state().disabled);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    value->setCurrentValue(0.9);
    EXPECT_DOUBLE_EQ(fader.view.value(), 0.25);
    EXPECT_EQ(fader.reports.size(), 4u);
}

// The fader is reached with Tab as well as by a click.
TEST(MixerFaderView, TakesTheKeyboardFocusByTabWhileEnabled)
{
    Fader fader;
    EXPECT_EQ(fader.view.focusPolicy(), Qt::StrongFocus);
    fader.configure(0.5, true);
    EXPECT_EQ(fader.view.focusPolicy(), Qt::NoFocus);
}

} // namespace
