#pragma once

// How the world answers each of its collaborators: one small port per
// collaborator, which that collaborator's header declares
// (WorldWorkspace::Port, ...), so a reader of a collaborator sees all it may
// touch of the world. Included only by World.cpp.

#include "Simulated/AudioHost/World.hpp"

#include <memory>

namespace platform::audio {

struct World::Ports {
    class Workspace final : public WorldWorkspace::Port {
    public:
        explicit Workspace(World& world) : world_(world) {}
        std::shared_ptr<WorldClientSink> sink(ClientID client) const override { return world_.sink(client); }

    private:
        World& world_;
    };

    explicit Ports(World& world) : workspace(world) {}

    Workspace workspace;
};

} // namespace platform::audio
