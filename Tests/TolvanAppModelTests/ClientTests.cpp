#include "ClientFixture.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/ClientShell.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanCore/MixerWindowSizing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

// ---- Construction, refresh and publishing

// The service writes the first configuration too: a client starting while it
// holds the configuration lock waits, then reads what the service wrote,
// instead of writing first-run defaults over the same file at the same time.
TEST_F(ClientTest, StartingWhileTheServiceHoldsTheConfigurationLockReadsWhatTheServiceWrote)
{
    std::promise<void> locked;
    std::thread serviceSide([&] {
        const auto serviceStore = store();
        serviceStore.withExclusiveAccess([&] {
            locked.set_value();
            // Held while the client starts and waits at the lock: nothing
            // outside it tells when it waits there. A client that came only
            // after the release reads what was written too, so the test can
            // then pass without having checked, never fail for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            auto config = TolvanConfig::firstRunDefaults();
            config.hiddenAppIDs = {"com.written.by.service"};
            serviceStore.save(config);
        });
    });
    locked.get_future().wait();
    auto client = makeClient();
    serviceSide.join();
    EXPECT_EQ(client->localConfig().hiddenAppIDs, std::vector<std::string>{"com.written.by.service"});
    EXPECT_EQ(store().load().hiddenAppIDs, std::vector<std::string>{"com.written.by.service"});
}

TEST_F(ClientTest, StartsEmptyThenPublishesTheFirstStatusInPresentationForm)
{
    service.hold();
    service.setScript([this](const TolvanRequest&) -> std::optional<TolvanReply> {
        service.waitForRelease();
        auto s = sampleStatus();
        s.apps[0].level = 0.9f;
        return okReply(s);
    });
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    environment.send = sendTo(service.path());
    environment.pollsOnTimer = false;
    environment.interfaceStyle = [] { return std::string(); };
    TolvanClient client(environment);
    EXPECT_FALSE(client.connected());
    EXPECT_TRUE(client.status().apps.empty());
    EXPECT_EQ(client.status().sampleRate, 48000.0);
    EXPECT_EQ(client.status().bufferFrames, 512);
    EXPECT_TRUE(client.refreshInFlight());

    service.release();
    ASSERT_TRUE(spinUntil([&] { return client.connected(); }));
    ASSERT_EQ(client.status().apps.size(), 3u);
    EXPECT_EQ(client.status().apps[0].level, 0.0f) << "levels reach the views through the meters";
    EXPECT_GT(client.meter("com.a").segments(), 0);
    EXPECT_EQ(client.confirmedStatus().apps[0].level, 0.9f);
}

TEST_F(ClientTest, PollsEveryTickForAMixerEveryTwelfthOtherwiseAndNotDuringALiveResize)
{
    auto client = makeClient();
    const auto statusRequests = [&] { return service.requests("status").size(); };
    const auto tick = [&] {
        client->poll();
        spinUntil([&] { return !client->refreshInFlight(); });
    };

    std::size_t before = statusRequests();
    tick();
    tick();
    EXPECT_EQ(statusRequests(), before + 2);

    role = SurfaceRole::settings;
    before = statusRequests();
    for (int i = 0; i < 11; ++i) tick();
    EXPECT_EQ(statusRequests(), before);
    PanelState::shared().setLiveResizing(true);
    for (int i = 0; i < 30; ++i) client->poll();
    PanelState::shared().setLiveResizing(false);
    EXPECT_EQ(client->hiddenPollTicks(), 11) << "ticks during a resize are not counted";
    tick();
    EXPECT_EQ(statusRequests(), before + 1);
    EXPECT_EQ(client->hiddenPollTicks(), 0);
}

TEST_F(ClientTest, ARefreshOverlappedByACommandDoesNotPublishButStillConnects)
{
    auto client = makeClient();
    service.hold();
    std::atomic<bool> statusAsked{false};
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::Status>()) {
            statusAsked = true;
            service.waitForRelease();
            auto s = sampleStatus();
            s.outputVolume = 0.99;
            return okReply(s);
        }
        return std::nullopt; // the command gets no reply
    });
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return statusAsked.load(); }));
    client->send(R::SetManualDuck{true});
    ASSERT_TRUE(spinUntil([&] { return !client->connected(); }));
    service.release();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_TRUE(client->connected());
    EXPECT_NE(client->confirmedStatus().outputVolume, 0.99);
    EXPECT_NE(client->status().outputVolume, 0.99);
    EXPECT_EQ(client->lastError(), unavailable) << "a command's failure text survives the poll";
}

