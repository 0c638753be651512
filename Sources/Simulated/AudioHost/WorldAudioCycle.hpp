#pragma once

// The simulated machine's audio cycle. Each cycle renders every process's
// signal, hands each running IOProc its aggregate's input (subdevice
// inputs, then taps) and collects its output, then mixes every device: the
// processes playing to it that no tap being read mutes, plus what IOProcs of
// aggregates built on it wrote, scaled by the device's volume and mute. A
// cycle's IOProc that misses its deadline contributes silence and is
// counted. It takes the world's lock itself, and lets go of it while the
// IOProcs run.

#include "Simulated/AudioHost/IOCycle.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldClock.hpp"
#include "Simulated/AudioHost/WorldDevices.hpp"
#include "Simulated/AudioHost/WorldIOProcs.hpp"
#include "Simulated/AudioHost/WorldProbes.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"
#include "Simulated/AudioHost/WorldStatistics.hpp"
#include "Simulated/AudioHost/WorldTaps.hpp"

#include "Platform/Dispatch/RealTimeThread.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::audio {

class WorldAudioCycle {
public:
    // The parts of the world a cycle plays.
    class Port {
    public:
        virtual ~Port() = default;
        // The world's lock.
        virtual std::unique_lock<platform::dispatch::PriorityInheritanceMutex> lock() const = 0;
        virtual WorldClock& clock() const = 0;
        virtual WorldDevices& devices() const = 0;
        virtual WorldProcesses& processes() const = 0;
        virtual WorldTaps& taps() const = 0;
        virtual const WorldIOProcs& ioProcs() const = 0;
        virtual WorldProbes& probes() const = 0;
        virtual bool asleep() const = 0;
        // The client's sink; null once it has gone.
        virtual std::shared_ptr<WorldClientSink> sink(ClientID client) const = 0;
    };

    // `bufferFrames` per cycle at `sampleRate`.
    WorldAudioCycle(Port& port, double sampleRate, std::uint32_t bufferFrames)
        : port_(port), sampleRate_(sampleRate), bufferFrames_(bufferFrames)
    {
    }

    // Runs one cycle; `deadline` bounds the wait for IOProcs (none: wait
    // for every one).
    void run(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Hands this cycle's input to the running IOProcs, then mixes what they
    // returned for the previous cycle (see World::runPipelinedCycle).
    void runPipelined(std::chrono::steady_clock::duration answerTime);
    // Runs whole cycles covering `seconds`.
    void advance(double seconds);

    // Under the world's lock.
    WorldStatistics statistics() const { return statistics_; }

private:
    // The IOProcs' cycles of one world cycle and the clients that run them;
    // the batch completes when every one has answered (null: none runs).
    struct Handout {
        std::vector<std::shared_ptr<IOCycle>> jobs;
        std::vector<std::shared_ptr<WorldClientSink>> sinks;
        std::shared_ptr<IOCycleBatch> batch;
        std::chrono::steady_clock::time_point due;
    };

    // Renders the processes and hands each running IOProc its cycle.
    Handout handOut();
    // Waits for the IOProcs' answers until `deadline` (none: for every one),
    // then takes in what has arrived but was not yet read.
    static void awaitAnswers(const Handout& handout, std::optional<std::chrono::steady_clock::time_point> deadline);
    // Mixes the devices with the processes of this cycle and the IOProcs'
    // output of `handout` (silence for each one that has not answered).
    void finish(const Handout& handout);

    // The steps of a cycle under the world's lock.
    void renderProcesses(std::uint32_t frames);
    std::shared_ptr<IOCycle> buildCycle(const WorldIOProcs::IOProc& proc, std::uint32_t frames,
        const AudioTimeStamp& stamp);
    void mix(std::uint32_t frames, const std::vector<std::shared_ptr<IOCycle>>& jobs,
        std::vector<WorldProbes::Recording>& finished);

    Port& port_;
    const double sampleRate_;
    const std::uint32_t bufferFrames_;
    std::uint64_t cycleNumber_ = 0;
    double sampleTime_ = 0;
    WorldStatistics statistics_;
    // The pipelined cycle still out with the IOProcs; only the thread that
    // runs the cycles touches it.
    Handout inFlight_;
};

} // namespace platform::audio
