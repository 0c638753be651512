#include "ScriptedService.hpp"

#include "TolvanAppModel/AppMeterModel.hpp"
#include "TolvanAppModel/ClientShell.hpp"
#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include "TolvanCore/MixerWindowSizing.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <thread>

using namespace tolvan;
using R = TolvanRequest;

namespace {

AppLiveStatus clientApp(const std::string& id, double volume = 0.5)
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = id + " name";
    a.isRunning = true;
    a.volume = volume;
    return a;
}

TolvanStatus sampleStatus()
{
    TolvanStatus s;
    s.apps = {clientApp("com.a"), clientApp("com.b"), clientApp("com.c")};
    s.outputVolume = 0.4;
    s.sampleRate = 44100;
    s.bufferFrames = 256;
    return s;
}

TolvanReply okReply(std::optional<TolvanStatus> status = std::nullopt, std::string message = "")
{
    return TolvanReply{true, std::move(message), std::move(status), std::nullopt};
}

TolvanReply refusal(std::string message, std::optional<TolvanStatus> status = std::nullopt)
{
    return TolvanReply{false, std::move(message), std::move(status), std::nullopt};
}

TolvanReply payloadReply(const std::string& json)
{
    return TolvanReply{true, "", std::nullopt, std::vector<std::uint8_t>(json.begin(), json.end())};
}

// A client over a scripted service, a temporary configuration folder, a
// hand-moved clock and a chosen window role. The poll runs only when a test
// ticks it.
class ClientTest : public ::testing::Test {
protected:
    ClientTest() : service((home.path() / "s.sock").string())
    {
        service.setScript([this](const TolvanRequest& r) -> std::optional<TolvanReply> {
            if (r.is<R::Status>()) return okReply(serviceStatus());
            return okReply(serviceStatus());
        });
    }

    void SetUp() override
    {
        Tokens::light = false;
        PanelState::shared().setLiveResizing(false);
    }

    std::unique_ptr<TolvanClient> makeClient()
    {
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = sendTo(service.path());
        environment.now = [this] { return clock.load(); };
        environment.surfaces = [this] { return role.load(); };
        environment.interfaceStyle = [this] { return systemStyle; };
        environment.alerts = alerts;
        environment.pollsOnTimer = false;
        auto client = std::make_unique<TolvanClient>(std::move(environment));
        spinUntil([&] { return !client->refreshInFlight(); });
        return client;
    }

    TolvanStatus serviceStatus()
    {
        std::lock_guard lock(statusMutex);
        return current;
    }
    void setServiceStatus(TolvanStatus s)
    {
        std::lock_guard lock(statusMutex);
        current = std::move(s);
    }

    TolvanConfigStore store() { return TolvanConfigStore(home.path() / "Tolvan"); }

    TempDir home;
    std::atomic<double> clock{1000.0};
    std::atomic<SurfaceRole> role{SurfaceRole::mixer};
    std::string systemStyle;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::mutex statusMutex;
    TolvanStatus current = sampleStatus();
    // Last, so that it goes first: its scripts read the members above on the
    // server's threads, and a request the client sent may still be answered
    // while the test ends.
    ScriptedService service;
};

const std::string unavailable = "Couldn't apply that change because the audio service is unavailable.";
const std::string restored = " Your previous setting was restored.";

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

// ---- Pending overlays

TEST_F(ClientTest, PendingValuesCoverTheStatusUntilTheyExpire)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (!r.is<R::Status>()) service.waitForRelease();
        return okReply(serviceStatus());
    });
    client->toggleMute("com.b", true);
    client->liveVolume("app:com.gone", 0.3, true, [](double v) { return R::SetAppVolume{"com.gone", v}; });
    client->liveVolume("output", 0.8, false, [](double v) { return R::SetOutputVolume{v}; });
    EXPECT_TRUE(client->status().apps[1].muted) << "written into the shown status at once";
    EXPECT_EQ(client->status().outputVolume, 0.8);

    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_TRUE(client->status().apps[1].muted) << "a poll lagging behind does not undo the pending mute";
    EXPECT_EQ(client->status().outputVolume, 0.8);
    EXPECT_EQ(client->pendingVolumes().count("app:com.gone"), 1u) << "kept while unexpired, though unmatched";

    clock = clock + 1.2; // the mute's and the final value's `until`: expired at equality
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_FALSE(client->status().apps[1].muted);
    EXPECT_EQ(client->pendingVolumes().count("app:com.gone"), 0u);
    EXPECT_EQ(client->status().outputVolume, 0.8) << "a drag value holds for 3 s";
    clock = clock + 1.8;
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_EQ(client->status().outputVolume, 0.4);
    service.release();
}

