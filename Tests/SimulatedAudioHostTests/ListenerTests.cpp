#include "WorldFixture.hpp"

#include "Platform/Desktop/Workspace.hpp"

#include <atomic>
#include <functional>
#include <mutex>

namespace coreaudio_test {
namespace {

// Records each firing and whether it ran on the queue it was registered with.
struct Recorder {
    DispatchQueue queue = std::make_shared<platform::dispatch::SerialQueue>("test.listeners");
    std::mutex mutex;
    std::vector<AudioObjectPropertySelector> fired;
    bool allOnQueue = true;

    AudioObjectPropertyListenerBlock block()
    {
        return AudioObjectPropertyListenerBlock([this](std::span<const AudioObjectPropertyAddress> addresses) {
            std::lock_guard lock(mutex);
            allOnQueue = allOnQueue && queue->isCurrent();
            for (const auto& a : addresses) fired.push_back(a.mSelector);
        });
    }

    std::vector<AudioObjectPropertySelector> take()
    {
        drain(queue);
        std::lock_guard lock(mutex);
        return std::exchange(fired, {});
    }
};

class Listeners : public WorldFixture {
public:
    Recorder recorder;

    void listen(AudioObjectID object, AudioObjectPropertyAddress address)
    {
        ASSERT_EQ(AudioObjectAddPropertyListenerBlock(object, address, recorder.queue, recorder.block()), kAudioHardwareNoError);
    }
};

using Selectors = std::vector<AudioObjectPropertySelector>;

TEST_F(Listeners, DeviceAddedAndRemovedFireTheDeviceListOnTheGivenQueue)
{
    listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices));
    addDevice("usb");
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyDevices});
    const auto usb = device("usb");
    listen(usb, addr(kAudioDevicePropertyDeviceIsAlive));
    world->removeDevice("usb");
    const auto fired = recorder.take();
    EXPECT_EQ(fired, (Selectors{kAudioDevicePropertyDeviceIsAlive, kAudioHardwarePropertyDevices}));
    EXPECT_TRUE(recorder.allOnQueue);
}

TEST_F(Listeners, ReplacedDeviceKeepsItsUIDUnderANewObject)
{
    addDevice("usb");
    const auto old = device("usb");
    listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices));
    listen(old, addr(kAudioDevicePropertyNominalSampleRate));
    const auto replacement = world->replaceDevice("usb");
    EXPECT_NE(replacement, old);
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyDevices});
    std::string uid;
    ASSERT_EQ(AudioObjectGetPropertyData(replacement, addr(kAudioDevicePropertyDeviceUID), uid), 0);
    EXPECT_EQ(uid, "usb");
    EXPECT_EQ(AudioObjectGetPropertyData(old, addr(kAudioDevicePropertyDeviceUID), uid), kAudioHardwareBadObjectError);
    // Blocks on the old object never fire again.
    world->setDeviceSampleRate("usb", 44100);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Listeners, DefaultOutputChangeFiresForUserAndClientWrites)
{
    addDevice("usb");
    listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice));
    world->setDefaultDevice(World::DefaultRole::output, "usb");
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyDefaultOutputDevice});
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), device(speakers)), 0);
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyDefaultOutputDevice});
    // Writing the current default changes nothing and fires nothing.
    ASSERT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), device(speakers)), 0);
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(Listeners, RemovingTheDefaultOutputMovesTheDefaultAndFires)
{
    addDevice("usb");
    world->setDefaultDevice(World::DefaultRole::output, "usb");
    listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice));
    world->removeDevice("usb");
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyDefaultOutputDevice});
    AudioObjectID out = 0;
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice), out), 0);
    EXPECT_EQ(out, device(speakers));
}

