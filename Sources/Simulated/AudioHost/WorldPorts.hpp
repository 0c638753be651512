#pragma once

// How the world answers each of its collaborators: one small port per
// collaborator, which that collaborator's header declares (WorldDevices::Port,
// ...), so a reader of a collaborator sees all it may touch of the world.
// Included only by World.cpp.

#include "Simulated/AudioHost/World.hpp"

#include <memory>
#include <mutex>

namespace platform::audio {

struct World::Ports {
    class Devices final : public WorldDevices::Port {
    public:
        explicit Devices(World& world) : world_(world) {}
        AudioObjectID newObjectID() override { return world_.nextObject_++; }
        bool refused(WorldFaults::Operation operation) const override { return world_.refused(operation); }
        void propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& changed) override
        {
            world_.properties_.notify(object, changed);
        }
        void deviceListChanged(std::optional<ClientID> onlyClient) override
        {
            world_.properties_.notifyDeviceList(onlyClient);
        }
        void defaultOutputChanged() override { world_.processes_.defaultOutputChanged(); }
        void deviceGone(AudioObjectID device) override
        {
            world_.ioProcs_.deviceGone(device);
            world_.probes_.deviceGone(device);
        }

    private:
        World& world_;
    };

    class Processes final : public WorldProcesses::Port {
    public:
        explicit Processes(World& world) : world_(world) {}
        AudioObjectID newObjectID() override { return world_.nextObject_++; }
        void propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& changed) override
        {
            world_.properties_.notify(object, changed);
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

    class Workspace final : public WorldWorkspace::Port {
    public:
        explicit Workspace(World& world) : world_(world) {}
        std::shared_ptr<WorldClientSink> sink(ClientID client) const override { return world_.sink(client); }

    private:
        World& world_;
    };

    class Taps final : public WorldTaps::Port {
    public:
        explicit Taps(World& world) : world_(world) {}
        AudioObjectID newObjectID() override { return world_.nextObject_++; }
        bool refused(WorldFaults::Operation operation) const override { return world_.refused(operation); }
        bool hasDevice(const std::string& uid) const override { return world_.devices_.byUID(uid) != nullptr; }
        bool hasProcess(AudioObjectID process) const override { return world_.processes_.find(process) != nullptr; }
        void heldTapsChanged() override
        {
            world_.properties_.notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyHeldTaps));
        }

    private:
        World& world_;
    };

    class IOProcs final : public WorldIOProcs::Port {
    public:
        explicit IOProcs(World& world) : world_(world) {}
        bool refused(WorldFaults::Operation operation) const override { return world_.refused(operation); }
        const WorldDevices::Device* device(AudioObjectID device) const override { return world_.devices_.find(device); }
        void tapsStarted() override { world_.taps_.tapsStarted(); }

    private:
        World& world_;
    };

    class Properties final : public WorldProperties::Port {
    public:
        explicit Properties(World& world) : world_(world) {}
        WorldDevices& devices() const override { return world_.devices_; }
        const WorldProcesses& processes() const override { return world_.processes_; }
        const WorldTaps& taps() const override { return world_.taps_; }
        WorldIOProcs& ioProcs() const override { return world_.ioProcs_; }
        WorldFaults& faults() const override { return world_.faults_; }
        double now() const override { return world_.clock_.now(); }
        std::shared_ptr<WorldClientSink> sink(ClientID client) const override { return world_.sink(client); }

    private:
        World& world_;
    };

    class Probes final : public WorldProbes::Port {
    public:
        explicit Probes(World& world) : world_(world) {}
        std::unique_lock<platform::dispatch::PriorityInheritanceMutex> lock() const override
        {
            return std::unique_lock(world_.mutex_);
        }
        const WorldDevices& devices() const override { return world_.devices_; }

    private:
        World& world_;
    };

    class AudioCycle final : public WorldAudioCycle::Port {
    public:
        explicit AudioCycle(World& world) : world_(world) {}
        std::unique_lock<platform::dispatch::PriorityInheritanceMutex> lock() const override
        {
            return std::unique_lock(world_.mutex_);
        }
        WorldClock& clock() const override { return world_.clock_; }
        WorldDevices& devices() const override { return world_.devices_; }
        WorldProcesses& processes() const override { return world_.processes_; }
        WorldTaps& taps() const override { return world_.taps_; }
        const WorldIOProcs& ioProcs() const override { return world_.ioProcs_; }
        WorldProbes& probes() const override { return world_.probes_; }
        bool asleep() const override { return world_.workspace_.isAsleep(); }
        std::shared_ptr<WorldClientSink> sink(ClientID client) const override { return world_.sink(client); }

    private:
        World& world_;
    };

    class Description final : public WorldDescription::Port {
    public:
        explicit Description(World& world) : world_(world) {}
        const WorldDevices& devices() const override { return world_.devices_; }
        const WorldProcesses& processes() const override { return world_.processes_; }
        const WorldWorkspace& workspace() const override { return world_.workspace_; }
        const WorldTaps& taps() const override { return world_.taps_; }
        const WorldIOProcs& ioProcs() const override { return world_.ioProcs_; }
        std::size_t clientCount() const override { return world_.clients_.size(); }
        WorldStatistics statistics() const override { return world_.cycle_.statistics(); }

    private:
        World& world_;
    };

    explicit Ports(World& world)
        : devices(world), processes(world), workspace(world), taps(world), ioProcs(world), properties(world),
          probes(world), audioCycle(world), description(world)
    {
    }

    Devices devices;
    Processes processes;
    Workspace workspace;
    Taps taps;
    IOProcs ioProcs;
    Properties properties;
    Probes probes;
    AudioCycle audioCycle;
    Description description;
};

} // namespace platform::audio
