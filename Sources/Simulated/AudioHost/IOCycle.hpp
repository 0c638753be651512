#pragma once

// One I/O cycle of one IOProc as the world hands it to the IOProc's owner:
// the input streams to read, the output streams to fill, and a completion
// the world waits for until the cycle's deadline. The owner runs the block in
// chunks of the device's buffer frame size.

#include "Simulated/AudioHost/PropertyHardware.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::audio {

// Counts the cycles of one world cycle still running; the world waits on it.
class IOCycleBatch {
public:
    explicit IOCycleBatch(std::size_t pending) : pending_(pending) {}
    void completeOne();
    // True when every cycle completed; false when the deadline passed first
    // (no deadline: wait for all).
    bool wait(std::optional<std::chrono::steady_clock::time_point> deadline);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::size_t pending_;
};

struct IOCycle {
    std::uint64_t client = 0;
    AudioDeviceIOProcID procID;
    AudioObjectID device = 0;
    std::uint64_t number = 0;
    AudioTimeStamp now;
    std::uint32_t frames = 0;
    std::uint32_t chunkFrames = 0;
    // Input streams: channel count and whether the IOProc receives the stream
    // (an unused stream arrives without data). Data of all streams in order,
    // each frames x channels interleaved floats (unused streams take no room).
    std::vector<std::uint32_t> inputChannels;
    std::vector<std::uint8_t> inputOn;
    std::vector<float> inputData;
    std::vector<std::uint32_t> outputChannels;
    std::vector<float> outputData; // zeroed by the world, filled by the block

    std::shared_ptr<IOCycleBatch> batch;

    // Marks the output ready (once); the world ignores it after the deadline.
    void complete();
    bool isComplete() const { return completed_.load(std::memory_order_acquire); }

    // Runs `block` over the whole cycle, one chunk of `chunkFrames` at a time.
    void run(const AudioDeviceIOBlock& block);

private:
    std::atomic<bool> completed_{false};
};

} // namespace platform::audio
