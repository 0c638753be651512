// Reading and switching the default devices: plain writes, the blocking and
// asynchronous verified switches of the default output against every way the
// system can answer, the preferred output order and hidden devices.

#include "DeviceWorld.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace tolvan::test {
namespace {

using DefaultSwitching = DeviceWorld;
using Behaviour = audio::WorldFaults::DefaultOutputWrite;

DeviceSettings hidden(const std::string& uid)
{
    auto s = DeviceWorld::settingsFor(uid);
    s.hidden = true;
    return s;
}

// ---- plain writes ---------------------------------------------------------------------

TEST_F(DefaultSwitching, PlainWritesRefuseHiddenDevices)
{
    const auto usb = addDevice("usb", audio::kAudioDeviceTransportTypeUSB, 2, 1);
    manager->updateSettingsOnly({hidden("usb")});
    EXPECT_FALSE(manager->setDefaultDevice(usb, false));
    EXPECT_FALSE(manager->setDefaultDevice(usb, true));
    EXPECT_FALSE(manager->setSystemSoundEffectsDevice(usb));
    EXPECT_EQ(hardware->writes(audio::kAudioHardwarePropertyDefaultOutputDevice), 0u);
    EXPECT_EQ(defaultOutput(), speakers);

    manager->updateSettingsOnly({});
    EXPECT_TRUE(manager->setDefaultDevice(usb, false));
    EXPECT_TRUE(manager->setDefaultDevice(usb, true));
    EXPECT_TRUE(manager->setSystemSoundEffectsDevice(usb));
    EXPECT_EQ(defaultOutput(), "usb");
    EXPECT_EQ(defaultInput(), "usb");
    EXPECT_EQ(alertDevice(), "usb");
}

// ---- verified switches -------------------------------------------------------------------

struct SwitchCase {
    const char* name;
    Behaviour behaviour;
    double delay; // seconds, for a write that lands late
    bool refused; // the system refuses the write
    std::uint32_t transport;
    bool blockingLands; // within 20 (Bluetooth: 50) reads 0.2 s apart
    bool asyncLands;    // within 500 reads 0.02 s apart
    const char* otherwise; // the default output when the switch fails
};

const SwitchCase switchCases[] = {
    {"lands", Behaviour::normal, 0, false, audio::kAudioDeviceTransportTypeUSB, true, true, ""},
    {"landsLate", Behaviour::late, 1.0, false, audio::kAudioDeviceTransportTypeUSB, true, true, ""},
    {"landsAfterFourSeconds", Behaviour::late, 5.0, false, audio::kAudioDeviceTransportTypeUSB, false, true,
        DeviceWorld::speakers},
    {"bluetoothLandsAfterFourSeconds", Behaviour::late, 5.0, false, audio::kAudioDeviceTransportTypeBluetooth, true,
        true, ""},
    {"landsAfterTenSeconds", Behaviour::late, 12.0, false, audio::kAudioDeviceTransportTypeBluetooth, false, false,
        DeviceWorld::speakers},
    {"neverLands", Behaviour::never, 0, false, audio::kAudioDeviceTransportTypeUSB, false, false, DeviceWorld::speakers},
    {"settlesOnAnother", Behaviour::settlesOnOther, 0, false, audio::kAudioDeviceTransportTypeUSB, false, false, "other"},
    {"refused", Behaviour::normal, 0, true, audio::kAudioDeviceTransportTypeUSB, false, false, DeviceWorld::speakers},
};

class VerifiedSwitch : public DeviceWorld, public ::testing::WithParamInterface<SwitchCase> {
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        addDevice("target", c.transport);
        addDevice("other");
        setFaults([&](auto& f) {
            f.defaultOutputWrite = c.behaviour;
            f.defaultOutputDelay = c.delay;
            f.defaultOutputSettleUID = "other";
            if (c.refused) f.refusedWrites.push_back({audio::kAudioHardwarePropertyDefaultOutputDevice, ""});
        });
    }
};

