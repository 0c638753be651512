#pragma once

// The whole simulated machine as JSON, for the front end's `describe`.

#include "Simulated/AudioHost/WorldDevices.hpp"
#include "Simulated/AudioHost/WorldIOProcs.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"
#include "Simulated/AudioHost/WorldStatistics.hpp"
#include "Simulated/AudioHost/WorldTaps.hpp"
#include "Simulated/AudioHost/WorldWorkspace.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>

namespace platform::audio {

class WorldDescription {
public:
    // The parts of the world it describes.
    class Port {
    public:
        virtual ~Port() = default;
        virtual const WorldDevices& devices() const = 0;
        virtual const WorldProcesses& processes() const = 0;
        virtual const WorldWorkspace& workspace() const = 0;
        virtual const WorldTaps& taps() const = 0;
        virtual const WorldIOProcs& ioProcs() const = 0;
        virtual std::size_t clientCount() const = 0;
        virtual WorldStatistics statistics() const = 0;
    };

    explicit WorldDescription(const Port& port) : port_(port) {}

    // Under the world's lock.
    nlohmann::json describe() const;

private:
    nlohmann::json devices() const;
    nlohmann::json processes() const;
    nlohmann::json applications() const;
    nlohmann::json taps() const;
    nlohmann::json ioProcs() const;

    const Port& port_;
};

} // namespace platform::audio