TEST_F(ClientTest, LevelOnlyChangesMoveMetersWithoutARedraw)
{
    auto client = makeClient();
    int redraws = 0;
    QObject::connect(client.get(), &TolvanClient::changed, [&] { ++redraws; });
    auto s = sampleStatus();
    s.apps[1].level = 1.0f;
    setServiceStatus(s);
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->meter("com.b").segments() == 10; }));
    EXPECT_EQ(redraws, 0);

    s.apps.pop_back();
    setServiceStatus(s);
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->status().apps.size() == 2; }));
    EXPECT_FALSE(client->hasMeter("com.c")) << "meters of applications no longer listed go";
}

TEST_F(ClientTest, StatusChangesWhileNothingShowsAreDrawnWhenASurfaceShows)
{
    role = SurfaceRole::other;
    auto client = makeClient();
    int redraws = 0;
    QObject::connect(client.get(), &TolvanClient::changed, [&] { ++redraws; });
    auto s = sampleStatus();
    s.outputVolume = 0.1;
    setServiceStatus(s);
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->status().outputVolume == 0.1; }));
    EXPECT_EQ(redraws, 0);
    EXPECT_TRUE(client->statusChangedWhileHidden());
    role = SurfaceRole::settings;
    client->poll();
    EXPECT_FALSE(client->statusChangedWhileHidden());
    EXPECT_EQ(redraws, 1);

    // A window that becomes active or is uncovered draws it without a poll,
    // but only once something that matters shows.
    role = SurfaceRole::other;
    s.outputVolume = 0.2;
    setServiceStatus(s);
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return client->status().outputVolume == 0.2; }));
    client->surfacesChanged();
    EXPECT_TRUE(client->statusChangedWhileHidden());
    EXPECT_EQ(redraws, 1);
    role = SurfaceRole::mixer;
    client->surfacesChanged();
    EXPECT_FALSE(client->statusChangedWhileHidden());
    EXPECT_EQ(redraws, 2);
    client->surfacesChanged();
    EXPECT_EQ(redraws, 2) << "nothing new to draw";
}

// The mixer windows fit themselves to the rows the panel lists, not to
// every application the status carries.
TEST_F(ClientTest, TheShellCountsTheApplicationsThePanelLists)
{
    auto s = sampleStatus();
    for (auto& a : s.apps) {
        a.isUserApp = true;
        a.isPlayingAudio = true;
    }
    s.apps.push_back(clientApp("com.d"));
    s.apps.back().isUserApp = true;
    s.apps.back().isPlayingAudio = true;
    s.apps.push_back(clientApp("com.helper")); // not an application of the user's: never listed
    s.apps.back().isPlayingAudio = true;
    setServiceStatus(s);
    auto client = makeClient();
    ASSERT_EQ(client->status().apps.size(), 5u);

    ClientShell shell(*client);
    EXPECT_EQ(shell.visibleAppCount("live"), 4);
    EXPECT_EQ(shell.visibleAppCount("custom"), 4);
    const auto fitted = MixerWindowSizing::fittedRows(shell.visibleAppCount("live"), {1392, 852}, false);
    EXPECT_EQ(fitted.width, 960);
    EXPECT_EQ(fitted.height, 568);
}

