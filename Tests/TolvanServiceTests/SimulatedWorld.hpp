#pragma once

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tolvan::test {

namespace audio = platform::audio;

// A machine with built-in speakers and microphone whose clock the test
// steps, installed as this process's audio hardware for one test.
class SimulatedWorld : public ::testing::Test {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";
    static constexpr const char* microphone = "BuiltInMicrophoneDevice";

    SimulatedWorld()
    {
        world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        hardware = std::make_shared<audio::LocalHardware>(world);
        previous_ = audio::setCurrentPropertyHardware(hardware);
    }
    ~SimulatedWorld() override { audio::setCurrentPropertyHardware(previous_); }

    audio::AudioObjectID addDevice(const std::string& uid, std::uint32_t transport = audio::kAudioDeviceTransportTypeUSB,
        std::uint32_t outputs = 2, std::uint32_t inputs = 0)
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = uid + " name";
        spec.transport = transport;
        spec.outputChannels = outputs;
        spec.inputChannels = inputs;
        return world->addDevice(spec);
    }

    std::int32_t addApplication(const std::string& bundleID)
    {
        audio::ApplicationSpec spec;
        spec.bundleID = bundleID;
        spec.name = bundleID;
        return world->addApplication(spec);
    }

    // A process of its own bundle identifier playing a tone.
    audio::AudioObjectID addTone(const std::string& bundleID, double frequency, double level,
        std::vector<std::string> devices = {}, std::int32_t pid = 0)
    {
        audio::ProcessSpec spec;
        spec.pid = pid;
        spec.bundleID = bundleID;
        spec.signal = audio::ProcessSignal::sine(frequency, level);
        spec.deviceUIDs = std::move(devices);
        return world->addProcess(spec);
    }

    // The level of a frequency on a device after enough cycles for a probe.
    double heard(const std::string& uid, double frequency)
    {
        world->advance(0.3);
        return world->probe(uid, frequency, 0.25).level;
    }

    std::size_t count(const char* what) { return world->describe()[what].size(); }
    std::size_t aggregateCount()
    {
        std::size_t n = 0;
        const auto description = world->describe();
        for (const auto& d : description["devices"])
            if (d.contains("aggregate")) ++n;
        return n;
    }

    std::shared_ptr<audio::World> world;
    std::shared_ptr<audio::LocalHardware> hardware;

private:
    std::shared_ptr<audio::PropertyHardware> previous_;
};

} // namespace tolvan::test