TEST_F(ClientTest, AnApplicationFaderDragIsNotWrittenIntoTheStatusButItsFinalValueIs)
{
    auto client = makeClient();
    const auto make = [](double v) { return R::SetAppVolume{"com.a", v}; };
    client->liveVolume("app:com.a", 0.9, false, make);
    EXPECT_EQ(client->status().apps[0].volume, 0.5);
    client->liveVolume("app:com.a", 1.3, true, make);
    EXPECT_EQ(client->status().apps[0].volume, 1.0) << "clamped to 1";
    client->liveVolume("device:dev", -0.2, true, [](double v) { return R::SetDeviceVolume{"dev", v}; });
    EXPECT_EQ(client->pendingVolumes().at("device:dev").value, 0.0);
}

TEST_F(ClientTest, HiddenApplicationsAndTheirOnsetsLeaveTheShownStatus)
{
    auto s = sampleStatus();
    AudioOnset onset;
    onset.id = "com.b";
    s.recentOnsets = std::vector<AudioOnset>{onset};
    setServiceStatus(s);
    auto client = makeClient();
    client->setAppVisible("com.b", "B", false);
    ASSERT_EQ(client->status().apps.size(), 2u);
    EXPECT_EQ(client->status().apps[1].id, "com.c");
    ASSERT_TRUE(client->status().recentOnsets.has_value());
    EXPECT_TRUE(client->status().recentOnsets->empty());
    ASSERT_TRUE(spinUntil([&] { return client->removedApp().has_value(); }));
    EXPECT_EQ(client->removedApp()->name, "B");
}

// ---- Commands, coalescing and rollback

TEST_F(ClientTest, VolumesOfOneKeyCoalesceWhileOneIsInFlight)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppVolume>()) service.waitForRelease();
        return okReply(serviceStatus());
    });
    const auto make = [](double v) { return R::SetAppVolume{"com.a", v}; };
    client->liveVolume("app:com.a", 0.1, false, make);
    ASSERT_TRUE(spinUntil([&] { return service.requests("setAppVolume").size() == 1; }));
    client->liveVolume("app:com.a", 0.2, false, make);
    client->liveVolume("app:com.a", 0.3, true, make);
    service.release();
    ASSERT_TRUE(spinUntil([&] { return service.requests("setAppVolume").size() == 2; }));
    spinFor(0.2);
    const auto sent = service.requests("setAppVolume");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get<R::SetAppVolume>()->volume, 0.1);
    EXPECT_EQ(sent[1].get<R::SetAppVolume>()->volume, 0.3);
}

TEST_F(ClientTest, FailureTextsSayWhatHappenedAndWhetherAnythingWasRestored)
{
    struct Case {
        const char* name;
        std::optional<TolvanReply> reply;
        std::string text;
    };
    const Case cases[] = {
        {"no reply", std::nullopt, unavailable + restored},
        {"refused with words", refusal("device busy"), "Couldn't apply that change: device busy." + restored},
        {"refused with a full sentence", refusal("  Not now!\n"), "Couldn't apply that change: Not now!" + restored},
        {"refused without words", refusal(" \n"),
         "Couldn't apply that change: the audio service refused it." + restored},
    };
    auto client = makeClient();
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    for (const auto& c : cases) {
        service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
            if (r.is<R::SetAppMuted>()) return c.reply;
            return okReply(serviceStatus());
        });
        client->dismissError();
        client->toggleMute("com.a", true);
        ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); })) << c.name;
        EXPECT_EQ(client->lastError(), c.text) << c.name;
        EXPECT_TRUE(client->lastErrorCameFromControl());
        EXPECT_EQ(client->pendingMutes().count("app:com.a"), 0u) << c.name;
        EXPECT_FALSE(client->status().apps[0].muted) << c.name;
        EXPECT_EQ(client->connected(), c.reply.has_value()) << c.name;
    }
}

