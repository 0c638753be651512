#pragma once

// The runtime on a simulated machine whose devices the test adds and whose
// default output it changes, with two tapped applications to follow them.
// The suite's sources are compiled together in combined translation units,
// where two private copies of the fixture would collide.

#include "RuntimeFixture.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvan::test {

namespace audio = platform::audio;

class DeviceChangeTest : public RuntimeTest {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";

    DeviceChangeTest()
    {
        world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        const auto machine = std::make_shared<audio::LocalHardware>(world);
        hardware = machine;
        workspace = machine;
        previous_ = audio::setCurrentPropertyHardware(machine);
        devices = {speakers, "usb"};
        defaultOutput = speakers;
    }
    ~DeviceChangeTest() override
    {
        if (runtime) {
            drain();
            runtime.reset();
        }
        audio::setCurrentPropertyHardware(previous_);
    }

    audio::AudioObjectID addOutput(const std::string& uid, std::uint32_t transport = audio::kAudioDeviceTransportTypeUSB)
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = uid + " name";
        spec.transport = transport;
        spec.outputChannels = 2;
        return world->addDevice(spec);
    }

    // Two tapped applications whose workers play to the built-in speakers.
    void startWithTwoTappedApps(TolvanConfig config = {})
    {
        AppAudioState routed = engagedApp(editor);
        routed.redirectUID = "usb";
        config.apps = {engagedApp(player), routed};
        writeConfig(config);
        start();
        warmUp();
        discover({{player, {true, false}}, {editor, {true, false}}});
        taps->facts[player] = {true, speakers, speakers, time.now, time.now, time.now};
        taps->facts[editor] = {true, speakers, "usb", time.now, time.now, time.now};
        ASSERT_EQ(taps->createdCount(player), 1u);
        ASSERT_EQ(taps->createdCount(editor), 1u);
    }

    std::size_t linesStarting(const std::string& prefix) const
    {
        std::size_t n = 0;
        for (const auto& line : log.messages())
            if (line.rfind(prefix, 0) == 0) ++n;
        return n;
    }

    bool tapped(const std::string& id) const { return runtime->engine().hasTap(id); }

    std::shared_ptr<audio::World> world;

private:
    std::shared_ptr<audio::PropertyHardware> previous_;
};

} // namespace tolvan::test