// A restart as the panel sees it: the run that held the apps stops
// answering, the lock names the next run, which answers before its workers
// have taken the apps over. Meanwhile the last run's workers hold them as
// set, and the banner and the header say so, never "Nothing is muted" nor
// "all direct".
TEST_F(ClientTest, WhileTheServiceRestartsThePanelSaysTheAppsAreHeldAsSet)
{
    auto held = sampleStatus();
    held.apps[0].engaged = true;
    held.apps[0].muted = true;
    held.apps[1].engaged = true;
    held.anyEngaged = true;
    held.engagedCount = 2;
    const std::filesystem::path program = "/usr/libexec/tolvan/TolvanService";
    {
        std::lock_guard lock(statusMutex);
        current = held;
        namedRun = ServiceRun::NamedRun{100, program, 60};
    }
    auto client = makeClient();
    const auto look = [&] {
        client->refresh();
        EXPECT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
        const auto banner = serviceBanner(client->connected(), client->serviceState(), client->serviceHeldMuted());
        return std::pair{statusPill(client->serviceState(), client->status()).text, banner ? banner->title : ""};
    };
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"2 active", ""}));

    // Stopped: nothing answers, the lock names no run yet.
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    std::atomic<bool> answering{false};
    service.setScript([&](const TolvanRequest&) -> std::optional<TolvanReply> {
        if (!answering) return std::nullopt;
        return okReply(serviceStatus());
    });
    {
        std::lock_guard lock(statusMutex);
        namedRun.reset();
    }
    clock = clock + 0.25;
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"offline", BannerTexts::holdingTitle}));
    const auto stoppedBanner = serviceBanner(false, client->serviceState(), client->serviceHeldMuted());
    ASSERT_TRUE(stoppedBanner);
    EXPECT_EQ(stoppedBanner->body.find("Nothing is muted"), std::string::npos);

    // The next run has begun, and does not answer yet.
    {
        std::lock_guard lock(statusMutex);
        namedRun = ServiceRun::NamedRun{200, program, 0.1};
    }
    clock = clock + 0.5;
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"restarting", BannerTexts::restartingTitle}));
    EXPECT_FALSE(serviceBanner(false, client->serviceState(), client->serviceHeldMuted())->repair);

    // It answers before its workers have taken the apps over: its status
    // says it controls none, and the header does not say "all direct".
    auto taking = sampleStatus();
    setServiceStatus(taking);
    answering = true;
    clock = clock + 1.0;
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"restarting", ""}));
    taking.apps[1].engaged = true;
    taking.anyEngaged = true;
    taking.engagedCount = 1;
    setServiceStatus(taking);
    clock = clock + 1.0;
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"restarting", ""}));

    // Its workers play both: what its status says is true again.
    setServiceStatus(held);
    clock = clock + 0.25;
    EXPECT_EQ(look(), (std::pair<std::string, std::string>{"2 active", ""}));
}

// ---- Read side

TEST_F(ClientTest, AccentColoursAppConfigDefaultsAndDeviceMenus)
{
    auto client = makeClient();
    const std::pair<std::string, std::optional<Color>> accents[] = {
        {"#1E90FF", Color::rgb255(30, 144, 255)},
        {"1e90ff", Color::rgb255(30, 144, 255)},
        {"#1E90F", std::nullopt},
        {"#1E90FF00", std::nullopt},
        {"#GGGGGG", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, colour] : accents) {
        client->mutableLocalConfig().ui.accentHex = text;
        EXPECT_EQ(client->accentColor(), colour) << text;
    }

    const AppAudioState fresh = client->appConfig("com.none");
    EXPECT_EQ(fresh.displayName, "com.none");
    EXPECT_TRUE(fresh.metersEnabled);
    EXPECT_FALSE(fresh.muted || fresh.favorite || fresh.directLocked || fresh.showInMenuBar || fresh.steadyVolume);

    auto device = [](std::string id, DeviceLiveStatus::Transport transport, bool output, bool hidden = false) {
        DeviceLiveStatus d;
        d.id = std::move(id);
        d.name = d.id;
        d.transport = transport;
        d.isOutput = output;
        d.isInput = !output;
        if (hidden) d.hidden = true;
        return d;
    };
    using T = DeviceLiveStatus::Transport;
    TolvanStatus s;
    s.devices = {device("virt-default", T::virtual_, true), device("virt", T::virtual_, true),
                 device("hidden-default", T::builtin, true, true),
                 device(std::string(OutputGroup::aggregateUIDPrefix) + "g", T::aggregate, true),
                 device("foreign-agg", T::aggregate, true), device("mic", T::usb, false),
                 device("virt-mic", T::virtual_, false)};
    s.defaultOutputUID = "virt-default";
    std::set<std::string> outputs;
    for (const auto& d : outputDevices(s)) outputs.insert(d.id);
    // Virtual outputs are outputs like any other; foreign aggregates are not.
    EXPECT_EQ(outputs,
        (std::set<std::string>{"virt-default", "virt", std::string(OutputGroup::aggregateUIDPrefix) + "g"}));
    s.defaultOutputUID = "hidden-default";
    for (const auto& d : outputDevices(s)) EXPECT_NE(d.id, "hidden-default");
    const auto inputs = inputDevices(s);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].id, "mic");
}

TEST(ClientSentence, TrimsAndEndsWithOnePunctuationMark)
{
    EXPECT_EQ(TolvanClient::sentence("  device busy \n"), "device busy.");
    EXPECT_EQ(TolvanClient::sentence("Stop!"), "Stop!");
    EXPECT_EQ(TolvanClient::sentence("Why?"), "Why?");
    EXPECT_EQ(TolvanClient::sentence("done."), "done.");
    EXPECT_EQ(TolvanClient::sentence(" \t\n"), std::nullopt);
}

} // namespace