TEST_F(ClientTest, AChangeAppliedWithAWarningIsKeptAndShownAsAWarning)
{
    // The service keeps the change but could not save it: nothing may be
    // rolled back or said to be restored.
    auto client = makeClient();
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        auto status = serviceStatus();
        if (!r.is<R::SetAppMuted>()) return okReply(status);
        status.apps[0].muted = true;
        TolvanReply reply = okReply(status);
        reply.warning = "the change is in force but could not be saved: disk full";
        return reply;
    });
    client->toggleMute("com.a", true);
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "The change is in force but could not be saved: disk full.");
    EXPECT_TRUE(client->lastErrorIsWarning());
    EXPECT_TRUE(client->status().apps[0].muted);

    // A later refusal is an error again.
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppMuted>()) return refusal("device busy");
        return okReply(serviceStatus());
    });
    client->toggleMute("com.b", true);
    ASSERT_TRUE(spinUntil([&] { return client->lastError().starts_with("Couldn't"); }));
    EXPECT_FALSE(client->lastErrorIsWarning());
}

TEST_F(ClientTest, ARollbackThatFindsANewerValueRestoresNothingAndSaysSo)
{
    auto client = makeClient();
    service.hold();
    std::atomic<bool> answerSecond{false};
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (const auto* v = r.get<R::SetDeviceVolume>(); v && v->volume == 0.1) {
            service.waitForRelease();
            return refusal("too quiet");
        }
        // The newer value's success would clear the text before it is read.
        for (int i = 0; r.is<R::SetDeviceVolume>() && !answerSecond && i < 1000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (r.is<R::SetOutputVolume>()) return refusal("no", serviceStatus());
        return okReply(serviceStatus());
    });
    const auto device = [](double v) { return R::SetDeviceVolume{"x", v}; };
    client->liveVolume("device:x", 0.1, true, device);
    ASSERT_TRUE(spinUntil([&] { return service.requests("setDeviceVolume").size() == 1; }));
    client->liveVolume("device:x", 0.7, true, device);
    service.release();
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: too quiet.");
    EXPECT_EQ(client->pendingVolumes().at("device:x").value, 0.7) << "the newer value stays pending";
    answerSecond = true;

    // A refused final value whose own entry is still the newest is restored.
    client->dismissError();
    client->liveVolume("output", 0.05, true, [](double v) { return R::SetOutputVolume{v}; });
    EXPECT_EQ(client->status().outputVolume, 0.05);
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: no." + restored);
    EXPECT_EQ(client->pendingVolumes().count("output"), 0u);
    EXPECT_EQ(client->status().outputVolume, 0.4);
}

TEST_F(ClientTest, ANewerOutputSelectionOwnsThePendingDevice)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (const auto* o = r.get<R::SetOutputDeviceOrdered>(); o && o->uid == "A") {
            service.waitForRelease();
            return refusal("A is gone");
        }
        return okReply(serviceStatus());
    });
    client->send(R::SetOutputDevice{"A"});
    ASSERT_TRUE(spinUntil([&] { return service.requests("setOutputDeviceOrdered").size() == 1; }));
    client->send(R::SetOutputDevice{"B"});
    EXPECT_EQ(client->pendingOutputUID(), "B");
    ASSERT_TRUE(spinUntil([&] { return !client->pendingOutputUID().has_value(); }));
    service.release();
    spinFor(0.3);
    EXPECT_TRUE(client->lastError().empty()) << "A's stale refusal shows nothing";
    const auto sent = service.requests("setOutputDeviceOrdered");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].get<R::SetOutputDeviceOrdered>()->generation, 2u);
    EXPECT_EQ(sent[1].get<R::SetOutputDeviceOrdered>()->clientID, client->outputSelectionClientID());
}

