#pragma once

// One live process tap of the tap engine: the hardware objects it is made
// of, how the captured audio is scaled, and what its I/O cycles report.
//
// The I/O callback writes the buffer sizes, the counters and the level; the
// owner reads them (and writes the two activity times) from its own
// threads, each as one whole word. Everything else is set while the tap is
// being created and not changed while it runs.

#include "TolvanCore/TapProcessIdentity.hpp"
#include "TolvanCore/TapProviding.hpp"

#include "KelmarCore/LevelMeter.hpp"

#include "Support/ZeroPageBuffer.hpp"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvan {

class TolvanTapHandle final : public TapObject {
public:
    static constexpr const char* deviceStreamForm = "device-stream";
    static constexpr const char* mixdownForm = "mixdown-compensated";

    explicit TolvanTapHandle(std::string bundleID);

    const std::string bundleID;
    const double createdAt; // seconds since 1970

    // What the audio interface's processing of the application is called
    // (0: none), and its numbers for the tap and the device it plays
    // through, for the log.
    std::uint64_t processingID = 0;
    std::uint32_t tapID = 0;
    std::uint32_t aggregateID = 0;
    std::string sourceDeviceUID; // the default output when the tap was made
    float tapGainCompensation = 1.0f;
    std::string tapForm = deviceStreamForm;
    kelmar::LevelMeter meter{0.6f, 0.08f}; // touched by the I/O callback only
    double sampleRate = 0;
    // The tap's channels, one each in every cycle's input.
    std::uint32_t tapChannels = 0;
    // The channels the worker renders: the tap's own when it is a surround
    // device's stream and the output has as many (the application keeps
    // its surround), else 2.
    std::uint32_t renderChannels = 2;
    // Where a cycle renders its channels, one after another, renderChannels
    // x frames, room for the largest buffer (see runCycle); only the part
    // the cycles use takes memory.
    kelmar::ZeroPageBuffer renderBuffer;
    TapProcessIdentity processIdentity;
    std::string targetDeviceUID;

    std::atomic<std::int64_t> tapBufferFrames{0};
    std::atomic<std::int64_t> outputBufferFrames{0};
    std::atomic<std::uint64_t> ioCallbackCount{0};       // cycles that produced output
    std::atomic<std::uint64_t> rawAudioCallbackCount{0}; // cycles whose capture was not silent
    std::atomic<float> level{0.0f};                      // the meter's normalized level
    std::atomic<double> lastIOAt;                        // kept by the owner
    std::atomic<double> lastRawAudioAt{0.0};             // kept by the owner; 0 for never
};

} // namespace tolvan
