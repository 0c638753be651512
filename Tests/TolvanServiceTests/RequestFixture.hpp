#pragma once

// The request dispatcher over a runtime on a simulated machine: built-in
// speakers (the default output) and microphone, a USB output, an output
// without hardware volume and a Bluetooth headset. Requests run on the
// runtime's state queue as the control server's would.

#include "RuntimeFixture.hpp"

#include "TolvanService/RequestDispatcher.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "TestSupport/Eventually.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace tolvan::test {

namespace audio = platform::audio;

// Writes past `bytes` fail with EFBIG (instead of the signal) while it lives.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

class RequestTest : public RuntimeTest {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";
    static constexpr const char* microphone = "BuiltInMicrophoneDevice";
    static constexpr const char* usb = "usb";
    static constexpr const char* soft = "soft";
    static constexpr const char* headset = "headset";

    RequestTest()
    {
        world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        addOutput(usb, "USB DAC");
        audio::DeviceSpec fixed;
        fixed.uid = soft;
        fixed.name = "Fixed Output";
        fixed.transport = audio::kAudioDeviceTransportTypeUSB;
        fixed.volumeControl = audio::VolumeControl::none;
        fixed.hasMute = false;
        world->addDevice(fixed);
        audio::DeviceSpec bluetooth;
        bluetooth.uid = headset;
        bluetooth.name = "Headset";
        bluetooth.transport = audio::kAudioDeviceTransportTypeBluetooth;
        bluetooth.inputChannels = 1;
        world->addDevice(bluetooth);
        const auto machine = std::make_shared<audio::LocalHardware>(world);
        hardware = machine;
        workspace = machine;
        previous_ = audio::setCurrentPropertyHardware(machine);
        devices = {speakers, microphone, usb, soft, headset};
        defaultOutput = speakers;
    }
    ~RequestTest() override
    {
        dispatcher.reset();
        if (runtime) {
            drain();
            runtime.reset();
        }
        audio::setCurrentPropertyHardware(previous_);
    }

    void addOutput(const std::string& uid, const std::string& name)
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = name;
        spec.transport = audio::kAudioDeviceTransportTypeUSB;
        world->addDevice(spec);
    }

    // Starts over `config` with a fresh hardware picture.
    void startWith(const TolvanConfig& config = TolvanConfig{})
    {
        writeConfig(config);
        start();
        dispatcher = std::make_unique<RequestDispatcher>(runtime->requestHost(), "3.1");
        onQueue([&] { runtime->hardwareCache().refreshNow(); });
    }

    TolvanReply handle(const TolvanRequest& request)
    {
        TolvanReply reply;
        onQueue([&] { reply = dispatcher->handleLocked(request); });
        return reply;
    }

    // Runs an asynchronous path and waits for its reply; the output switch
    // is verified in real time on the device manager's own queue.
    template <class Start>
    std::optional<TolvanReply> await(Start&& startPath)
    {
        auto slot = std::make_shared<std::optional<TolvanReply>>();
        auto lock = std::make_shared<std::mutex>();
        onQueue([&] {
            startPath([slot, lock](TolvanReply reply) {
                const std::lock_guard guard(*lock);
                *slot = std::move(reply);
            });
        });
        eventually([&] {
            drain();
            const std::lock_guard guard(*lock);
            return slot->has_value();
        });
        const std::lock_guard guard(*lock);
        return *slot;
    }

    TolvanConfig live() const { return *runtime->engine().config(); }

    static nlohmann::json payload(const TolvanReply& reply)
    {
        if (!reply.payload) return nullptr;
        return nlohmann::json::parse(reply.payload->begin(), reply.payload->end());
    }

    std::optional<double> volumeOf(const std::string& uid) const
    {
        const auto id = runtime->devices().deviceID(uid);
        return id ? runtime->devices().volume(*id) : std::nullopt;
    }
    std::string defaultUID(bool input) const
    {
        const auto id = runtime->devices().defaultDevice(input);
        if (!id) return {};
        return runtime->devices().readUID(*id).value_or("");
    }

    std::shared_ptr<audio::World> world;
    std::unique_ptr<RequestDispatcher> dispatcher;

private:
    std::shared_ptr<audio::PropertyHardware> previous_;
};

} // namespace tolvan::test
