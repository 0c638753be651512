#pragma once

// The simulated machine's audio processes: what each plays, where to and
// whether it runs, and this cycle's signal of each, which the world's audio
// cycle renders and its taps mute. Its members run under the world's lock.

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/CATapDescription.hpp"
#include "Simulated/AudioHost/ProcessSignal.hpp"
#include "Simulated/AudioHost/ProcessSpec.hpp"
#include "Simulated/AudioHost/WorkspaceTypes.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::audio {

class WorldProcesses {
public:
    struct Process {
        AudioObjectID id = 0;
        ProcessSpec spec;
        std::unique_ptr<SignalGenerator> generator;
        bool pidUnreadable = false;
        // This cycle's, as the world's audio cycle rendered it.
        std::vector<float> audio;           // interleaved stereo
        std::vector<AudioObjectID> targets; // the devices it plays to
        float mixdownGain = 1;              // 2 / channels of the first device
        bool audible = false;
        bool muted = false;
    };

    // What the processes need of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        virtual AudioObjectID newObjectID() = 0;
        virtual void propertyChanged(AudioObjectID object, const AudioObjectPropertyAddress& address) = 0;
        virtual std::vector<RunningApplication> runningApplications() const = 0;
        // A PID no application has and `alsoTaken` does not hold.
        virtual std::int32_t newPID(const std::function<bool(std::int32_t)>& alsoTaken) = 0;
    };

    explicit WorldProcesses(Port& port) : port_(port) {}

    // ---- world commands (throw WorldError) ----
    // `generator` renders the spec's signal (made outside the lock: it may read a file).
    AudioObjectID add(const ProcessSpec& spec, std::unique_ptr<SignalGenerator> generator);
    void remove(AudioObjectID process);
    // Every process of an application that ended.
    void removeAllOf(std::int32_t pid);
    void setRunningOutput(AudioObjectID process, bool running);
    void setRunningInput(AudioObjectID process, bool running);
    void setSignal(AudioObjectID process, const ProcessSignal& signal, std::unique_ptr<SignalGenerator> generator);
    void setDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs);
    void setPIDUnreadable(AudioObjectID process, bool unreadable);

    // The processes that follow the default output hear that it changed.
    void defaultOutputChanged();

    // ---- lookups ----
    const std::map<AudioObjectID, Process>& all() const { return processes_; }
    std::map<AudioObjectID, Process>& all() { return processes_; }
    const Process* find(AudioObjectID process) const;
    // The responsible PID of the audio process with `pid`, if there is one.
    std::optional<std::int32_t> responsiblePID(std::int32_t pid) const;
    // The objects of the processes with those PIDs, in object order.
    std::vector<AudioObjectID> withPIDs(const std::vector<std::int32_t>& pids) const;

    // Calls `f(object, process)` for each process the tap takes, in object
    // order: each one listed (looked up by object, so a tap of a few
    // processes costs nothing per other process), or, for a tap of every
    // process but some, each one not listed.
    template <class F>
    void forEachTapped(const CATapDescription& tap, F&& f) { forEachTappedIn(processes_, tap, f); }
    template <class F>
    void forEachTapped(const CATapDescription& tap, F&& f) const { forEachTappedIn(processes_, tap, f); }

private:
    template <class Processes, class F>
    static void forEachTappedIn(Processes& processes, const CATapDescription& tap, F& f)
    {
        const auto& list = tap.processes();
        if (tap.isExclusive()) {
            for (auto& [id, p] : processes)
                if (std::find(list.begin(), list.end(), id) == list.end()) f(id, p);
            return;
        }
        std::vector<AudioObjectID> listed(list.begin(), list.end());
        std::sort(listed.begin(), listed.end());
        listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
        for (const AudioObjectID id : listed)
            if (auto it = processes.find(id); it != processes.end()) f(id, it->second);
    }

    Process& require(AudioObjectID process);
    bool pidTaken(std::int32_t pid) const;

    Port& port_;
    std::map<AudioObjectID, Process> processes_;
};

} // namespace platform::audio
