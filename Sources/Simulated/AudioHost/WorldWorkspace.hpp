#pragma once

// The simulated machine's workspace: its running applications, the
// frontmost one and the order they were activated in, sleep and wake, and
// the clients that observe them. Its members run under the world's lock.

#include "Simulated/AudioHost/ApplicationSpec.hpp"
#include "Simulated/AudioHost/WorkspaceTypes.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform::audio {

class WorldWorkspace {
public:
    // What the workspace needs of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        // The client's sink; null once it has gone.
        virtual std::shared_ptr<WorldClientSink> sink(ClientID client) const = 0;
    };

    explicit WorldWorkspace(Port& port) : port_(port) {}

    // ---- world commands (throw WorldError) ----
    std::int32_t addApplication(const ApplicationSpec& spec);
    // The world removes the application's audio processes besides.
    void removeApplication(std::int32_t pid);
    void activateApplication(std::int32_t pid);
    void sleep();
    void wake();

    // ---- what clients read and observe ----
    bool isAsleep() const { return asleep_; }
    std::vector<RunningApplication> runningApplications() const;
    std::optional<RunningApplication> frontmostApplication() const;
    std::int32_t frontmostPID() const { return frontmost_; }
    std::vector<WindowInfo> windowList() const;
    bool hasApplication(std::int32_t pid) const { return applications_.count(pid) != 0; }
    void addObserver(ClientID client, std::uint64_t key, WorkspaceNotification name);
    void removeObserver(ClientID client, std::uint64_t key);
    // A client that ended observes nothing.
    void forget(ClientID client);

    // A PID for a new application or process: the next one that no
    // application has and that `alsoTaken` does not hold (the audio
    // processes' PIDs, for a process).
    std::int32_t newPID(const std::function<bool(std::int32_t)>& alsoTaken = {});

private:
    struct Application {
        RunningApplication app;
        std::uint64_t activationOrder = 0;
    };

    struct Observer {
        ClientID client = 0;
        std::uint64_t key = 0;
        WorkspaceNotification name{};
    };

    void notify(const WorkspaceEvent& event);

    Port& port_;
    std::map<std::int32_t, Application> applications_;
    std::vector<Observer> observers_;
    std::int32_t nextPID_ = 1000;
    std::int32_t frontmost_ = 0;
    std::uint64_t activationCounter_ = 0;
    bool asleep_ = false;
};

} // namespace platform::audio