TEST_F(ClientTest, TogglesSettleOnlyTheirOwnGeneration)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::StageMode>()) service.waitForRelease();
        if (r.is<R::SetSoloApps>()) return refusal("solo refused", serviceStatus());
        return okReply(serviceStatus());
    });
    client->toggleBypassAll();
    client->toggleBypassAll();
    EXPECT_EQ(client->pendingBypassTarget(), false);
    service.release();
    ASSERT_TRUE(spinUntil([&] { return service.requests("stageMode").size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return !client->pendingBypassTarget().has_value(); }));

    client->toggleSolo("com.b", true);
    EXPECT_EQ(client->status().soloAppIDs, std::vector<std::string>{"com.b"});
    EXPECT_EQ(client->status().apps[1].soloed, true);
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_FALSE(client->pendingSolo().has_value());
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: solo refused." + restored);
    EXPECT_FALSE(client->status().soloAppIDs.has_value());

    // Bypass of an application the status does not list sends nothing.
    client->toggleAppBypass("com.unknown");
    spinFor(0.1);
    EXPECT_TRUE(service.requests("relockDirect").empty());
    client->toggleAppBypass("com.c");
    EXPECT_TRUE(client->status().apps[2].directLocked);
    ASSERT_TRUE(spinUntil([&] { return client->pendingAppBypass().empty(); }));
    EXPECT_EQ(service.requests("relockDirect").size(), 1u);
}

TEST_F(ClientTest, ARefusedRemovalPutsTheVisibilityListsBack)
{
    auto client = makeClient();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppVisible>()) return refusal("kept");
        return okReply(serviceStatus());
    });
    client->setAppVisible("com.new", "New", false);
    EXPECT_TRUE(std::count(client->localConfig().hiddenAppIDs.begin(), client->localConfig().hiddenAppIDs.end(),
                           "com.new"));
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(std::count(client->localConfig().hiddenAppIDs.begin(), client->localConfig().hiddenAppIDs.end(),
                         "com.new"),
              0);
    EXPECT_EQ(std::count(client->localConfig().manuallyVisibleAppIDs.begin(),
                         client->localConfig().manuallyVisibleAppIDs.end(), "com.new"),
              0);
    EXPECT_FALSE(client->removedApp().has_value());
    ASSERT_FALSE(client->installedApps().empty());
    EXPECT_EQ(client->installedApps().back().id, "com.new");
}

TEST_F(ClientTest, ChainEditsCoalesceAndARefusalRestoresTheFileOrThePreviousChain)
{
    auto client = makeClient();
    service.hold();
    std::atomic<int> chainRequests{0};
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppMuted>()) service.waitForRelease();
        if (r.is<R::SetAppChain>()) {
            ++chainRequests;
            return refusal("chain refused");
        }
        return okReply(serviceStatus());
    });
    kelmar::ChainSettings loud;
    loud.bypassed = true;
    // A mute in flight keeps both chain edits queued behind it.
    client->send(R::SetAppMuted{"com.y", true});
    ASSERT_TRUE(spinUntil([&] { return service.requests("setAppMuted").size() == 1; }));
    client->setAppChain("com.x", loud);
    kelmar::ChainSettings louder;
    louder.slots.resize(1);
    client->setAppChain("com.x", louder);
    EXPECT_EQ(client->optimisticConfigGenerations().count("chain:com.x"), 1u);
    ASSERT_TRUE(client->localConfig().app("com.x").has_value());
    service.release();
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(chainRequests.load(), 1) << "the queued first edit was replaced by the second";
    EXPECT_TRUE(client->optimisticConfigGenerations().empty());
    // The file has no record for com.x: the chain the second edit replaced
    // (the first edit's, never answered) comes back.
    EXPECT_EQ(client->localConfig().app("com.x")->chain, loud);
}

