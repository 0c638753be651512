// The mixer panel on the screen with an application's effects strip opened
// and closed again, from the row's FX button or from the keyboard: the list
// scrolls to show a strip that opens below it, and closing one leaves the
// list as it was before it opened.

#include "MixerPanelViewFixture.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The row at the list's foot, whose strip opens below the panel's edge.
const std::string lastRow = "com.example.call";

enum class Way { fxButton, keyboard };

struct StripWay {
    const char* what;
    Way way;
};


// Notes when the widget it watches is painted: the panel's list settles its
// layout under the pointer before each repaint, so what a paint shows is
// what the list settled on.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) painted = true;
        return false;
    }
    bool painted = false;
};

// Each case shows the panel short (see showShort), with the test's own
// strip, and opens and closes strips its own way.
class MixerPanelStripTest : public MixerPanelViewTest, public ::testing::WithParamInterface<StripWay> {
protected:
    void SetUp() override
    {
        MixerPanelViewTest::SetUp();
        effectsStripFactory() = [](const AppLiveStatus&, TolvanClient&, QWidget* parent) {
            auto* strip = new QWidget(parent);
            strip->setObjectName("strip");
            strip->setFixedHeight(160);
            return strip;
        };
        // The keyboard's command works on the selected row.
        PanelState::shared().setSelectedAppID(lastRow);
        client_ = connectedClient();
        panel_ = std::make_unique<MixerPanelView>(*client_);
        scroll_ = showShort(*panel_);
        ASSERT_NE(scroll_, nullptr);
    }
    void TearDown() override
    {
        panel_.reset();
        client_.reset();
        MixerPanelViewTest::TearDown();
    }

    // The panel on the screen with no strip open, short enough that the
    // last row's strip opens below its edge, and the active window, for its
    // shortcuts; the pointer away from it. Its scrolling body, or none
    // where it did not come up.
    static QScrollArea* showShort(MixerPanelView& panel)
    {
        PanelState::shared().setFxOpen({});
        QCursor::setPos(10, 10); // away from the panel
        showOnScreen(panel, 560);
        QApplication::setActiveWindow(&panel);
        if (!spinUntil([&] { return panel.isActiveWindow(); }, 2)) return nullptr;
        panel.refreshNow();
        QApplication::processEvents();
        releaseHeldButtons(panel);
        return find<QScrollArea>(panel, "panel-body");
    }

    static QAbstractButton* fxButton(MixerPanelView& panel)
    {
        QWidget* row = find(panel, QString::fromStdString("app-row-" + lastRow));
        return row ? row->findChild<QAbstractButton*>("fx") : nullptr;
    }

    // Opens or closes the last row's strip as the user does, one way or the other.
    static void toggleStrip(MixerPanelView& panel, Way way)
    {
        switch (way) {
        case Way::fxButton: {
            QAbstractButton* fx = fxButton(panel);
            ASSERT_NE(fx, nullptr);
            QTest::mouseClick(fx, Qt::LeftButton);
            return;
        }
        case Way::keyboard: QTest::keyClick(&panel, Qt::Key_E, Qt::ControlModifier); return;
        }
    }

    // Rests the pointer on `w`'s centre, as a hand moving there does.
    static void pointAt(QWidget* w)
    {
        QCursor::setPos(w->mapToGlobal(w->rect().center()));
        QTest::mouseMove(w, w->rect().center());
        QApplication::processEvents();
    }

    std::unique_ptr<TolvanClient> client_;
    std::unique_ptr<MixerPanelView> panel_;
    QScrollArea* scroll_ = nullptr;
};

// A strip opened on the row at the list's foot opens below the panel's
// edge: the list scrolls until it shows whole, whichever way it was opened.
TEST_P(MixerPanelStripTest, AStripOpenedBelowThePanelsEdgeIsScrolledIntoView)
{
    MixerPanelView& panel = *panel_;
    QScrollArea* scroll = scroll_;
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);

    toggleStrip(panel, GetParam().way);
    ASSERT_TRUE(spinUntil([&] { return find(panel, "strip") != nullptr; }));
    QWidget* strip = find(panel, "strip");
    QWidget* viewport = scroll->viewport();
    const auto shown = [&] {
        return viewport->rect().contains(QRect(strip->mapTo(viewport, QPoint(0, 0)), strip->size()));
    };
    ASSERT_TRUE(spinUntil([&] { return strip->mapTo(scroll->widget(), QPoint(0, 0)).y() > 0; }));
    ASSERT_GT(strip->mapTo(scroll->widget(), QPoint(0, 0)).y() + strip->height(), viewport->height())
        << "the strip opens below the panel's edge";
    EXPECT_TRUE(spinUntil(shown, 3)) << "the list stayed at " << scroll->verticalScrollBar()->value();
}

// Closing a strip leaves the list as long as before it opened, its scrolling
// brought back within it: no blank room is held below the rows for what the
// pointer rests on, be it the FX button just clicked (which the shorter list
// moves down) or another row.
TEST_P(MixerPanelStripTest, ClosingAStripLeavesTheListAsBeforeItOpened)
{
    MixerPanelView& panel = *panel_;
    QScrollArea* scroll = scroll_;
    QWidget* content = scroll->widget();
    QScrollBar* bar = scroll->verticalScrollBar();
    const int lengthBefore = content->height();
    const int rangeBefore = bar->maximum();
    const QMargins marginsBefore = content->layout()->contentsMargins();

    PanelState::shared().setFxOpen({lastRow});
    panel.refreshNow();
    ASSERT_TRUE(spinUntil([&] { return find(panel, "strip") != nullptr && bar->maximum() > rangeBefore; }));
    // Read to its end, the pointer resting where the user closes it from.
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    QWidget* rest = fxButton(panel);
    if (GetParam().way == Way::keyboard) rest = find(panel, "app-row-com.example.music")->findChild<QWidget*>("identity");
    ASSERT_NE(rest, nullptr);
    pointAt(rest);
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    ASSERT_TRUE(under == rest || rest->isAncestorOf(under)) << describe(under);

    PaintWatch watch(content);
    toggleStrip(panel, GetParam().way);
    ASSERT_TRUE(spinUntil([&] {
        if (find(panel, "strip") != nullptr) watch.painted = false;
        return find(panel, "strip") == nullptr && watch.painted;
    }));
    EXPECT_EQ(content->height(), lengthBefore);
    EXPECT_EQ(bar->maximum(), rangeBefore);
    EXPECT_LE(bar->value(), bar->maximum());
    EXPECT_EQ(content->layout()->contentsMargins(), marginsBefore);
}

INSTANTIATE_TEST_SUITE_P(Ways, MixerPanelStripTest,
    ::testing::Values(StripWay{"FXButton", Way::fxButton}, StripWay{"KeyboardCtrlE", Way::keyboard}),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
