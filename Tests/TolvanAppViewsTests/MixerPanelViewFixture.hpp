#pragma once

// The mixer panel's tests: a client whose stand-in for the service answers
// every request with a scripted status of three applications, and the steps
// that lay the panel out, show it and wait on the client.

#include "TolvanAppViews/AppRowView.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"

#include "ViewsTestSupport.hpp"

#include "TestSupport/LiveApps.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvan::test {

inline AppLiveStatus app(const std::string& id, const std::string& name, bool playing, std::int64_t rank)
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
    // The run its lock names (none by default).
    std::optional<ServiceRun::NamedRun> namedRun;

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
        // A row an earlier test scrolled to would be scrolled to again here.
        PanelState::shared().setScrollTargetID(std::nullopt);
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
    // A test that puts in a strip of its own leaves none open, and the
    // rows' own strip in place, for those after it.
    void TearDown() override
    {
        PanelState::shared().setFxOpen({});
        effectsStripFactory() = savedStripFactory_;
    }

    std::unique_ptr<TolvanClient> makeClient()
    {
        return offscreenClient(dir_.path() / "store", [service = service_](const TolvanRequest& request, double) {
            std::lock_guard lock(service->mutex);
            service->requests.push_back(request);
            if (!service->online) throw std::runtime_error("no service");
            return TolvanReply{true, "", service->status, std::nullopt};
        }, [service = service_] {
            std::lock_guard lock(service->mutex);
            return service->namedRun;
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

    // The panel on the screen at (100, 100), 900 wide and `height` high, its
    // rows in the custom order, with no window an earlier test left open
    // lying over it.
    static void showOnScreen(MixerPanelView& panel, int height)
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) window->hide();
        panel.setGeometry(100, 100, 900, height);
        panel.setOrderMode("custom");
        panel.show();
    }

    // A press an earlier test left unreleased would read as a button the
    // user still holds down, for whom the list keeps its held room.
    static void releaseHeldButtons(QWidget& panel)
    {
        for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton})
            if (QApplication::mouseButtons() & button) QTest::mouseRelease(&panel, button, {}, QPoint(1, 1));
    }

    // Whether `done` comes to hold while the client asks for the status
    // again and again, one request at a time.
    static bool refreshedUntil(TolvanClient& client, const std::function<bool()>& done)
    {
        return spinUntil([&] {
            if (!client.refreshInFlight()) client.refresh();
            return done();
        });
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

private:
    EffectsStripFactory savedStripFactory_ = effectsStripFactory();
};

} // namespace tolvan::test
