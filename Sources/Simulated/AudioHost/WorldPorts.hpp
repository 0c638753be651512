#pragma once

// How the world answers each of its collaborators: one small port per
// collaborator, which that collaborator's header declares
// (WorldWorkspace::Port, ...), so a reader of a collaborator sees all it may
// touch of the world. Included only by World.cpp.

#include "Simulated/AudioHost/World.hpp"
#include "Simulated/AudioHost/WorldState.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace platform::audio {

struct World::Ports {
    class Workspace final : public WorldWorkspace::Port {
    public:
        explicit Workspace(World& world) : world_(world) {}
        std::shared_ptr<WorldClientSink> sink(ClientID client) const override { return world_.sink(client); }

    private:
        World& world_;
    };

    class Processes final : public WorldProcesses::Port {
    public:
        explicit Processes(World& world) : world_(world) {}
        AudioObjectID newObjectID() override { return world_.state_->nextObject++; }
        void propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& changed) override
        {
            world_.state_->notify(object, changed);
        }
        std::vector<RunningApplication> runningApplications() const override
        {
            return world_.workspace_.runningApplications();
        }
        std::int32_t newPID(const std::function<bool(std::int32_t)>& alsoTaken) override
        {
            return world_.workspace_.newPID(alsoTaken);
        }

    private:
        World& world_;
    };

    class Taps final : public WorldTaps::Port {
    public:
        explicit Taps(World& world) : world_(world) {}
        AudioObjectID newObjectID() override { return world_.state_->nextObject++; }
        bool refused(WorldFaults::Operation operation) const override { return world_.state_->refused(operation); }
        bool hasDevice(const std::string& uid) const override { return world_.state_->deviceByUID(uid) != nullptr; }
        bool hasProcess(AudioObjectID process) const override { return world_.processes_.find(process) != nullptr; }
        void heldTapsChanged() override { world_.state_->notifyHeldTaps(); }

    private:
        World& world_;
    };

    explicit Ports(World& world) : workspace(world), processes(world), taps(world) {}

    Workspace workspace;
    Processes processes;
    Taps taps;
};

} // namespace platform::audio
