#pragma once

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace coreaudio_test {

using namespace platform::audio;

// A manual-clock world with the built-in speakers and microphone, installed
// as this process's hardware for the length of one test.
class WorldFixture : public ::testing::Test {
public:
    WorldFixture()
    {
        world = std::make_shared<World>(World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        hardware = std::make_shared<LocalHardware>(world);
        previous_ = setCurrentPropertyHardware(hardware);
    }
    ~WorldFixture() override { setCurrentPropertyHardware(previous_); }

    static constexpr const char* speakers = "BuiltInSpeakerDevice";
    static constexpr const char* microphone = "BuiltInMicrophoneDevice";

    AudioObjectID device(const std::string& uid) { return world->deviceID(uid); }

    AudioObjectID addToneProcess(const std::string& bundleID, double frequency, double level,
        std::vector<std::string> devices = {})
    {
        ProcessSpec spec;
        spec.bundleID = bundleID;
        spec.signal = ProcessSignal::sine(frequency, level);
        spec.deviceUIDs = std::move(devices);
        return world->addProcess(spec);
    }

    AudioObjectID addDevice(const std::string& uid, std::uint32_t transport = kAudioDeviceTransportTypeUSB,
        std::uint32_t outputs = 2, std::uint32_t inputs = 0)
    {
        DeviceSpec spec;
        spec.uid = uid;
        spec.name = uid + " name";
        spec.transport = transport;
        spec.outputChannels = outputs;
        spec.inputChannels = inputs;
        return world->addDevice(spec);
    }

    // Runs enough cycles to fill a probe window, then probes.
    LevelReading heard(const std::string& uid, double frequency)
    {
        world->advance(0.3);
        return world->probe(uid, frequency, 0.25);
    }

    std::shared_ptr<World> world;
    std::shared_ptr<LocalHardware> hardware;

private:
    std::shared_ptr<PropertyHardware> previous_;
};

// Runs everything already posted to the queue.
inline void drain(const DispatchQueue& queue) { queue->sync([] {}); }

inline AudioObjectPropertyAddress addr(AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal, AudioObjectPropertyElement element = 0)
{
    return {selector, scope, element};
}

} // namespace coreaudio_test
