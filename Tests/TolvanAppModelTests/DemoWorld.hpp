#pragma once

// The simulated audio host playing its demo world, the real service on it,
// and the application's client talking to that service: what the
// end-to-end tests start before acting as a person would.

#include "ScriptedService.hpp"

#include "TestSupport/ChildProgram.hpp"
#include "TestSupport/ListeningSocket.hpp"

#include "TolvanCore/TolvanChannel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct DemoWorld {
    TempDir home;
    std::string hostSocket = (home.path() / "host.sock").string();
    ChildProgram host{TOLVAN_AUDIO_HOST_PROGRAM, {"--socket", hostSocket, "--demo"}, homeVariables(home.path())};
    std::unique_ptr<ChildProgram> service;
    std::unique_ptr<tolvan::TolvanClient> client;

    // The host once it takes connections, and the service started on it.
    bool startService()
    {
        if (!host.started() || !spinUntil([&] { return acceptsConnections(hostSocket); }, 10)) return false;
        service = std::make_unique<ChildProgram>(TOLVAN_TEST_SERVICE, std::vector<std::string>{},
                                                 serviceVariables());
        return service->started();
    }

    std::vector<std::string> serviceVariables() const
    {
        auto variables = homeVariables(home.path());
        variables.push_back("TOLVAN_AUDIO_HOST_SOCKET=" + hostSocket);
        return variables;
    }

    // The application's client for the service, polled only by the test.
    tolvan::TolvanClient& connectClient()
    {
        tolvan::TolvanClient::Environment environment;
        const TolvanHomeFolders folders(home.path());
        environment.storeBase = folders.configuration;
        environment.send = sendTo(tolvan::TolvanChannel::socketPath(folders.runtime.string()));
        environment.interfaceStyle = [] { return std::string(); };
        environment.pollsOnTimer = false;
        client = std::make_unique<tolvan::TolvanClient>(environment);
        return *client;
    }

    // The service and the client, connected once the service lists the
    // demo's applications.
    bool start()
    {
        if (!startService()) return false;
        connectClient();
        return until([&] { return client->connected() && client->status().apps.size() >= 3; });
    }

    // Polls the service while waiting, as the running application does.
    bool until(const std::function<bool()>& done, double seconds = 30)
    {
        return spinUntil(
            [&] {
                if (!client->refreshInFlight()) client->refresh();
                return done();
            },
            seconds);
    }

    std::optional<double> confirmedVolume(const std::string& app) const
    {
        for (const auto& a : client->confirmedStatus().apps)
            if (a.id == app) return a.volume;
        return std::nullopt;
    }
};