TEST_F(Listeners, ProcessStartingAndStoppingOutputFiresItsRunningFlag)
{
    listen(kAudioObjectSystemObject, addr(kAudioHardwarePropertyProcessObjectList));
    ProcessSpec spec;
    spec.bundleID = "com.example.player";
    spec.runningOutput = false;
    const auto process = world->addProcess(spec);
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyProcessObjectList});
    listen(process, addr(kAudioProcessPropertyIsRunningOutput));
    world->setProcessRunningOutput(process, true);
    world->setProcessRunningOutput(process, false);
    EXPECT_EQ(recorder.take(), (Selectors{kAudioProcessPropertyIsRunningOutput, kAudioProcessPropertyIsRunningOutput}));
    world->removeProcess(process);
    EXPECT_EQ(recorder.take(), Selectors{kAudioHardwarePropertyProcessObjectList});
}

TEST_F(Listeners, PerDeviceChangesFireTheirOwnProperties)
{
    const auto out = device(speakers);
    listen(out, addr(kAudioDevicePropertyNominalSampleRate));
    listen(out, addr(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput));
    listen(out, addr(kAudioDevicePropertyDeviceIsAlive));
    ASSERT_EQ(AudioObjectSetPropertyData(out, addr(kAudioDevicePropertyNominalSampleRate), 44100.0), 0);
    world->setDeviceChannels(speakers, false, 0);
    world->setDeviceChannels(speakers, true, 2); // input scope: not listened to
    world->setDeviceAlive(speakers, false);
    EXPECT_EQ(recorder.take(), (Selectors{kAudioDevicePropertyNominalSampleRate, kAudioDevicePropertyStreamConfiguration,
                                   kAudioDevicePropertyDeviceIsAlive}));
}

TEST_F(Listeners, RemovalNeedsTheIdenticalObjectAddressQueueAndBlock)
{
    const auto block = recorder.block();
    const auto a = addr(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, a, recorder.queue, block), 0);
    auto otherQueue = std::make_shared<platform::dispatch::SerialQueue>("test.other");
    EXPECT_NE(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, a, recorder.queue, recorder.block()), 0);
    EXPECT_NE(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, a, otherQueue, block), 0);
    EXPECT_NE(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDefaultOutputDevice),
                  recorder.queue, block),
        0);
    addDevice("one");
    EXPECT_EQ(recorder.take().size(), 1u);
    const auto copy = block; // a copy is the same block
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, a, recorder.queue, copy), 0);
    addDevice("two");
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, a, recorder.queue, block),
        kAudioHardwareIllegalOperationError);
}

TEST_F(Listeners, WildcardAddressesCoverEveryProperty)
{
    listen(device(speakers), {kAudioObjectPropertySelectorWildcard, kAudioObjectPropertyScopeWildcard, kAudioObjectPropertyElementWildcard});
    world->setDeviceMute(speakers, true);
    world->setDeviceSampleRate(speakers, 44100);
    EXPECT_EQ(recorder.take(), (Selectors{kAudioDevicePropertyMute, kAudioDevicePropertyNominalSampleRate}));
}

TEST_F(Listeners, ListenerOnAnUnknownObjectIsRefused)
{
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(4242, addr(kAudioDevicePropertyDeviceIsAlive), recorder.queue, recorder.block()),
        kAudioHardwareBadObjectError);
}

TEST_F(Listeners, ABlockMayRemoveItselfOnItsOwnQueue)
{
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("test.self");
    auto fired = std::make_shared<int>(0);
    auto holder = std::make_shared<AudioObjectPropertyListenerBlock>();
    *holder = AudioObjectPropertyListenerBlock([fired, holder, weak = std::weak_ptr(queue)](auto) {
        ++*fired;
        if (auto q = weak.lock())
            AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), q, *holder);
    });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, addr(kAudioHardwarePropertyDevices), queue, *holder), 0);
    addDevice("one");
    drain(queue);
    addDevice("two");
    drain(queue);
    EXPECT_EQ(*fired, 1);
    *holder = {};
}