// A scene loaded by another client adds a slot and saves: the status's
// revision moves, the copy is read again, and the next whole-chain edit
// starts from the slot instead of deleting it.
TEST_F(ClientTest, AConfigurationSavedElsewhereIsReadBeforeTheNextChainEdit)
{
    auto client = makeClient();
    kelmar::ChainSettings fromScene;
    fromScene.slots.resize(2);
    auto saved = store().load();
    AppAudioState record;
    record.id = "com.a";
    record.displayName = "A";
    record.chain = fromScene;
    saved.apps.push_back(record);
    store().save(saved);
    auto next = sampleStatus();
    next.configRevision = client->confirmedStatus().configRevision + 1;
    setServiceStatus(next);
    client->poll();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    ASSERT_TRUE(client->localConfig().app("com.a").has_value());
    EXPECT_EQ(client->appConfig("com.a").chain.slots.size(), 2u);

    kelmar::ChainSettings bypassed = client->appConfig("com.a").chain;
    bypassed.bypassed = true;
    client->setAppChain("com.a", bypassed);
    ASSERT_TRUE(spinUntil([&] { return service.requests("setAppChain").size() == 1; }));
    EXPECT_EQ(service.requests("setAppChain")[0].get<R::SetAppChain>()->chain.slots.size(), 2u);
}

// A command the service did not answer in time may still have been applied:
// the banner never claims the old setting is back, and a new status is asked
// for. A service that cannot be reached keeps the restored text.
TEST_F(ClientTest, ATimedOutCommandSaysItMayNotHaveBeenAppliedAndRefreshes)
{
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    const auto toService = sendTo(service.path());
    std::atomic<bool> timeOut{true};
    environment.send = [&](const TolvanRequest& r, double timeout) -> TolvanReply {
        if (r.is<R::SetAppMuted>() || r.is<R::SetOutputVolume>()) {
            if (timeOut) throw kelmar::ControlTransport::TransportError::timedOut("Resource temporarily unavailable");
            throw kelmar::ControlTransport::TransportError::cannotConnect("service not running");
        }
        return toService(r, timeout);
    };
    environment.now = [this] { return clock.load(); };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    TolvanClient client(environment);
    ASSERT_TRUE(spinUntil([&] { return client.connected() && !client.refreshInFlight(); }));

    const std::string timedOut = "The audio service did not answer in time, so that change may not have been applied.";
    const std::size_t statusesBefore = service.requests("status").size();
    client.toggleMute("com.a", true);
    ASSERT_TRUE(spinUntil([&] { return !client.lastError().empty(); }));
    EXPECT_EQ(client.lastError(), timedOut);
    EXPECT_TRUE(client.connected()) << "a slow service is not a missing one";
    EXPECT_EQ(client.pendingMutes().count("app:com.a"), 0u);
    ASSERT_TRUE(spinUntil([&] { return service.requests("status").size() > statusesBefore; }));

    client.dismissError();
    client.liveVolume("output", 0.1, true, [](double v) { return R::SetOutputVolume{v}; });
    ASSERT_TRUE(spinUntil([&] { return !client.lastError().empty(); }));
    EXPECT_EQ(client.lastError(), timedOut);

    timeOut = false;
    client.dismissError();
    client.toggleMute("com.a", true);
    ASSERT_TRUE(spinUntil([&] { return !client.lastError().empty(); }));
    EXPECT_EQ(client.lastError(), unavailable + restored);
}

// Requests that are not mixer commands share a few threads: a burst of them
// waits its turn instead of starting a thread each.
TEST_F(ClientTest, RequestsRunOnABoundedSetOfThreads)
{
    std::mutex mutex;
    std::condition_variable wake;
    int inFlight = 0;
    int most = 0;
    bool open = false;
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    const auto toService = sendTo(service.path());
    environment.send = [&](const TolvanRequest& r, double timeout) -> TolvanReply {
        {
            std::unique_lock lock(mutex);
            most = std::max(most, ++inFlight);
            wake.wait_for(lock, std::chrono::milliseconds(300), [&] { return open; });
            --inFlight;
        }
        return toService(r, timeout);
    };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    {
        TolvanClient client(environment);
        for (int i = 0; i < 12; ++i) client.loadInstalledApps();
        client.loadScene("Focus");
        ASSERT_TRUE(spinUntil([&] { return service.requests("listInstalledApps").size() == 12; }));
        ASSERT_TRUE(spinUntil([&] { return service.requests("loadConfig").size() == 1; }));
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        wake.notify_all();
    }
    EXPECT_LE(most, 4);
    EXPECT_GE(most, 2) << "one slow request does not hold up the others";
}

