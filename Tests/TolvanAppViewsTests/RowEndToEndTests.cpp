// An application's row against the real service on the simulated audio
// host: what a person does with the row's fader, output menu and mute
// button reaches the sound the application makes on its device.

#include "../TolvanAppModelTests/DemoWorld.hpp"

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/StableMenus.hpp"

#include "Simulated/AudioHost/RemoteHardware.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace tolvan;

namespace {

TEST(RowEndToEnd, TheFaderTheOutputMenuAndMuteReachTheApplicationsSound)
{
    DemoWorld world;
    ASSERT_TRUE(world.startService()) << "the host or the service did not start";

    // The demo's music player plays 440 Hz to the built-in speakers; the
    // headphones carry only the browser's tones until the row moves it.
    const std::string app = "com.example.music";
    const std::string speakers = "BuiltInSpeakerDevice";
    const std::string headphones = "BuiltInHeadphoneOutputDevice";
    auto hardware = platform::audio::RemoteHardware::connect(world.hostSocket);
    const auto level = [&](const std::string& device) {
        return hardware->command({{"op", "world.probe"}, {"uid", device}, {"frequency", 440.0}, {"window", 0.2}})
            .value("level", 0.0);
    };
    double before = 0;
    ASSERT_TRUE(spinUntil([&] { return (before = level(speakers)) > 0.01; }, 10));

    auto& client = world.connectClient();
    const auto live = [&]() -> std::optional<AppLiveStatus> {
        if (!client.refreshInFlight()) client.refresh();
        for (const auto& a : client.status().apps)
            if (a.id == app) return a;
        return std::nullopt;
    };
    // live() asks for a status each time round, so it comes first.
    ASSERT_TRUE(spinUntil([&] { return live() && client.connected() && client.status().device(headphones); }, 30))
        << "the service never listed the application";

    // A row as the panel makes it, made anew from each status as the panel does.
    std::unique_ptr<QWidget> row;
    const auto showRow = [&] {
        AppRowInputs in;
        in.app = *live();
        row.reset(makeAppRow(in, client, nullptr));
        row->resize(900, 60);
        row->show();
        QCoreApplication::processEvents();
    };
    showRow();

    // Drag the fader from unity down to a quarter of its travel.
    auto* fader = row->findChild<MixerFaderView*>("fader");
    ASSERT_NE(fader, nullptr);
    const double track = fader->width() - MixerFaderView::thumbWidth;
    const int y = fader->height() / 2;
    const auto at = [&](double value) { return QPoint(int(MixerFaderView::thumbWidth / 2 + value * track), y); };
    QTest::mousePress(fader, Qt::LeftButton, {}, at(1.0));
    for (int step = 1; step <= 15; ++step) {
        const double v = 1.0 - 0.05 * step;
        QMouseEvent move(QEvent::MouseMove, QPointF(at(v)), fader->mapToGlobal(QPointF(at(v))), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(fader, &move);
    }
    QTest::mouseRelease(fader, Qt::LeftButton, {}, at(0.25));
    EXPECT_NEAR(fader->value(), 0.25, 0.02);
    double lowered = before;
    EXPECT_TRUE(spinUntil([&] { return (lowered = level(speakers)) < before * 0.5; }, 30))
        << "level stayed at " << lowered << " of " << before;
    EXPECT_GT(level(speakers), before * 0.01) << "lowered, not silenced";

    // A double-click brings it back to unity.
    QTest::mouseDClick(fader, Qt::LeftButton, {}, at(0.25));
    EXPECT_DOUBLE_EQ(fader->value(), 1.0);
    EXPECT_TRUE(spinUntil([&] { return level(speakers) > before * 0.9; }, 30));

    // The output menu pins it to the headphones.
    showRow();
    auto* redirect = row->findChild<StableMenuButton*>("redirect");
    ASSERT_NE(redirect, nullptr);
    QAction* choice = nullptr;
    for (QAction* a : redirect->menu()->actions())
        if (a->data().toString().toStdString() == "device:" + headphones) choice = a;
    ASSERT_NE(choice, nullptr) << "the headphones are not offered";
    choice->trigger();
    double moved = 0;
    EXPECT_TRUE(spinUntil([&] { return (moved = level(headphones)) > before * 0.5 && level(speakers) < before * 0.1; },
                          30))
        << "headphones " << moved << ", speakers " << level(speakers) << " of " << before;
    ASSERT_TRUE(spinUntil([&] { return live() && live()->redirectUID == headphones; }, 30));

    // The row's speaker button silences it there.
    showRow();
    row->findChild<QAbstractButton*>("mute")->click();
    double muted = moved;
    EXPECT_TRUE(spinUntil([&] { return (muted = level(headphones)) < moved * 0.02; }, 30))
        << "still " << muted << " of " << moved;
    EXPECT_TRUE(client.lastError().empty()) << client.lastError();
}

} // namespace
