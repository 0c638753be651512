// What a new default output and a change of the devices lead to, seen
// through the device handling's port: the workers refreshed, the settings
// and lanes remembered for a device that returns, the output that comes
// back followed, the input kept off an output-only headset, and nothing
// compared or rebuilt while the audio host is gone or not ready. A fake
// runtime answers the port and records what is asked of it, in order; the
// simulated machine, the device manager, the hardware picture, the output
// groups, the output selection and the engine are real; the state queue is
// real and drained by the test, and the settle timer runs when a step says so.

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/RuntimeDevices.hpp"
#include "TolvanService/RuntimePersistence.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "CapturedLog.hpp"
#include "RuntimeFixture.hpp"
#include "SimulatedWorld.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvan::test::runtimedevices {
namespace {

namespace audio = platform::audio;

// Two engaged applications: the player plays to the default output, the
// editor was put on the dock (or wherever a case puts it).
const std::string devicesPlayer = "com.example.player";
const std::string devicesEditor = "com.example.editor";

const std::string speakersUID = SimulatedWorld::speakers;
const std::string micUID = SimulatedWorld::microphone;
// Devices a case may have present from the start or bring in: a USB DAC
// (neither personal nor room audio), a dock the editor plays to, wired
// headphones (personal audio by name), a Bluetooth headset with a
// microphone and a USB microphone.
const std::string dacUID = "USBDac";
const std::string dockUID = "Dock";
const std::string headphonesUID = "Headphones";
const std::string budsUID = "Buds";
const std::string usbMicUID = "USBMic";

audio::DeviceSpec deviceSpec(const std::string& uid)
{
    audio::DeviceSpec spec;
    spec.uid = uid;
    spec.name = uid + " name";
    spec.transport = audio::kAudioDeviceTransportTypeUSB;
    if (uid == budsUID) {
        spec.transport = audio::kAudioDeviceTransportTypeBluetooth;
        spec.inputChannels = 1;
    }
    if (uid == usbMicUID) {
        spec.outputChannels = 0;
        spec.inputChannels = 1;
    }
    return spec;
}

// One thing that happens to the machine or the runtime.
struct DevicesStep {
    enum class Kind {
        appear,            // the device is plugged in
        rateChanged,       // its rate changes to 44.1 kHz
        systemDefault,     // the session manager makes it the default output, unsaid
        defaultInput,      // the default input is set to it, unsaid
        confirmedDefault,  // the runtime is told the default output is now it
        devicesChanged,    // a device notification
        userSelects,       // a choice of the user's (remembered), in the turn of a device notification
        settleTimer,       // the timers set so far run
        becomesReady,      // the warm-up ends
    } kind;
    std::string uid{};
};

using StepKind = DevicesStep::Kind;

DevicesStep appear(const std::string& uid) { return {StepKind::appear, uid}; }
DevicesStep rateChanged(const std::string& uid) { return {StepKind::rateChanged, uid}; }
DevicesStep systemDefault(const std::string& uid) { return {StepKind::systemDefault, uid}; }
DevicesStep defaultInput(const std::string& uid) { return {StepKind::defaultInput, uid}; }
DevicesStep confirmedDefault(const std::string& uid) { return {StepKind::confirmedDefault, uid}; }
const DevicesStep devicesChanged{StepKind::devicesChanged};
DevicesStep userSelects(const std::string& uid) { return {StepKind::userSelects, uid}; }
const DevicesStep settleTimer{StepKind::settleTimer};
const DevicesStep becomesReady{StepKind::becomesReady};

struct DevicesCase {
    const char* name;
    // Present before the baselines are taken, besides the speakers and the
    // microphone; the default output at start, if not the speakers.
    std::vector<std::string> present{dockUID};
    std::string startOutput = speakersUID;
    // What the configuration holds.
    std::function<void(TolvanConfig&)> configure{};
    // Where the editor's worker plays, and the output its settings send it to.
    std::string editorTarget = dockUID;
    std::string editorRoute{};
    bool ready = true;
    bool hostReachable = true;
    // The workers the settle check finds on the wrong device.
    std::set<std::string> late{};
    std::vector<DevicesStep> steps;
    // Afterwards: what was asked of the runtime, in order, and what the
    // device handling said of its own.
    std::vector<std::string> calls;
    std::vector<std::string> said{};
    std::string defaultOutput = speakersUID;
    std::string defaultInputAfter = micUID;
    std::optional<std::string> alerts{}; // the alert device, when the case looks
    std::map<std::string, double> volumes{};
    std::size_t aggregates = 0; // output groups made
};

void PrintTo(const DevicesCase& c, std::ostream* os) { *os << c.name; }

// The engine's workers: their facts as the provider reports them, and a
// forgotten back-off recorded with the runtime's other calls.
class DevicesTaps final : public FakeTapHost {
public:
    explicit DevicesTaps(std::function<void(std::string)> note) : note_(std::move(note)) {}
    void resetCreationBackoff() override
    {
        FakeTapHost::resetCreationBackoff();
        note_("reset back-off");
    }

private:
    std::function<void(std::string)> note_;
};

// The runtime around its device handling.
class DevicesRig : public SimulatedWorld,
                   private RuntimeDevices::Host,
                   private OutputSelection::Host,
                   private HardwareSnapshotCache::Host {
public:
    explicit DevicesRig(const DevicesCase& c) : ready_(c.ready), hostReachable_(c.hostReachable), late_(c.late)
    {
        for (const auto& uid : c.present) world->addDevice(deviceSpec(uid));
        if (c.startOutput != speakersUID) world->setDefaultDevice(audio::World::DefaultRole::output, c.startOutput);

        env_.hardware = hardware;
        env_.now1970 = [] { return 1'800'000'000.0; };
        env_.now2001 = [] { return 800'000'000.0; };
        env_.background = [](RuntimeEnvironment::Work work) { work(); };
        env_.after = [this](double seconds, RuntimeEnvironment::Work work) {
            note("after " + std::to_string(seconds).substr(0, 4));
            timers_.push_back(std::move(work));
        };
        env_.defaultOutputUID = [this] { return readUID(devices_->defaultDevice(false)); };
        env_.deviceExists = [this](const std::string& uid) { return devices_->deviceID(uid).has_value(); };

        TolvanConfig config;
        AppAudioState editor;
        editor.id = editor.displayName = devicesEditor;
        editor.redirectUID = c.editorRoute;
        config.apps = {editor};
        if (c.configure) c.configure(config);
        engine_ = EngagementEngine::create(config, taps_, {}, 48000, false);
        engine_->reconciliationScheduler = [] {};
        engine_->setForceEngaged({devicesPlayer, devicesEditor}, {});
        engine_->reconcile();
        // From here on a refresh is the runtime's to run: recorded.
        engine_->refreshScheduler = [this](const std::string& id) { note("refresh " + id); };
        taps_->facts[devicesPlayer] = {true, c.startOutput, c.startOutput};
        taps_->facts[devicesEditor] = {true, c.startOutput, c.editorTarget};

        HardwareSnapshotCache::Host& pictureHost = *this;
        OutputSelection::Host& selectionHost = *this;
        RuntimeDevices::Host& devicesHost = *this;
        cache_ = std::make_unique<HardwareSnapshotCache>(pictureHost, *engine_, *devices_);
        selection_ = std::make_unique<OutputSelection>(selectionHost, *engine_, *devices_);
        handling = std::make_unique<RuntimeDevices>(devicesHost, *engine_, *devices_);
        // The start, as the runtime makes it: the session's output, the
        // policies, the groups once the warm-up is done, then the baselines.
        onQueue([&] {
            handling->confirmStartupOutput();
            handling->applyDevicePolicies();
            if (ready_) groups_.reconcile(engine_->config()->groups, false);
            handling->takeBaselines();
        });
    }
    ~DevicesRig() override
    {
        alive_.reset();
        queue_->sync([] {});
    }

    void onQueue(const std::function<void()>& work) { queue_->sync(work); }

    void run(const DevicesStep& step)
    {
        switch (step.kind) {
        case StepKind::appear: world->addDevice(deviceSpec(step.uid)); break;
        case StepKind::rateChanged: world->setDeviceSampleRate(step.uid, 44100); break;
        case StepKind::systemDefault: world->setDefaultDevice(audio::World::DefaultRole::output, step.uid); break;
        case StepKind::defaultInput: world->setDefaultDevice(audio::World::DefaultRole::input, step.uid); break;
        case StepKind::confirmedDefault: onQueue([&] { handling->handleConfirmedDefaultOutput(step.uid); }); break;
        case StepKind::devicesChanged: onQueue([&] { handling->handleDevicesChanged(); }); break;
        case StepKind::userSelects:
            onQueue([&] {
                selection_->selectOutputAsync(step.uid, true, [](const TolvanReply&) {});
                handling->handleDevicesChanged();
            });
            break;
        case StepKind::settleTimer:
            for (auto& work : std::exchange(timers_, {})) onQueue(work);
            break;
        case StepKind::becomesReady: ready_ = true; break;
        }
        awaitSelections();
    }

    std::vector<std::string> calls() const
    {
        const std::lock_guard guard(lock_);
        return calls_;
    }
    // The device handling's own lines.
    std::vector<std::string> said() const
    {
        static const std::vector<std::string> own{"tolvan: settling late ", "tolvan: lane restored",
            "tolvan: recalled bluetooth", "tolvan: alert-sound device", "tolvan: output-only headset",
            "tolvan: reconnected output", "tolvan: automatically switched", "tolvan: output format"};
        std::vector<std::string> lines;
        for (const auto& line : log.messages())
            for (const auto& prefix : own)
                if (line.starts_with(prefix)) lines.push_back(line);
        return lines;
    }
    std::string defaultDevice(bool input) const { return readUID(devices_->defaultDevice(input)); }
    std::optional<std::string> alertDevice() const
    {
        const auto id = devices_->systemSoundEffectsDevice();
        if (!id) return std::nullopt;
        return readUID(id);
    }
    std::optional<double> volumeOf(const std::string& uid) const
    {
        const auto id = devices_->deviceID(uid);
        return id ? devices_->volume(*id) : std::nullopt;
    }
    std::string engineOutput() const { return engine_->snapshot().defaultOutputUID; }
    std::optional<std::string> sessionOutput() const { return devices_->sessionOutputUID; }

    CapturedLog log;

private:
    std::string readUID(std::optional<TolvanDeviceManager::DeviceID> id) const
    {
        if (!id) return "";
        return devices_->readUID(*id).value_or("");
    }
    void note(std::string line)
    {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(line));
    }
    // A selection under way ends on the device manager's own queue and then
    // on the state queue; the step is over once its reply has run.
    void awaitSelections()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool pending = true;
        while (pending && std::chrono::steady_clock::now() < until) {
            onQueue([&] { pending = devices_->manualOutputSelectionPending; });
            if (pending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(pending) << "an output selection did not end";
        onQueue([] {});
    }

    // ---- What every port begins with.
    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return *queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }

    // ---- The device handling's port (the picture serves the selection's too).
    HardwareSnapshotCache& hardwareCache() const override { return *cache_; }
    RuntimeTapHost& taps() const override { return *taps_; }
    OutputGroupManager& outputGroups() override { return groups_; }
    OutputSelection& outputSelection() const override { return *selection_; }
    bool audioSystemReady() const override { return ready_; }
    bool followAudioHost() override { return hostReachable_; }
    void noteOutputMove(const std::string& uid, const std::string&) override { note("moved to " + uid); }
    void nudgeSmart() override { note("nudge"); }
    bool routeNeedsRefresh(const std::string& bundleID, bool) const override { return late_.contains(bundleID); }
    void scheduleTapRefresh(const std::string& bundleID, bool force) override
    {
        note("refresh " + bundleID + (force ? " forced" : ""));
    }

    // ---- The selection's port: a verified switch is followed as the
    // runtime follows any new default output.
    void handleConfirmedDefaultOutput(const std::string& uid) override
    {
        note("followed " + uid);
        handling->handleConfirmedDefaultOutput(uid);
    }
    void applyDevicePolicies() override { handling->applyDevicePolicies(); }
    std::optional<std::string> persist() override { return std::nullopt; }
    std::optional<TolvanStatus> status() override { return std::nullopt; }

    // ---- The picture's port.
    RuntimePersistence& persistence() const override { return persistence_; }
    bool audioHostReachable() const override { return hostReachable_; }
    void noteReadRecorded() override {}

    bool ready_;
    bool hostReachable_;
    std::set<std::string> late_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
    std::vector<RuntimeEnvironment::Work> timers_; // state queue only
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<platform::dispatch::SerialQueue> queue_ =
        std::make_shared<platform::dispatch::SerialQueue>("tolvan.test.runtime-devices");
    RuntimeEnvironment env_;
    std::shared_ptr<TolvanDeviceManager> devices_ = std::make_shared<TolvanDeviceManager>(hardware, queue_,
        TolvanDeviceManager::Timing{[] { return 0.0; }, [](double) {},
            [queue = queue_](double, std::function<void()> work) { queue->async(std::move(work)); }});
    std::shared_ptr<DevicesTaps> taps_ =
        std::make_shared<DevicesTaps>([this](std::string line) { note(std::move(line)); });
    std::shared_ptr<EngagementEngine> engine_;
    TempDir folder_;
    mutable RuntimePersistence persistence_{std::make_shared<TolvanConfigStore>(folder_.path()), *queue_, {}};
    OutputGroupManager groups_{devices_};
    std::unique_ptr<HardwareSnapshotCache> cache_;
    std::unique_ptr<OutputSelection> selection_;

public:
    // Made last: it reads everything above.
    std::unique_ptr<RuntimeDevices> handling;
};

class RuntimeDevicesPort : public ::testing::WithParamInterface<DevicesCase>, public DevicesRig {
protected:
    RuntimeDevicesPort() : DevicesRig(GetParam()) {}
};

TEST_P(RuntimeDevicesPort, refreshesRestoresFollowsAndKeepsTheInputOffAnOutputOnlyHeadset)
{
    const DevicesCase& c = GetParam();
    for (const auto& step : c.steps) run(step);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(said(), c.said);
    EXPECT_EQ(defaultDevice(false), c.defaultOutput);
    EXPECT_EQ(defaultDevice(true), c.defaultInputAfter);
    if (c.alerts) {
        EXPECT_EQ(alertDevice(), c.alerts);
    }
    for (const auto& [uid, volume] : c.volumes) {
        const auto now = volumeOf(uid);
        ASSERT_TRUE(now.has_value()) << uid;
        EXPECT_NEAR(*now, volume, 1e-6) << uid;
    }
    EXPECT_EQ(aggregateCount(), c.aggregates);
    // The engine and the device manager follow the output handled last.
    onQueue([&] {
        EXPECT_EQ(engineOutput(), handling->lastHandledDefaultOutputUID());
        EXPECT_EQ(sessionOutput(), std::optional<std::string>(handling->lastHandledDefaultOutputUID()));
    });
}

// What the two workers' refresh after a new default output asks: both, in
// the engine's order.
const std::vector<std::string> refreshBoth{"refresh " + devicesEditor, "refresh " + devicesPlayer};
const std::string settleAfter = "after 0.75";

std::vector<std::string> callsOf(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::string> followed(const std::string& uid)
{
    return callsOf({{"followed " + uid}, refreshBoth, {settleAfter}});
}

void holdTheOutput(TolvanConfig& config) { config.locks.source = true; }

// An output group of the dock and the DAC.
void withTheDesk(TolvanConfig& config)
{
    OutputGroup desk;
    desk.id = "desk";
    desk.name = "Desk";
    desk.members = {OutputGroupMember(dockUID, 1.0, false), OutputGroupMember(dacUID, 1.0, false)};
    config.groups = {desk};
}

const std::vector<DevicesCase> devicesCases{
    // ---- A new default output

    // Every engaged worker is asked again (the tap work keeps those it does
    // not change); a moment later those still on another device are
    // refreshed once more.
    {.name = "newDefaultRefreshesTheWorkersAndSettlesTheLate", .present = {dockUID, dacUID}, .late = {devicesEditor},
        .steps = {systemDefault(dacUID), confirmedDefault(dacUID), settleTimer},
        .calls = callsOf({refreshBoth, {settleAfter, "refresh " + devicesEditor}}),
        .said = {"tolvan: settling late default-route helpers onto USBDac"}, .defaultOutput = dacUID},
    {.name = "newDefaultWithNoneLate", .present = {dockUID, dacUID},
        .steps = {systemDefault(dacUID), confirmedDefault(dacUID), settleTimer},
        .calls = callsOf({refreshBoth, {settleAfter}}), .defaultOutput = dacUID},
    // The output handled already, or none, is no change.
    {.name = "theHandledOutputAgain", .steps = {confirmedDefault(speakersUID), confirmedDefault(""), settleTimer},
        .calls = {}},
    // Only the newest of two changes settles.
    {.name = "onlyTheNewestChangeSettles", .present = {dockUID, dacUID, headphonesUID}, .late = {devicesEditor},
        .steps = {systemDefault(headphonesUID), confirmedDefault(dacUID), confirmedDefault(headphonesUID),
            settleTimer},
        .calls = callsOf({refreshBoth, {settleAfter}, refreshBoth, {settleAfter, "refresh " + devicesEditor}}),
        .said = {"tolvan: settling late default-route helpers onto Headphones"}, .defaultOutput = headphonesUID},
    // The headset's remembered volume and the lanes locked to it return
    // with it as the default output.
    {.name = "newDefaultRestoresTheHeadsetsVolumeAndLanes", .present = {dockUID, budsUID},
        .configure =
            [](TolvanConfig& config) {
                config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", 0.4, std::nullopt, 100.0, false, 0}};
                WorkspaceLane lane;
                lane.appBundleID = devicesEditor;
                lane.deviceUID = budsUID;
                lane.locked = true;
                config.lanes = {lane};
            },
        .steps = {systemDefault(budsUID), confirmedDefault(budsUID)},
        .calls = callsOf({refreshBoth, {settleAfter}}),
        .said = {"tolvan: recalled bluetooth profile for Buds", "tolvan: lane restored, com.example.editor back on Buds"},
        .defaultOutput = budsUID, .volumes = {{budsUID, 0.4}}},
    // The alert sounds go with the output where the user asked for that,
    // and stay where they are elsewhere.
    {.name = "alertSoundsFollowTheOutput", .present = {dockUID, dacUID},
        .configure = [](TolvanConfig& config) { config.systemRows.soundEffectsFollowsOutput = true; },
        .steps = {systemDefault(dacUID), confirmedDefault(dacUID)}, .calls = callsOf({refreshBoth, {settleAfter}}),
        .defaultOutput = dacUID, .alerts = dacUID},
    {.name = "alertSoundsStayUnlessTheyFollow", .present = {dockUID, dacUID},
        .steps = {systemDefault(dacUID), confirmedDefault(dacUID)}, .calls = callsOf({refreshBoth, {settleAfter}}),
        .defaultOutput = dacUID, .alerts = speakersUID},

    // ---- An output that comes back

    // A new output is followed, and the move told; the switch is then
    // handled as any new default output.
    {.name = "aReturningOutputIsFollowed", .steps = {appear(dacUID), devicesChanged},
        .calls = callsOf({{"reset back-off"}, followed(dacUID), {"moved to " + dacUID}}),
        .said = {"tolvan: automatically switched output to reconnected device USBDac"}, .defaultOutput = dacUID},
    // Not while the user holds the output, or is choosing one.
    {.name = "notWhileTheUserHoldsTheOutput", .configure = holdTheOutput, .steps = {appear(dacUID), devicesChanged},
        .calls = {"reset back-off"}},
    {.name = "notWhileTheUserChoosesOne", .steps = {appear(dacUID), userSelects(dockUID)},
        .calls = callsOf({{"reset back-off"}, followed(dockUID)}), .defaultOutput = dockUID},
    // The session manager made it the default as it came back, before the
    // news of it or after: either way the output was elsewhere until then,
    // and the move is the service's to tell. Handled first, the new default
    // output that appears is a change of the output every worker plays to.
    {.name = "alreadyMadeTheDefaultUnsaid", .steps = {appear(headphonesUID), systemDefault(headphonesUID), devicesChanged},
        .calls = callsOf({{"reset back-off"}, followed(headphonesUID), {"moved to " + headphonesUID}}),
        .said = {"tolvan: automatically switched output to reconnected device Headphones"},
        .defaultOutput = headphonesUID},
    {.name = "alreadyMadeTheDefaultAndHandled",
        .steps = {appear(headphonesUID), systemDefault(headphonesUID), confirmedDefault(headphonesUID),
            devicesChanged},
        .calls = callsOf({refreshBoth, {settleAfter, "reset back-off", "refresh " + devicesEditor + " forced",
                                           "refresh " + devicesPlayer + " forced", "followed " + headphonesUID,
                                           "moved to " + headphonesUID}}),
        .said = {"tolvan: output format/topology changed; refreshing 2 affected tap(s)",
            "tolvan: automatically switched output to reconnected device Headphones"},
        .defaultOutput = headphonesUID},
    // From an output that is neither personal nor built in, a new one of
    // the same kind is no reason to move: none is told, whichever news
    // came first.
    {.name = "madeTheDefaultAfterAnotherUSBOutputUnsaid", .startOutput = dockUID,
        .steps = {appear(dacUID), systemDefault(dacUID), devicesChanged}, .calls = {"reset back-off"},
        .defaultOutput = dacUID},
    {.name = "madeTheDefaultAfterAnotherUSBOutputAndHandled", .startOutput = dockUID,
        .steps = {appear(dacUID), systemDefault(dacUID), confirmedDefault(dacUID), devicesChanged},
        .calls = callsOf({refreshBoth, {settleAfter, "reset back-off", "refresh " + devicesEditor + " forced",
                                           "refresh " + devicesPlayer + " forced"}}),
        .said = {"tolvan: output format/topology changed; refreshing 2 affected tap(s)"}, .defaultOutput = dacUID},
    // Present since the start: nothing returned, nothing recalled.
    {.name = "anOutputPresentSinceTheStart", .present = {dockUID, dacUID},
        .configure =
            [](TolvanConfig& config) {
                config.devices = {DeviceSettings(dacUID, "", "", 50.0, false, false, true, std::nullopt, std::nullopt,
                    0, std::nullopt)};
            },
        .steps = {devicesChanged}, .calls = {}, .volumes = {{dacUID, 0.5}}},
    // A headset that returns gets its remembered volume back, the alert
    // sounds pinned to it go back to it, and a remembered cap holds.
    {.name = "aReturningHeadsetGetsItsVolumeAndAlerts",
        .configure =
            [](TolvanConfig& config) {
                holdTheOutput(config);
                config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", 0.4, std::nullopt, 100.0, false, 0}};
                config.systemRows.soundEffectsDeviceUID = budsUID;
            },
        .steps = {appear(budsUID), devicesChanged}, .calls = {"reset back-off"},
        .said = {"tolvan: recalled bluetooth profile for Buds", "tolvan: alert-sound device returned; re-pinned Buds"},
        .alerts = budsUID, .volumes = {{budsUID, 0.4}}},
    {.name = "aReturningOutputKeepsItsCap",
        .configure =
            [](TolvanConfig& config) {
                holdTheOutput(config);
                config.devices = {DeviceSettings(dacUID, "", "", 50.0, false, false, true, std::nullopt, std::nullopt,
                    0, std::nullopt)};
            },
        .steps = {appear(dacUID), devicesChanged}, .calls = {"reset back-off"}, .volumes = {{dacUID, 0.5}}},
    // A lane locked to a returning output is restored: its worker is made
    // again on it.
    {.name = "aReturningOutputRestoresItsLane",
        .configure =
            [](TolvanConfig& config) {
                holdTheOutput(config);
                WorkspaceLane lane;
                lane.appBundleID = devicesEditor;
                lane.deviceUID = dacUID;
                lane.locked = true;
                config.lanes = {lane};
            },
        .steps = {appear(dacUID), devicesChanged}, .calls = {"reset back-off", "refresh " + devicesEditor + " forced"},
        .said = {"tolvan: lane restored, com.example.editor back on USBDac",
            "tolvan: output format/topology changed; refreshing 1 affected tap(s)"}},

    // ---- A change of an output's format

    // The workers that play to it, or are sent to it, are made again, after
    // the back-off is forgotten.
    {.name = "aFormatChangeRefreshesTheWorkerOnIt", .steps = {rateChanged(dockUID), devicesChanged},
        .calls = {"reset back-off", "refresh " + devicesEditor + " forced"},
        .said = {"tolvan: output format/topology changed; refreshing 1 affected tap(s)"}},
    {.name = "aFormatChangeRefreshesTheWorkerSentToIt", .editorTarget = "", .editorRoute = dockUID,
        .steps = {rateChanged(dockUID), devicesChanged},
        .calls = {"reset back-off", "refresh " + devicesEditor + " forced"},
        .said = {"tolvan: output format/topology changed; refreshing 1 affected tap(s)"}},
    {.name = "aFormatChangeOfTheDefaultRefreshesEveryWorker", .steps = {rateChanged(speakersUID), devicesChanged},
        .calls = {"reset back-off", "refresh " + devicesEditor + " forced", "refresh " + devicesPlayer + " forced"},
        .said = {"tolvan: output format/topology changed; refreshing 2 affected tap(s)"}},
    {.name = "aFormatChangeOfAnotherOutput", .present = {dockUID, dacUID}, .steps = {rateChanged(dacUID), devicesChanged},
        .calls = {"reset back-off"}},
    // A change of a member of an output group reaches the workers on the
    // group (the group's own format follows its first member, not this one).
    {.name = "aFormatChangeOfAGroupMember", .present = {dockUID, dacUID},
        .configure = withTheDesk, .editorTarget = OutputGroup::aggregateDeviceUID("desk"),
        .steps = {rateChanged(dacUID), devicesChanged},
        .calls = {"reset back-off", "refresh " + devicesEditor + " forced"},
        .said = {"tolvan: output format/topology changed; refreshing 1 affected tap(s)"}, .aggregates = 1},

    // ---- Before the audio system is ready, and while its host is gone

    // Before ready: no group is made and no worker refreshed; the devices'
    // own settings are kept all the same. Once ready, the groups are made.
    {.name = "nothingRebuiltBeforeReady", .present = {dockUID, dacUID},
        .configure =
            [](TolvanConfig& config) {
                holdTheOutput(config);
                withTheDesk(config);
            },
        .ready = false, .steps = {rateChanged(dockUID), rateChanged(speakersUID), devicesChanged}, .calls = {}},
    {.name = "theGroupsMadeOnceReady", .present = {dockUID, dacUID},
        .configure =
            [](TolvanConfig& config) {
                holdTheOutput(config);
                withTheDesk(config);
            },
        .ready = false, .steps = {devicesChanged, becomesReady, devicesChanged}, .calls = {"reset back-off"},
        .aggregates = 1},
    // While the host is gone its devices are compared with nothing.
    {.name = "nothingWhileTheHostIsGone", .hostReachable = false,
        .steps = {appear(dacUID), rateChanged(dockUID), devicesChanged}, .calls = {}},

    // ---- The smart features look again where they follow the devices.
    {.name = "micFollowLooksAgain", .configure = [](TolvanConfig& config) { config.smart.micFollow = true; },
        .steps = {devicesChanged}, .calls = {"nudge"}},
    {.name = "loudnessGuardLooksAgain", .configure = [](TolvanConfig& config) { config.smart.loudnessGuard = true; },
        .steps = {devicesChanged}, .calls = {"nudge"}},

    // ---- The input of a headset kept for output only

    // Moved to a microphone of the machine; kept on a headset that is not
    // kept for output only, whatever other headset is.
    {.name = "theInputMovedOffAnOutputOnlyHeadset", .present = {dockUID, budsUID},
        .configure =
            [](TolvanConfig& config) {
                config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", std::nullopt, std::nullopt, 100.0, true, 0}};
            },
        .steps = {defaultInput(budsUID), devicesChanged}, .calls = {},
        .said = {"tolvan: output-only headset input moved to BuiltInMicrophoneDevice"}},
    {.name = "theInputKeptOnAHeadsetForBoth", .present = {dockUID, budsUID},
        .configure =
            [](TolvanConfig& config) {
                config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", std::nullopt, std::nullopt, 100.0, false, 0},
                    BluetoothDeviceMemory{"OtherBuds", "Other Buds", std::nullopt, std::nullopt, 100.0, true, 0}};
            },
        .steps = {defaultInput(budsUID), devicesChanged}, .calls = {}, .defaultInputAfter = budsUID},
    // A microphone the user hid is passed over for one shown.
    {.name = "theInputMovedPastAHiddenMic", .present = {dockUID, budsUID, usbMicUID},
        .configure =
            [](TolvanConfig& config) {
                config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", std::nullopt, std::nullopt, 100.0, true, 0}};
                config.devices = {DeviceSettings(usbMicUID, "", "", 100.0, false, true, true, std::nullopt,
                    std::nullopt, 0, std::nullopt)};
            },
        .steps = {defaultInput(budsUID), devicesChanged}, .calls = {},
        .said = {"tolvan: output-only headset input moved to BuiltInMicrophoneDevice"}},
};

INSTANTIATE_TEST_SUITE_P(RuntimeDevices, RuntimeDevicesPort, ::testing::ValuesIn(devicesCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test::runtimedevices
