#pragma once

// What the client's tests share: a client over a scripted service, a
// temporary configuration folder, a hand-moved clock and a chosen window
// role, with statuses and replies to script.

#include "ScriptedService.hpp"

#include "TolvanAppModel/PanelState.hpp"
#include "TolvanAppModel/Tokens.hpp"

#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tolvan::client_test {

using R = TolvanRequest;


inline AppLiveStatus clientApp(const std::string& id, double volume = 0.5)
{
    AppLiveStatus a;
    a.id = id;
    a.displayName = id + " name";
    a.isRunning = true;
    a.volume = volume;
    return a;
}

inline TolvanStatus sampleStatus()
{
    TolvanStatus s;
    s.apps = {clientApp("com.a"), clientApp("com.b"), clientApp("com.c")};
    s.outputVolume = 0.4;
    s.sampleRate = 44100;
    s.bufferFrames = 256;
    return s;
}

inline TolvanReply okReply(std::optional<TolvanStatus> status = std::nullopt, std::string message = "")
{
    return TolvanReply{true, std::move(message), std::move(status), std::nullopt};
}

inline TolvanReply refusal(std::string message, std::optional<TolvanStatus> status = std::nullopt)
{
    return TolvanReply{false, std::move(message), std::move(status), std::nullopt};
}

inline TolvanReply payloadReply(const std::string& json)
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
        environment.serviceRun = [this] {
            std::lock_guard lock(statusMutex);
            return namedRun;
        };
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
    // The run the service's lock names (none by default).
    std::optional<ServiceRun::NamedRun> namedRun;
    // Last, so that it goes first: its scripts read the members above on the
    // server's threads, and a request the client sent may still be answered
    // while the test ends.
    ScriptedService service;
};

inline const std::string unavailable = "Couldn't apply that change because the audio service is unavailable.";
inline const std::string restored = " Your previous setting was restored.";

} // namespace tolvan::client_test