TEST_F(Listeners, WorkspaceObserversSeeActivationSleepAndWakeOnTheirQueue)
{
    auto queue = recorder.queue;
    std::vector<std::string> events;
    bool onQueue = true;
    auto observe = [&](WorkspaceNotification name, const char* label) {
        return hardware->addObserver(name, queue, [&, label](const WorkspaceEvent& e) {
            onQueue = onQueue && queue->isCurrent();
            events.push_back(std::string(label) + (e.application ? ":" + e.application->bundleIdentifier.value_or("") : ""));
        });
    };
    const auto activation = observe(WorkspaceNotification::didActivateApplication, "activate");
    observe(WorkspaceNotification::willSleep, "sleep");
    observe(WorkspaceNotification::didWake, "wake");
    const auto pid = world->addApplication({0, "com.example.a", "A", ApplicationActivationPolicy::regular});
    world->activateApplication(pid);
    world->sleep();
    world->wake();
    hardware->removeObserver(activation);
    world->activateApplication(pid);
    drain(queue);
    EXPECT_EQ(events, (std::vector<std::string>{"activate:com.example.a", "sleep", "wake"}));
    EXPECT_TRUE(onQueue);
}

// The audio interface's observers: each hears its own change, of its own
// object, on its queue, and nothing once it stopped observing (while one
// observing the same still hears the change).
TEST_F(Listeners, TheInterfacesObserversHearTheirChangeOnTheirQueueUntilTheyStop)
{
    using Change = AudioHardware::Change;
    addDevice("usb");
    addDevice("mic", kAudioDeviceTransportTypeUSB, 0, 1);
    const auto player = addToneProcess("com.example.player", 440, 0.5);
    struct Case {
        const char* name;
        Change what;
        AudioObjectID object;
        std::function<void(bool again)> change;
    };
    const std::vector<Case> cases{
        {"device list", Change::deviceList, 0, [&](bool again) { addDevice(again ? "dock 2" : "dock"); }},
        {"default output", Change::defaultOutput, 0,
            [&](bool again) { world->setDefaultDevice(World::DefaultRole::output, again ? speakers : "usb"); }},
        {"default input", Change::defaultInput, 0,
            [&](bool again) { world->setDefaultDevice(World::DefaultRole::input, again ? microphone : "mic"); }},
        {"sample rate", Change::deviceSampleRate, device("usb"),
            [&](bool again) { world->setDeviceSampleRate("usb", again ? 96000 : 44100); }},
        {"output channels", Change::deviceOutputChannels, device("usb"),
            [&](bool again) { world->setDeviceChannels("usb", false, again ? 8 : 6); }},
        {"alive", Change::deviceAlive, device("usb"), [&](bool again) { world->setDeviceAlive("usb", again); }},
        {"playing", Change::processPlaying, player, [&](bool again) { world->setProcessRunningOutput(player, again); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> told{0};
        std::atomic<int> witnessTold{0};
        std::atomic<bool> onQueue{true};
        const auto token = hardware->observe(c.what, c.object, recorder.queue, [&] {
            onQueue = onQueue && recorder.queue->isCurrent();
            ++told;
        });
        ASSERT_NE(token, 0u);
        // An observer of a device's rate hears nothing of another device's.
        if (c.what == Change::deviceSampleRate) {
            world->setDeviceSampleRate(speakers, 44100);
            drain(recorder.queue);
            EXPECT_EQ(told, 0);
        }
        c.change(false);
        drain(recorder.queue);
        EXPECT_GE(told, 1);
        EXPECT_TRUE(onQueue);

        hardware->stopObserving(token);
        const auto witness = hardware->observe(c.what, c.object, recorder.queue, [&] { ++witnessTold; });
        const int before = told;
        c.change(true);
        drain(recorder.queue);
        EXPECT_GE(witnessTold, 1);
        EXPECT_EQ(told, before);
        hardware->stopObserving(witness);
    }
    EXPECT_EQ(hardware->observe(Change::deviceList, 0, nullptr, [] {}), 0u);
}

} // namespace
} // namespace coreaudio_test