// The environment's send runs on the client's request threads and may use
// what its owner keeps beside the client (a test's locals, here): the client
// is not gone while a request it started still runs. The status request of
// its start is let go once the client is gone, or, when its destructor
// rightly waits for the request, after a while.
TEST_F(ClientTest, IsNotGoneWhileARequestItStartedStillRuns)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool open = false;
    bool gone = false;
    std::optional<bool> answeredOnceGone;
    TolvanClient::Environment environment;
    environment.storeBase = home.path() / "Tolvan";
    environment.send = [&](const TolvanRequest&, double) -> TolvanReply {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        answeredOnceGone = gone;
        changed.notify_all();
        return okReply(sampleStatus());
    };
    environment.interfaceStyle = [] { return std::string(); };
    environment.pollsOnTimer = false;
    auto client = std::make_unique<TolvanClient>(environment);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return asked; }));
    }
    std::thread opener([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return gone; });
        open = true;
        changed.notify_all();
    });
    client.reset();
    {
        std::lock_guard lock(mutex);
        gone = true;
        changed.notify_all();
    }
    opener.join();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return answeredOnceGone.has_value(); }));
    EXPECT_FALSE(*answeredOnceGone) << "the request ran on after the client was gone";
}

TEST_F(ClientTest, SyncKeepsUnconfirmedEditsAndAFailedOrderKeepsThemToo)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetSmartSettings>()) service.waitForRelease();
        if (r.is<R::SetAppDisplayOrder>()) return refusal("order refused", serviceStatus());
        return okReply(serviceStatus());
    });
    SmartSettings edited = client->smart();
    edited.autoDuck = !edited.autoDuck;
    client->setSmart(edited);
    client->syncLocalConfig();
    EXPECT_EQ(client->smart(), edited) << "a pending Smart edit survives a re-read of the file";

    client->setAppDisplayOrder({"com.b", "com.a"});
    EXPECT_EQ(client->status().apps[0].id, "com.b");
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: order refused." + restored);
    EXPECT_FALSE(client->pendingDisplayOrder().has_value());
    EXPECT_EQ(client->smart(), edited) << "the failed order's reload keeps the other unconfirmed edits";
    EXPECT_FALSE(client->localConfig().app("com.b").has_value());
    EXPECT_EQ(client->status().apps[0].id, "com.a");
    service.release();
}

TEST_F(ClientTest, DisplayOrdersMergeIntoTheStoredOrderAndOnlyTheNewestConfirms)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppDisplayOrder>()) service.waitForRelease();
        return okReply(serviceStatus());
    });
    client->moveAppToTop("com.c", {"com.a", "com.b", "com.c"});
    const auto firstGeneration = client->pendingDisplayOrder()->generation;
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, 1);
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, 5); // outside the list: nothing
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(client->pendingDisplayOrder().has_value());
    EXPECT_NE(client->pendingDisplayOrder()->generation, firstGeneration);
    const std::vector<std::string> expected{"com.c", "com.b", "com.a"};
    EXPECT_EQ(client->pendingDisplayOrder()->ids, expected);
    EXPECT_EQ(client->localConfig().app("com.a")->displayRank, 2);
    EXPECT_EQ(client->localConfig().app("com.a")->displayName, "com.a name") << "named after the live row";
    EXPECT_TRUE(client->localConfig().app("com.a")->metersEnabled);
    service.release();
    ASSERT_TRUE(spinUntil([&] { return !client->pendingDisplayOrder().has_value(); }));
    EXPECT_EQ(service.requests("setAppDisplayOrder").size(), 2u);
    EXPECT_TRUE(client->lastError().empty());
}

TEST_F(ClientTest, AnUnansweredOrderReloadsReportsAndRefreshes)
{
    auto client = makeClient();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppDisplayOrder>()) return std::nullopt;
        return okReply(serviceStatus());
    });
    const auto polls = service.requests("status").size();
    client->setAppDisplayOrder({"com.b"});
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: the saved order could not be confirmed." + restored);
    ASSERT_TRUE(spinUntil([&] { return service.requests("status").size() == polls + 1; }));
    EXPECT_TRUE(client->connected()) << "the order's own failure leaves the connection flag alone";
}

// ---- Lists and scenes

