#pragma once

// A simulated machine for the device manager's tests: the in-process world
// with a manual clock, seen through a thin hardware wrapper that counts what
// the code above asks of it (reads, writes, listener registrations) and can
// make single reads or aggregate removals fail; the runtime's serial queue;
// and a device manager whose waits step the world's clock instead of
// sleeping, so switches that take seconds of device time run at once.

#include "TolvanService/TolvanDeviceManager.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test {

namespace audio = platform::audio;

// Passes every call to the world's client, counting and failing on request.
class InstrumentedHardware final : public audio::PropertyHardware {
public:
    explicit InstrumentedHardware(std::shared_ptr<audio::PropertyHardware> inner) : inner_(std::move(inner)) {}

    // ---- what the tests set ----
    void failReads(audio::AudioObjectID object, audio::AudioObjectPropertySelector selector)
    {
        std::lock_guard guard(lock_);
        failingReads_.insert({object, selector});
    }
    void failAggregateRemoval(audio::OSStatus status) { destroyStatus_ = status; }

    // ---- what the tests read ----
    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes(audio::AudioObjectPropertySelector selector) const
    {
        std::lock_guard guard(lock_);
        const auto it = writes_.find(selector);
        return it == writes_.end() ? 0 : it->second;
    }
    // Listener blocks currently registered on an object.
    int listenersOn(audio::AudioObjectID object) const
    {
        std::lock_guard guard(lock_);
        const auto it = activeListeners_.find(object);
        return it == activeListeners_.end() ? 0 : it->second;
    }
    int listenerRegistrations(audio::AudioObjectID object) const
    {
        std::lock_guard guard(lock_);
        const auto it = registrations_.find(object);
        return it == registrations_.end() ? 0 : it->second;
    }

    audio::AudioCapabilities capabilities() const override { return inner_->capabilities(); }
    std::optional<std::string> sampleRateRefusal(audio::AudioObjectID device, double rate) override
    {
        return inner_->sampleRateRefusal(device, rate);
    }
    std::optional<audio::BluetoothEndpoint> bluetoothEndpoint(const std::string& uid) override
    {
        return inner_->bluetoothEndpoint(uid);
    }
    bool hasProperty(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address) override
    {
        ++reads_;
        return inner_->hasProperty(object, address);
    }
    audio::OSStatus isPropertySettable(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address,
        bool& settable) override
    {
        return inner_->isPropertySettable(object, address, settable);
    }
    audio::OSStatus getProperty(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address,
        const std::string* qualifier, audio::PropertyValue& value) override
    {
        ++reads_;
        {
            std::lock_guard guard(lock_);
            if (failingReads_.count({object, address.mSelector}) != 0) return audio::kAudioHardwareUnspecifiedError;
        }
        return inner_->getProperty(object, address, qualifier, value);
    }
    audio::OSStatus setProperty(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address,
        const audio::PropertyValue& value) override
    {
        {
            std::lock_guard guard(lock_);
            ++writes_[address.mSelector];
        }
        return inner_->setProperty(object, address, value);
    }
    audio::OSStatus addPropertyListener(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address,
        audio::DispatchQueue queue, const audio::AudioObjectPropertyListenerBlock& block) override
    {
        const audio::OSStatus status = inner_->addPropertyListener(object, address, std::move(queue), block);
        std::lock_guard guard(lock_);
        ++registrations_[object];
        if (status == audio::kAudioHardwareNoError) ++activeListeners_[object];
        return status;
    }
    audio::OSStatus removePropertyListener(audio::AudioObjectID object, const audio::AudioObjectPropertyAddress& address,
        const audio::DispatchQueue& queue, const audio::AudioObjectPropertyListenerBlock& block) override
    {
        const audio::OSStatus status = inner_->removePropertyListener(object, address, queue, block);
        std::lock_guard guard(lock_);
        if (status == audio::kAudioHardwareNoError) --activeListeners_[object];
        return status;
    }
    audio::OSStatus createProcessTap(const audio::CATapDescription& description, audio::AudioObjectID& tap) override
    {
        return inner_->createProcessTap(description, tap);
    }
    audio::OSStatus destroyProcessTap(audio::AudioObjectID tap) override { return inner_->destroyProcessTap(tap); }
    audio::OSStatus createAggregateDevice(const audio::AggregateDeviceDescription& description,
        audio::AudioObjectID& device) override
    {
        return inner_->createAggregateDevice(description, device);
    }
    audio::OSStatus destroyAggregateDevice(audio::AudioObjectID device) override
    {
        if (const audio::OSStatus status = destroyStatus_; status != audio::kAudioHardwareNoError) return status;
        return inner_->destroyAggregateDevice(device);
    }
    audio::OSStatus createIOProcIDWithBlock(audio::AudioDeviceIOProcID& procID, audio::AudioObjectID device,
        audio::DispatchQueue queue, audio::AudioDeviceIOBlock block) override
    {
        return inner_->createIOProcIDWithBlock(procID, device, std::move(queue), std::move(block));
    }
    audio::OSStatus destroyIOProcID(audio::AudioObjectID device, audio::AudioDeviceIOProcID procID) override
    {
        return inner_->destroyIOProcID(device, procID);
    }
    audio::OSStatus start(audio::AudioObjectID device, audio::AudioDeviceIOProcID procID) override
    {
        return inner_->start(device, procID);
    }
    audio::OSStatus stop(audio::AudioObjectID device, audio::AudioDeviceIOProcID procID) override
    {
        return inner_->stop(device, procID);
    }
    std::uint64_t currentHostTime() override { return inner_->currentHostTime(); }
    std::vector<audio::RunningApplication> runningApplications() override { return inner_->runningApplications(); }
    std::optional<audio::RunningApplication> frontmostApplication() override { return inner_->frontmostApplication(); }
    std::optional<std::vector<audio::WindowInfo>> windowList() override { return inner_->windowList(); }
    std::int32_t responsiblePID(std::int32_t pid) override { return inner_->responsiblePID(pid); }
    std::uint64_t addObserver(audio::WorkspaceNotification name, audio::DispatchQueue queue,
        audio::WorkspaceObserverBlock block) override
    {
        return inner_->addObserver(name, std::move(queue), std::move(block));
    }
    void removeObserver(std::uint64_t token) override { inner_->removeObserver(token); }

private:
    std::shared_ptr<audio::PropertyHardware> inner_;
    mutable std::mutex lock_;
    std::set<std::pair<audio::AudioObjectID, audio::AudioObjectPropertySelector>> failingReads_;
    std::map<audio::AudioObjectPropertySelector, std::uint64_t> writes_;
    std::map<audio::AudioObjectID, int> activeListeners_;
    std::map<audio::AudioObjectID, int> registrations_;
    std::atomic<std::uint64_t> reads_{0};
    std::atomic<audio::OSStatus> destroyStatus_{audio::kAudioHardwareNoError};
};

