// The mixer panel on the screen with an application's effects strip opened
// from the row's FX button or from the keyboard: the list scrolls to show a
// strip that opens below it.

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

const StripWay ways[] = {{"the row's FX button", Way::fxButton}, {"the keyboard's Ctrl+E", Way::keyboard}};

class MixerPanelStripTest : public MixerPanelViewTest {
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
        PanelState::shared().setFxOpen({});
        // The keyboard's command works on the selected row.
        PanelState::shared().setSelectedAppID(lastRow);
    }

    // The panel on the screen, short enough that the last row's strip
    // opens below its edge, and the active window, for its shortcuts; the
    // pointer away from it.
    static void showShort(MixerPanelView& panel)
    {
        QCursor::setPos(10, 10); // away from the panel
        showOnScreen(panel, 560);
        QApplication::setActiveWindow(&panel);
        ASSERT_TRUE(spinUntil([&] { return panel.isActiveWindow(); }, 2));
        panel.refreshNow();
        QApplication::processEvents();
        releaseHeldButtons(panel);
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
};

// A strip opened on the row at the list's foot opens below the panel's
// edge: the list scrolls until it shows whole, whichever way it was opened.
TEST_F(MixerPanelStripTest, AStripOpenedBelowThePanelsEdgeIsScrolledIntoView)
{
    for (const StripWay& w : ways) {
        SCOPED_TRACE(w.what);
        PanelState::shared().setFxOpen({});
        auto client = connectedClient();
        MixerPanelView panel(*client);
        showShort(panel);
        auto* scroll = find<QScrollArea>(panel, "panel-body");
        ASSERT_NE(scroll, nullptr);
        ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);

        toggleStrip(panel, w.way);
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
}

} // namespace