TEST_F(ClientTest, ListPayloadsDecodeOrLeaveTheListWithABanner)
{
    auto client = makeClient();
    std::atomic<int> attempts{0};
    std::string payload = R"(["Evening","Focus"])";
    std::optional<TolvanReply> answer;
    std::mutex answerMutex;
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (!r.is<R::ListConfigs>()) return okReply(serviceStatus());
        std::lock_guard lock(answerMutex);
        if (++attempts == 1 && !answer) return std::nullopt; // the first attempt gets no reply
        return answer ? answer : std::optional<TolvanReply>(payloadReply(payload));
    });
    client->loadConfigNames();
    ASSERT_TRUE(spinUntil([&] { return client->configNames().size() == 2; }));
    EXPECT_EQ(attempts.load(), 2) << "one retry after a missed first attempt";
    EXPECT_TRUE(client->lastError().empty());

    struct Case {
        TolvanReply reply;
        std::string text;
        std::size_t names;
    };
    const Case cases[] = {
        {payloadReply(R"({"a":1})"), "Couldn't complete that request: the audio service returned an invalid response.",
         2},
        {TolvanReply{true, "", std::nullopt, std::nullopt},
         "Couldn't complete that request: the audio service returned an invalid response.", 2},
        {refusal("busy"), "Couldn't complete that request: busy.", 2},
        {refusal(""), "Couldn't complete that request: the audio service refused it.", 2},
        {payloadReply("[]"), "", 0},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(answerMutex);
            answer = c.reply;
        }
        client->dismissError();
        const auto before = service.requests("listConfigs").size();
        client->loadConfigNames();
        ASSERT_TRUE(spinUntil([&] { return service.requests("listConfigs").size() == before + 1; }));
        spinUntil([&] { return client->lastError() == c.text && client->configNames().size() == c.names; }, 2);
        EXPECT_EQ(client->lastError(), c.text);
        EXPECT_EQ(client->configNames().size(), c.names);
    }
}

TEST_F(ClientTest, InstalledApplicationsAndAudioUnitsDecodeAsRecordLists)
{
    auto client = makeClient();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::ListInstalledApps>())
            return payloadReply(R"([{"id":"com.x","name":"X","path":"/Applications/X.app","audioCapable":true}])");
        if (r.is<R::ScanAudioUnits>()) return payloadReply(R"([{"id":"broken"}])");
        return okReply(serviceStatus());
    });
    client->loadInstalledApps();
    ASSERT_TRUE(spinUntil([&] { return client->installedApps().size() == 1; }));
    EXPECT_EQ(client->installedApps()[0].name, "X");
    client->rescanAudioUnits();
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_TRUE(client->audioUnits().empty()) << "one unreadable element makes the whole payload unreadable";
}

TEST_F(ClientTest, SceneLoadsReportTheirOutcomeWithoutARestore)
{
    struct Case {
        std::optional<TolvanReply> reply;
        std::string notice;
        std::string error;
    };
    const Case cases[] = {
        {okReply(sampleStatus()), "Loaded Evening.", ""},
        {okReply(sampleStatus(), "Loaded with 2 changes."), "Loaded with 2 changes.", ""},
        {refusal(""), "", "Couldn't apply that change: the audio service refused it."},
        {refusal("no such scene"), "", "Couldn't apply that change: no such scene."},
        {std::nullopt, "", unavailable},
    };
    auto client = makeClient();
    const auto stopped = service.stopAtScopeEnd(); // the script uses this test's variables
    for (const auto& c : cases) {
        service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
            if (r.is<R::LoadConfig>()) return c.reply;
            return okReply(serviceStatus());
        });
        client->dismissError();
        client->loadScene("Evening");
        EXPECT_EQ(client->sceneNotice(), "Loading Evening\u2026");
        ASSERT_TRUE(spinUntil([&] { return client->sceneNotice() != "Loading Evening\u2026"; }));
        EXPECT_EQ(client->sceneNotice(), c.notice);
        EXPECT_EQ(client->lastError(), c.error);
    }
}

