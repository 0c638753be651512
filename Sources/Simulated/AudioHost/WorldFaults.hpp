#pragma once

#include "Simulated/AudioHost/AudioTypes.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

// Every hardware behaviour the code above must cope with, injectable.
struct WorldFaults {
    enum class DefaultOutputWrite { normal, late, never, settlesOnOther };
    enum class Operation { createTap, createDeviceStreamTap, createAggregate, createIOProc, startDevice };

    struct RefusedWrite {
        AudioObjectPropertySelector selector = 0; // 0: any property
        std::string deviceUID;                    // empty: any object
        friend bool operator==(const RefusedWrite&, const RefusedWrite&) = default;
    };

    DefaultOutputWrite defaultOutputWrite = DefaultOutputWrite::normal;
    double defaultOutputDelay = 0;     // seconds, for `late`
    std::string defaultOutputSettleUID; // for `settlesOnOther`
    std::vector<RefusedWrite> refusedWrites;
    std::set<Operation> refusedOperations;
    double slowReadSeconds = 0;
    std::int64_t slowReadsRemaining = 0; // negative: every read until cleared
};

} // namespace platform::audio