TEST_P(VerifiedSwitch, Blocking)
{
    const auto& c = GetParam();
    EXPECT_EQ(manager->setDefaultOutputVerified("target"), c.blockingLands);
    EXPECT_EQ(defaultOutput(), c.blockingLands ? "target" : c.otherwise);
}

TEST_P(VerifiedSwitch, Asynchronous)
{
    const auto& c = GetParam();
    std::promise<bool> done;
    std::atomic<int> completions{0};
    std::atomic<bool> onStateQueue{false};
    onState([&] {
        manager->setDefaultOutputVerifiedAsync(
            "target", [] { return true; },
            [&](bool ok) {
                onStateQueue = stateQueue->isCurrent();
                if (++completions == 1) done.set_value(ok);
            });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.asyncLands);
    settle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(onStateQueue);
    EXPECT_EQ(defaultOutput(), c.asyncLands ? "target" : c.otherwise);
}

INSTANTIATE_TEST_SUITE_P(DefaultSwitching, VerifiedSwitch, ::testing::ValuesIn(switchCases),
    [](const auto& info) { return std::string(info.param.name); });

struct AttemptCase {
    std::uint32_t transport;
    int waits;
};

class BlockingAttempts : public DeviceWorld, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(BlockingAttempts, DependOnTheTargetsTransport)
{
    addDevice("target", GetParam().transport);
    setFaults([](auto& f) { f.defaultOutputWrite = Behaviour::never; });
    EXPECT_FALSE(manager->setDefaultOutputVerified("target"));
    EXPECT_EQ(sleeps, GetParam().waits);
}

INSTANTIATE_TEST_SUITE_P(DefaultSwitching, BlockingAttempts,
    ::testing::Values(AttemptCase{audio::kAudioDeviceTransportTypeUSB, 20},
        AttemptCase{audio::kAudioDeviceTransportTypeBuiltIn, 20},
        AttemptCase{audio::kAudioDeviceTransportTypeBluetooth, 50},
        AttemptCase{audio::kAudioDeviceTransportTypeBluetoothLE, 50},
        AttemptCase{audio::kAudioDeviceTransportTypeAirPlay, 50}));

// A switch the system never confirms ends unconfirmed after at most 500
// polls, and within 10 s however slow each read is: the application waits
// 12 s for the answer (500 polls of 20 ms whose reads take 10 ms would take 15 s).
struct UnconfirmedCase {
    const char* name;
    double slowReadSeconds;
    int polls; // none when fewer than 500
};

class UnconfirmedSwitch : public DeviceWorld, public ::testing::WithParamInterface<UnconfirmedCase> {};

TEST_P(UnconfirmedSwitch, EndsWithinItsPollsAndTheApplicationsWait)
{
    addDevice("target");
    setFaults([](auto& f) { f.defaultOutputWrite = Behaviour::never; });
    slowReadSeconds = GetParam().slowReadSeconds;
    const double start = clock.load();
    std::promise<bool> done;
    onState([&] {
        manager->setDefaultOutputVerifiedAsync("target", [] { return true; }, [&](bool ok) { done.set_value(ok); });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_LE(clock.load() - start, 10.05);
    if (GetParam().polls)
        EXPECT_EQ(polls, GetParam().polls);
    else
        EXPECT_LT(polls, 500);
}

INSTANTIATE_TEST_SUITE_P(DefaultSwitching, UnconfirmedSwitch,
                         ::testing::Values(UnconfirmedCase{"quickReads", 0.0, 500}, UnconfirmedCase{"slowReads", 0.01, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultSwitching, SwitchingToTheCurrentDefaultWritesNothing)
{
    EXPECT_TRUE(manager->setDefaultOutputVerified(speakers));

    std::promise<bool> done;
    onState([&] {
        manager->setDefaultOutputVerifiedAsync(speakers, [] { return true; }, [&](bool ok) { done.set_value(ok); });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(hardware->writes(audio::kAudioHardwarePropertyDefaultOutputDevice), 0u);
    EXPECT_EQ(polls, 0); // the first read after the request confirms it
}

TEST_F(DefaultSwitching, SwitchesMarkTheStatusStale)
{
    addDevice("usb");
    addDevice("other");
    const auto none = [](const std::string&) { return BluetoothInfo::Details{}; };
    auto defaultRow = [&] {
        for (const auto& row : onState([&] { return manager->liveStatus(none); }))
            if (row.isDefaultOutput) return row.id;
        return std::string();
    };
    ASSERT_EQ(defaultRow(), speakers);

    // No listener is installed: only the switches themselves can tell the cache.
    EXPECT_TRUE(onState([&] { return manager->setDefaultOutputVerified("usb"); }));
    EXPECT_EQ(defaultRow(), "usb");

    std::promise<bool> done;
    onState([&] {
        manager->setDefaultOutputVerifiedAsync("other", [] { return true; }, [&](bool ok) { done.set_value(ok); });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(defaultRow(), "other");
}

TEST_F(DefaultSwitching, TargetsThatCannotPlayAreNeverWritten)
{
    addDevice("usb-mic", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    addDevice("hidden-usb");
    manager->updateSettingsOnly({hidden("hidden-usb")});
    for (const char* uid : {"usb-mic", "no-such-device", "hidden-usb", ""}) {
        EXPECT_FALSE(manager->setDefaultOutputVerified(uid)) << uid;
    }
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(hardware->writes(audio::kAudioHardwarePropertyDefaultOutputDevice), 0u);
    EXPECT_EQ(defaultOutput(), speakers);
}

TEST_F(DefaultSwitching, AsynchronousSwitchThatIsNoLongerWantedEndsAtOnce)
{
    addDevice("target");
    bool completed = false;
    bool answer = true;
    // Ends before its request: the completion runs on the calling thread.
    manager->setDefaultOutputVerifiedAsync("target", [] { return false; }, [&](bool ok) {
        completed = true;
        answer = ok;
    });
    EXPECT_TRUE(completed);
    EXPECT_FALSE(answer);
    settle();
    EXPECT_EQ(hardware->writes(audio::kAudioHardwarePropertyDefaultOutputDevice), 0u);
}

TEST_F(DefaultSwitching, NewerSelectionEndsAnOlderAsynchronousSwitch)
{
    addDevice("target");
    setFaults([](auto& f) { f.defaultOutputWrite = Behaviour::never; });
    std::promise<bool> done;
    // The newer selection comes once the switch has read the default output
    // a few times, told by the switch's own question whether it is still
    // wanted: the switch's 500 polls take a few milliseconds, and a test
    // thread that waited for those reads to come then now and then came
    // only after the last of them.
    onState([&] {
        manager->setDefaultOutputVerifiedAsync(
            "target", [&] { return polls.load() < 3; }, [&](bool ok) { done.set_value(ok); });
    });
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    EXPECT_LT(polls, 500);
}

// ---- preferred output order -------------------------------------------------------------------

struct PreferredCase {
    const char* name;
    std::vector<std::string> order;
    std::optional<std::string> session;
    bool pending;
    std::vector<std::string> hiddenUIDs;
    const char* expected;
};

class PreferredOrder : public DeviceWorld, public ::testing::WithParamInterface<PreferredCase> {};

TEST_P(PreferredOrder, MovesTheOutputOnlyWhenTheSessionOutputIsGone)
{
    const auto& c = GetParam();
    addDevice("B");
    addDevice("C");
    std::vector<DeviceSettings> settings;
    for (const auto& uid : c.hiddenUIDs) settings.push_back(hidden(uid));
    manager->sessionOutputUID = c.session;
    manager->manualOutputSelectionPending = c.pending;
    manager->apply(settings, GlobalLocks::none(), c.order);
    EXPECT_EQ(defaultOutput(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(DefaultSwitching, PreferredOrder,
    ::testing::Values(PreferredCase{"firstAvailable", {"A", "B"}, "gone", false, {}, "B"},
        PreferredCase{"noSession", {"A", "C", "B"}, std::nullopt, false, {}, "C"},
        PreferredCase{"sessionStillThere", {"A", "B"}, "C", false, {}, DeviceWorld::speakers},
        PreferredCase{"manualSelectionPending", {"A", "B"}, "gone", true, {}, DeviceWorld::speakers},
        PreferredCase{"hiddenNeverPicked", {"B", "C"}, "gone", false, {"B"}, "C"},
        PreferredCase{"nothingAvailable", {"A"}, "gone", false, {}, DeviceWorld::speakers},
        PreferredCase{"emptyOrder", {}, "gone", false, {}, DeviceWorld::speakers}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultSwitching, ArrivingPreferredOutputTakesTheOutputUnlessASelectionIsPending)
{
    installListeners();
    onState([&] {
        manager->sessionOutputUID = "gone";
        manager->apply({}, GlobalLocks::none(), {"usb", "late-usb"});
        manager->manualOutputSelectionPending = true;
    });
    addDevice("usb");
    settle();
    EXPECT_EQ(defaultOutput(), speakers);

    onState([&] { manager->manualOutputSelectionPending = false; });
    addDevice("late-usb");
    settle();
    EXPECT_EQ(defaultOutput(), "usb");
}

// ---- hidden devices ---------------------------------------------------------------------------------

TEST_F(DefaultSwitching, HidingTheDefaultOutputMovesItToTheFirstVisibleOutput)
{
    addDevice("usb-mic", audio::kAudioDeviceTransportTypeUSB, 0, 1); // no output: never a candidate
    addDevice("usb");
    addDevice("other");
    manager->updateSettingsOnly({hidden(speakers)});
    manager->enforceHiddenDevices();
    EXPECT_EQ(defaultOutput(), "usb");
}

TEST_F(DefaultSwitching, HiddenDefaultOutputStaysWithoutAnotherOutput)
{
    manager->updateSettingsOnly({hidden(speakers)});
    manager->enforceHiddenDevices();
    EXPECT_EQ(defaultOutput(), speakers);
}

TEST_F(DefaultSwitching, HidingTheDefaultInputMovesIt)
{
    addDevice("usb-mic", audio::kAudioDeviceTransportTypeUSB, 0, 1);
    manager->updateSettingsOnly({hidden(microphone)});
    manager->enforceHiddenDevices();
    EXPECT_EQ(defaultInput(), "usb-mic");
}

TEST_F(DefaultSwitching, HiddenAlertDeviceFollowsTheDefaultOutputJustChosen)
{
    addDevice("usb");
    manager->updateSettingsOnly({hidden(speakers)});
    manager->enforceHiddenDevices();
    EXPECT_EQ(defaultOutput(), "usb");
    EXPECT_EQ(alertDevice(), "usb");
}

TEST_F(DefaultSwitching, HiddenAlertDeviceFollowsAVisibleDefaultOutput)
{
    addDevice("usb");
    addDevice("chime");
    world->setDefaultDevice(audio::World::DefaultRole::systemOutput, "chime");
    manager->updateSettingsOnly({hidden("chime")});
    manager->enforceHiddenDevices();
    EXPECT_EQ(alertDevice(), speakers);
}

TEST_F(DefaultSwitching, DefaultOutputMovedToAHiddenDeviceIsMovedAwayByTheListener)
{
    installListeners();
    addDevice("usb");
    settle();
    onState([&] { manager->updateSettingsOnly({hidden("usb")}); });
    world->setDefaultDevice(audio::World::DefaultRole::output, "usb");
    settle();
    EXPECT_EQ(defaultOutput(), speakers);
}

} // namespace
} // namespace tolvan::test