TEST_F(ClientTest, ImportSummariesCountWhatCameAcross)
{
    struct Case {
        std::int64_t apps, effects;
        std::vector<std::string> skipped;
        std::string summary;
    };
    const Case cases[] = {
        {3, 2, {"x"},
         "Imported 3 apps. 2 useful effect setting(s) came across. 1 proprietary preset(s) need review."},
        {1, 0, {}, "Imported 1 apps. Flat/default effects stayed on the direct path."},
    };
    for (const auto& c : cases) {
        TolvanClient::Environment environment;
        environment.storeBase = home.path() / "Tolvan";
        environment.send = sendTo(service.path());
        environment.pollsOnTimer = false;
        environment.interfaceStyle = [] { return std::string(); };
        environment.importer = [&](const TolvanConfig& base, const AutoDirectList& autoDirect) {
            return SoundSourceImportOutcome{base, autoDirect, c.apps, c.effects, c.skipped};
        };
        TolvanClient client(environment);
        std::optional<bool> done;
        client.importSoundSourceSettings([&](bool ok) { done = ok; });
        ASSERT_TRUE(spinUntil([&] { return done.has_value(); }));
        EXPECT_TRUE(*done);
        EXPECT_EQ(client.soundSourceImportSummary(), c.summary);
    }
}

// ---- Configuration file

TEST_F(ClientTest, AppOwnedSavesKeepTheServicesValuesAndNeverOverwriteAnUnreadableFile)
{
    auto client = makeClient();
    TolvanConfig file = store().load();
    AppAudioState record;
    record.id = "com.a";
    record.volume = 0.25;
    file.apps.push_back(record);
    store().save(file);

    client->mutableLocalConfig().ui.theme = "light";
    client->mutableLocalConfig().startAtLogin = true;
    client->saveAppOwnedSettings();
    EXPECT_TRUE(Tokens::light);
    TolvanConfig saved = store().load();
    EXPECT_EQ(saved.ui.theme, "light");
    EXPECT_TRUE(saved.startAtLogin);
    ASSERT_TRUE(saved.app("com.a").has_value());
    EXPECT_EQ(saved.app("com.a")->volume, 0.25) << "what the service wrote survives";

    // A configuration that cannot be read is left alone; the preference
    // stays in memory and the next save writes it.
    const auto statePath = store().configURL();
    std::filesystem::remove(statePath);
    std::filesystem::create_directory(statePath);
    std::vector<std::string> lines;
    auto previous = platform::syslog::setSink([&](const std::string& line) { lines.push_back(line); });
    client->mutableLocalConfig().ui.theme = "dark";
    client->saveAppOwnedSettings();
    platform::syslog::setSink(previous);
    EXPECT_TRUE(std::filesystem::is_directory(statePath));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Tolvan: ", 0), 0u);
    EXPECT_EQ(client->localConfig().ui.theme, "dark");

    std::filesystem::remove(statePath);
    store().save(saved);
    client->saveAppOwnedSettings();
    EXPECT_EQ(store().load().ui.theme, "dark");
    EXPECT_EQ(store().load().app("com.a")->volume, 0.25);
}

TEST_F(ClientTest, ARecoveryNoticeIsShownOnceAsAnAlert)
{
    const auto base = home.path() / "Tolvan";
    std::filesystem::create_directories(base);
    { std::ofstream(base / "state.json") << "{ not json"; }
    auto client = makeClient();
    ASSERT_TRUE(spinUntil([&] { return !alerts->shown.empty(); }));
    EXPECT_EQ(alerts->shown[0].message, "Tolvan repaired its settings");
    EXPECT_FALSE(alerts->shown[0].informativeText.empty());
}

TEST_F(ClientTest, ThemeFollowsTheSettingThenTheSystem)
{
    struct Case {
        std::string theme, system;
        bool light;
    };
    const Case cases[] = {
        {"light", "Dark", true}, {"dark", "", false}, {"system", "Dark", false},
        {"system", "", true},    {"other", "dark mode", false}, {"system", "Light", true},
    };
    auto client = makeClient();
    for (const auto& c : cases) {
        client->mutableLocalConfig().ui.theme = c.theme;
        systemStyle = c.system;
        client->applyTheme();
        EXPECT_EQ(Tokens::light, c.light) << c.theme << "/" << c.system;
    }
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