// A simulated machine with one output device whose every property read in
// this process is counted (see InstrumentedHardware), while it lives.
struct InstrumentedWorld {
    InstrumentedWorld(const std::string& uid, const std::string& name)
        : world(std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512))
    {
        audio::DeviceSpec spec;
        spec.uid = uid;
        spec.name = name;
        device = world->addDevice(spec);
        hardware = std::make_shared<InstrumentedHardware>(std::make_shared<audio::LocalHardware>(world));
        previous_ = audio::setCurrentPropertyHardware(hardware);
    }
    ~InstrumentedWorld() { audio::setCurrentPropertyHardware(previous_); }
    InstrumentedWorld(const InstrumentedWorld&) = delete;
    InstrumentedWorld& operator=(const InstrumentedWorld&) = delete;

    std::shared_ptr<audio::World> world;
    audio::AudioObjectID device = 0;
    std::shared_ptr<InstrumentedHardware> hardware;

private:
    std::shared_ptr<audio::PropertyHardware> previous_;
};

// The built-in speakers and microphone, a state queue, and a device manager
// (listeners not installed unless a test asks).
class DeviceWorld : public ::testing::Test {
public:
    static constexpr const char* speakers = "BuiltInSpeakerDevice";
    static constexpr const char* microphone = "BuiltInMicrophoneDevice";

    DeviceWorld()
    {
        world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
        world->addDefaultHardware();
        hardware = std::make_shared<InstrumentedHardware>(std::make_shared<audio::LocalHardware>(world));
        previous_ = audio::setCurrentPropertyHardware(hardware);
        stateQueue = std::make_shared<platform::dispatch::SerialQueue>("tolvan.runtime");

        TolvanDeviceManager::Timing timing;
        timing.now = [this] { return clock.load(); };
        timing.sleep = [this](double seconds) {
            ++sleeps;
            world->advance(seconds);
        };
        timing.afterOnStateQueue = [this](double seconds, std::function<void()> work) {
            ++polls;
            // A machine whose reads are slow: each poll costs more time than it waits.
            if (slowReadSeconds > 0) clock = clock + seconds + slowReadSeconds;
            world->advance(seconds);
            stateQueue->async(std::move(work));
        };
        manager = std::make_shared<TolvanDeviceManager>(hardware, stateQueue, std::move(timing));
        manager->onDevicesChanged = [this] { ++devicesChanged; };
        manager->onDefaultOutputChanged = [this](const std::string& uid) {
            std::lock_guard guard(eventsLock_);
            defaultOutputEvents.push_back(uid);
        };
    }

    ~DeviceWorld() override
    {
        settle();
        manager.reset();
        settle();
        audio::setCurrentPropertyHardware(previous_);
    }

