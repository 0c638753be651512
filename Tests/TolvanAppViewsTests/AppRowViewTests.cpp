#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/MixerFaderView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"

#include "TolvanAppModel/TolvanClient.hpp"

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tolvan;

namespace {

// A client whose service answers every request with ok and records it.
struct RecordingClient {
    QTemporaryDir home;
    std::mutex lock;
    std::vector<TolvanRequest> sent;
    std::unique_ptr<TolvanClient> client;

    RecordingClient()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path().toStdString();
        environment.pollsOnTimer = false;
        environment.send = [this](const TolvanRequest& request, double) {
            std::lock_guard<std::mutex> guard(lock);
            sent.push_back(request);
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        };
        client = std::make_unique<TolvanClient>(environment);
    }

    template <class Case>
    std::vector<Case> sentOf()
    {
        for (int i = 0; i < 60; ++i) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Case> out;
        for (const auto& r : sent)
            if (const Case* c = r.get<Case>()) out.push_back(*c);
        return out;
    }
};

AppLiveStatus player()
{
    AppLiveStatus a;
    a.id = "com.example.player";
    a.displayName = "Player & Co";
    a.isRunning = a.isPlayingAudio = true;
    a.volume = 0.5;
    return a;
}

TEST(AppRowView, ShowsTheStateAndSendsFaderMuteBoostAndRedirectThroughTheClient)
{
    RecordingClient rc;
    AppLiveStatus app = player();
    TolvanStatus status;
    status.apps = {app};
    rc.client->setStatus(status);
    AppRowInputs in;
    in.app = app;
    std::unique_ptr<QWidget> row(makeAppRow(in, *rc.client, nullptr));
    row->resize(900, 60);
    row->show();

    EXPECT_EQ(row->findChild<QLabel*>("row-name")->text(), "Player & Co");
    EXPECT_EQ(row->findChild<QLabel*>("readout")->text(), "-12.0 dB");
    auto* fader = row->findChild<MixerFaderView*>("fader");
    ASSERT_NE(fader, nullptr);
    EXPECT_DOUBLE_EQ(fader->value(), 0.5);

    // A drag: intermediate values, then one final value the client keeps.
    const int y = fader->height() / 2;
    QTest::mousePress(fader, Qt::LeftButton, {}, QPoint(fader->width() / 2, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(fader->width() - 2, y), fader->mapToGlobal(QPointF(fader->width() - 2, y)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(fader, &move);
    QTest::mouseRelease(fader, Qt::LeftButton, {}, QPoint(fader->width() - 2, y));
    const auto volumes = rc.sentOf<TolvanRequest::SetAppVolume>();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes.back().bundleID, app.id);
    EXPECT_DOUBLE_EQ(volumes.back().volume, fader->value());
    EXPECT_DOUBLE_EQ(rc.client->status().apps[0].volume, fader->value());

    row->findChild<QToolButton*>("mute")->click();
    const auto mutes = rc.sentOf<TolvanRequest::SetAppMuted>();
    ASSERT_EQ(mutes.size(), 1u);
    EXPECT_TRUE(mutes[0].muted);

    // The boost goes out as a chain edit carrying the new overdrive.
    auto* boost = row->findChild<QToolButton*>("boost");
    ASSERT_NE(boost->menu(), nullptr);
    boost->menu()->actions().at(2)->trigger();
    const auto chains = rc.sentOf<TolvanRequest::SetAppChain>();
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_DOUBLE_EQ(chains[0].chain.overdrive.multiplier, 3.0);
    EXPECT_TRUE(rc.sentOf<TolvanRequest::SetAppBoost>().empty());

    auto* redirect = row->findChild<QToolButton*>("redirect");
    EXPECT_EQ(redirect->width(), 108);
    redirect->menu()->actions().at(0)->trigger(); // "Default output"
    const auto redirects = rc.sentOf<TolvanRequest::SetAppRedirect>();
    ASSERT_EQ(redirects.size(), 1u);
    EXPECT_EQ(redirects[0].deviceUID, "");
}

} // namespace
