#include "ClientFixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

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

// The service acknowledges a fader step without a status. The step that
// takes an application under control changes more than its level, so the
// client asks for the status that shows it at once rather than at the next
// poll (after the status in flight, asked for before the step and dropped);
// a step of an application the status already shows under control asks for
// none.
TEST_F(ClientTest, AStepTakingAnApplicationUnderControlAsksForTheStatusThatShowsIt)
{
    service.setScript([this](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::Status>()) {
            service.waitForRelease();
            return okReply(serviceStatus());
        }
        if (const auto* step = r.get<R::SetAppVolume>()) {
            auto status = serviceStatus();
            for (auto& app : status.apps) {
                if (app.id != step->bundleID) continue;
                app.volume = step->volume;
                app.userControlled = true;
            }
            setServiceStatus(status);
            return okReply();
        }
        return okReply(serviceStatus());
    });
    const auto make = [](double v) { return R::SetAppVolume{"com.a", v}; };
    const auto row = [](const TolvanStatus& status) {
        return *std::find_if(status.apps.begin(), status.apps.end(), [](const AppLiveStatus& a) { return a.id == "com.a"; });
    };
    for (const bool pollInFlight : {false, true}) {
        const char* const situation = pollInFlight ? "a poll in flight" : "no poll in flight";
        setServiceStatus(sampleStatus());
        auto client = makeClient();
        ASSERT_NE(row(client->confirmedStatus()).userControlled, true) << situation;
        if (pollInFlight) {
            service.hold();
            const auto asked = service.requests("status").size();
            client->refresh();
            ASSERT_TRUE(spinUntil([&] { return service.requests("status").size() > asked; })) << situation;
        }
        // A step's reply is handled once the control revision has moved past
        // both the step and its reply.
        auto revision = client->controlRevision();
        client->liveVolume("app:com.a", 0.3, true, make);
        ASSERT_TRUE(spinUntil([&] { return client->controlRevision() == revision + 2; })) << situation;
        service.release();
        EXPECT_TRUE(spinUntil([&] { return row(client->confirmedStatus()).userControlled == true; })) << situation;
        EXPECT_EQ(row(client->status()).userControlled, true) << situation;
        EXPECT_EQ(row(client->status()).volume, 0.3) << situation;

        ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); })) << situation;
        const auto asked = service.requests("status").size();
        revision = client->controlRevision();
        client->liveVolume("app:com.a", 0.4, true, make);
        ASSERT_TRUE(spinUntil([&] { return client->controlRevision() == revision + 2; })) << situation;
        EXPECT_FALSE(client->refreshInFlight()) << situation;
        EXPECT_EQ(service.requests("status").size(), asked) << situation;
    }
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

} // namespace