    // Runs every listener delivery already posted, and what those post.
    void settle()
    {
        for (int i = 0; i < 4; ++i) stateQueue->sync([] {});
    }

    // Runs `work` on the state queue and waits for it.
    template <class Work>
    auto onState(Work&& work)
    {
        using Result = decltype(work());
        if constexpr (std::is_void_v<Result>) {
            stateQueue->sync([&] { work(); });
        } else {
            std::optional<Result> result;
            stateQueue->sync([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

    // Installs the listeners as the runtime does, on the state queue.
    void installListeners()
    {
        stateQueue->sync([&] {
            manager->installListeners();
            manager->refreshOutputListeners();
        });
    }

    audio::DeviceSpec spec(const std::string& uid, std::uint32_t transport = audio::kAudioDeviceTransportTypeUSB,
        std::uint32_t outputs = 2, std::uint32_t inputs = 0)
    {
        audio::DeviceSpec s;
        s.uid = uid;
        s.name = uid + " name";
        s.transport = transport;
        s.outputChannels = outputs;
        s.inputChannels = inputs;
        return s;
    }

    audio::AudioObjectID addDevice(const std::string& uid, std::uint32_t transport = audio::kAudioDeviceTransportTypeUSB,
        std::uint32_t outputs = 2, std::uint32_t inputs = 0)
    {
        return world->addDevice(spec(uid, transport, outputs, inputs));
    }

    audio::AudioObjectID id(const std::string& uid) const { return world->deviceID(uid); }

    // What the system reads now, straight from the hardware.
    std::string defaultOutput() const { return uidOf(audio::kAudioHardwarePropertyDefaultOutputDevice); }
    std::string defaultInput() const { return uidOf(audio::kAudioHardwarePropertyDefaultInputDevice); }
    std::string alertDevice() const { return uidOf(audio::kAudioHardwarePropertyDefaultSystemOutputDevice); }

    static std::optional<float> elementVolume(audio::AudioObjectID device, audio::AudioObjectPropertyElement element)
    {
        float value = 0;
        if (audio::AudioObjectGetPropertyData(device, {audio::kAudioDevicePropertyVolumeScalar,
                                                       audio::kAudioObjectPropertyScopeOutput, element},
                value)
            != audio::kAudioHardwareNoError)
            return std::nullopt;
        return value;
    }
    static bool setElementVolume(audio::AudioObjectID device, audio::AudioObjectPropertyElement element, float value)
    {
        return audio::AudioObjectSetPropertyData(device,
                   {audio::kAudioDevicePropertyVolumeScalar, audio::kAudioObjectPropertyScopeOutput, element}, value)
            == audio::kAudioHardwareNoError;
    }
    static std::optional<bool> muted(audio::AudioObjectID device)
    {
        std::uint32_t value = 0;
        if (audio::AudioObjectGetPropertyData(device, {audio::kAudioDevicePropertyMute, audio::kAudioObjectPropertyScopeOutput, 0},
                value)
            != audio::kAudioHardwareNoError)
            return std::nullopt;
        return value != 0;
    }
    static double sampleRate(audio::AudioObjectID device)
    {
        double value = 0;
        audio::AudioObjectGetPropertyData(device, {audio::kAudioDevicePropertyNominalSampleRate}, value);
        return value;
    }

    void setFaults(const std::function<void(audio::WorldFaults&)>& change)
    {
        auto faults = world->faults();
        change(faults);
        world->setFaults(faults);
    }

    std::vector<std::string> defaultOutputEventsSeen()
    {
        std::lock_guard guard(eventsLock_);
        return defaultOutputEvents;
    }

    static DeviceSettings settingsFor(const std::string& uid)
    {
        DeviceSettings s;
        s.id = uid;
        return s;
    }

    std::shared_ptr<audio::World> world;
    std::shared_ptr<InstrumentedHardware> hardware;
    std::shared_ptr<platform::dispatch::SerialQueue> stateQueue;
    std::shared_ptr<TolvanDeviceManager> manager;

    std::atomic<double> clock{1000.0};
    std::atomic<int> sleeps{0};
    std::atomic<int> polls{0};
    std::atomic<double> slowReadSeconds{0};
    std::atomic<int> devicesChanged{0};
    std::vector<std::string> defaultOutputEvents;

private:
    std::string uidOf(audio::AudioObjectPropertySelector selector) const
    {
        audio::AudioObjectID device = 0;
        if (audio::AudioObjectGetPropertyData(audio::kAudioObjectSystemObject, {selector}, device) != audio::kAudioHardwareNoError)
            return {};
        std::string uid;
        audio::AudioObjectGetPropertyData(device, {audio::kAudioDevicePropertyDeviceUID}, uid);
        return uid;
    }

    std::shared_ptr<audio::PropertyHardware> previous_;
    std::mutex eventsLock_;
};

} // namespace tolvan::test
