#pragma once

// An application playing a quiet tone on a simulated machine, as the
// benchmarks that give a service a world of playing applications add them.

#include "Simulated/AudioHost/World.hpp"

#include <string>

namespace bench {

inline void addPlayingApplication(platform::audio::World& world, const std::string& bundleID, const std::string& name)
{
    platform::audio::ApplicationSpec spec;
    spec.bundleID = bundleID;
    spec.name = name;
    platform::audio::ProcessSpec process;
    process.pid = world.addApplication(spec);
    process.bundleID = bundleID;
    process.signal = platform::audio::ProcessSignal::sine(440, 0.1);
    world.addProcess(process);
}

} // namespace bench
