// What the runtime takes from the system's observers on a simulated
// machine: sleep and wake, a process that starts playing, the applications
// the smart features act on, the one brought to the front, and MIDI.

#include "DeviceChangeFixture.hpp"

#include "TolvanCore/MIDIMapping.hpp"

#include "Platform/MIDI/MIDISystem.hpp"

#include "TestSupport/Eventually.hpp"

#include <mutex>

namespace tolvan::test {
namespace {

// ---- System observers

TEST_F(DeviceChangeTest, sleepReleasesTapsAndWakeRebuildsThem)
{
    auto env = environment();
    env.observeSystem = true;
    TolvanConfig config;
    config.apps = {engagedApp(player)};
    writeConfig(config);
    taps->clock = [this] { return time.current(); };
    runtime = TolvanRuntime::make(store, taps, env);
    warmUp();
    discover({{player, {true, false}}});
    ASSERT_TRUE(tapped(player));

    world->sleep();
    EXPECT_TRUE(eventually([&] {
        drain();
        return !tapped(player);
    }, 3.0));

    world->wake();
    eventually([&] { return time.pendingCount() != 0; }, 3.0);
    time.advance(0.25, *runtime);
    drain();
    EXPECT_TRUE(tapped(player));
    EXPECT_TRUE(log.contains("tolvan: rebuilt engaged taps after wake"));
}

TEST_F(DeviceChangeTest, aProcessThatStartsPlayingIsEligibleBeforeTheNextRead)
{
    start();
    warmUp();
    audio::ProcessSpec spec;
    spec.bundleID = player;
    const auto object = world->addProcess(spec);
    world->setProcessRunningOutput(object, false);
    TolvanRuntime::AudioDiscovery read;
    read.resolved = {{player, {false, false}}};
    read.ownersByObject = {{object, player}};
    onQueue([&] { runtime->recordAudioDiscovery(read); });
    ASSERT_FALSE(runtime->outputEligible().contains(player));

    world->setProcessRunningOutput(object, true);
    EXPECT_TRUE(eventually([&] {
        drain();
        bool eligible = false;
        onQueue([&] { eligible = runtime->outputEligible().contains(player); });
        return eligible;
    }));
}

// ---- Smart candidates

TEST_F(DeviceChangeTest, smartFeaturesActOnAudioAppsStoredAppsAndAppsWithADockPresence)
{
    auto env = environment();
    env.isSmartCandidate = nullptr; // the service's own rule
    TolvanConfig config;
    config.apps = {engagedApp("com.example.stored")};
    config.hiddenAppIDs = {"com.example.hidden"};
    writeConfig(config);
    runtime = TolvanRuntime::make(store, taps, env);
    const auto addApp = [&](const std::string& id, audio::ApplicationActivationPolicy policy) {
        audio::ApplicationSpec spec;
        spec.bundleID = id;
        spec.name = id;
        spec.policy = policy;
        world->addApplication(spec);
    };
    addApp("com.example.regular", audio::ApplicationActivationPolicy::regular);
    addApp("com.example.agent", audio::ApplicationActivationPolicy::accessory);
    addApp("com.example.hidden", audio::ApplicationActivationPolicy::regular);
    // The rule takes the running applications from the last audio read.
    runtime->onSerialQueue([&] { runtime->audioDiscovery().record(runtime->audioDiscovery().probe()); });

    EXPECT_TRUE(runtime->isSmartCandidate("com.example.stored"));
    EXPECT_TRUE(runtime->isSmartCandidate("com.example.regular"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.agent"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.hidden"));
    EXPECT_FALSE(runtime->isSmartCandidate("com.example.notrunning"));
    EXPECT_FALSE(runtime->isSmartCandidate(*TolvanTapSafety::blockedBundleIDs().begin()));
}

TEST_F(DeviceChangeTest, followMeSeesTheApplicationTheUserBringsToFront)
{
    auto env = environment();
    env.observeSystem = true;
    TolvanConfig config;
    config.smart.followMe = true;
    writeConfig(config);
    taps->clock = [this] { return time.current(); };
    runtime = TolvanRuntime::make(store, taps, env);
    warmUp();
    // The tracker starts observing on the main queue: an application
    // brought to front before then is taken at the next smart tick, not
    // at once.
    runtime->environment().mainQueue->sync([] {});
    audio::ApplicationSpec spec;
    spec.bundleID = "com.example.front";
    spec.name = "Front";
    world->activateApplication(world->addApplication(spec));
    // The activation reaches the tracker on the main queue, whose nudge
    // asks for a tick 60 ms later on the test's clock.
    const std::string line = "tolvan: follow-me sees frontmost com.example.front";
    EXPECT_TRUE(eventually([&] {
        if (log.contains(line)) return true;
        time.advance(0.1, *runtime);
        drain();
        return log.contains(line);
    }, 20.0));
}

TEST_F(DeviceChangeTest, savedMIDIMappingsReachTheTriggerTheServiceSets)
{
    namespace midi = platform::midi;
    auto system = std::make_shared<midi::MIDISystem>();
    const auto previous = midi::MIDISystem::setCurrent(system);
    const auto controller = system->addSource("Controller");
    writeConfig(TolvanConfig{});
    store->saveMIDIMappings({MIDIMapping("fader", 0, 7, MIDIMapping::OutputVolume{})});

    auto env = environment();
    env.observeSystem = true;
    env.mainQueue = std::make_shared<platform::dispatch::SerialQueue>("test.main");
    runtime = TolvanRuntime::make(store, taps, env);
    ASSERT_EQ(runtime->midiMappings().size(), 1u);
    std::mutex lock;
    std::vector<std::pair<std::string, double>> seen;
    runtime->setMIDITrigger([&](const MIDIMapping& mapping, double value) {
        const std::lock_guard guard(lock);
        seen.emplace_back(mapping.id, value);
    });

    // Control change 7 on channel 1 with the value 127.
    const std::uint32_t word = (0x2u << 28) | (0xBu << 20) | (7u << 8) | 127u;
    system->send(controller, midi::MIDIEventList().add(0, {word}));
    system->waitUntilIdle();
    env.mainQueue->sync([] {});
    {
        const std::lock_guard guard(lock);
        EXPECT_EQ(seen, (std::vector<std::pair<std::string, double>>{{"fader", 1.0}}));
    }
    drain();
    runtime.reset();
    system->waitUntilIdle();
    env.mainQueue->sync([] {});
    midi::MIDISystem::setCurrent(previous);
}

} // namespace
} // namespace tolvan::test
