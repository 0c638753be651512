// The smart features' decisions seen through their port: which audible
// applications each feature needs a tap for, and what it hands the engine
// (Loudness Guard on a protected output, the Follow-Me hero and the level
// of the others, the soft master, the manual duck, Auto-Duck with its
// rules, global listening and Solo), the microphone Mic Auto-Follow makes
// the default input, and the nudges that bring a tick forward. A fake
// runtime answers the port with the applications' audio and the hardware
// picture a case gives; the engine is real and says what it was handed, the
// device manager is real over the simulated machine, and the state queue is
// real and drained by the test.

#include "TolvanService/SmartFeatures.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "CapturedLog.hpp"
#include "RuntimeFixture.hpp"
#include "SimulatedWorld.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test::smartfeatures {
namespace {

namespace audio = platform::audio;

using BundleIDs = std::set<std::string>;

const std::string smartPlayer = "com.example.player";
const std::string smartBrowser = "com.example.browser";
const std::string smartCaller = "com.example.caller";      // plays and uses the microphone
const std::string smartStudio = "com.ableton.live";        // a music-production application
const std::string smartSystem = "com.example.system";      // no smart candidate
const BundleIDs everySmartApp{smartPlayer, smartBrowser, smartCaller, smartStudio, smartSystem};

constexpr AppActivity plays{true, false, true};
constexpr AppActivity playsAndCaptures{true, true, true};
constexpr AppActivity silent{false, false, true};

// The default output as the hardware picture shows it.
enum class Output { speakers, headphones, headset, unlisted };

HardwareSnapshot pictureWith(Output output, bool hardwareVolume)
{
    HardwareSnapshot picture;
    DeviceLiveStatus speakers;
    speakers.id = "speakers";
    speakers.name = "Speakers";
    speakers.transport = DeviceLiveStatus::Transport::builtin;
    DeviceLiveStatus headphones;
    headphones.id = "headphones";
    headphones.name = "Wired Headphones";
    headphones.transport = DeviceLiveStatus::Transport::usb;
    DeviceLiveStatus headset;
    headset.id = "headset";
    headset.name = "Car Kit";
    headset.transport = DeviceLiveStatus::Transport::bluetooth;
    picture.devices = {speakers, headphones, headset};
    switch (output) {
    case Output::speakers: picture.defaultOutputUID = "speakers"; break;
    case Output::headphones: picture.defaultOutputUID = "headphones"; break;
    case Output::headset: picture.defaultOutputUID = "headset"; break;
    case Output::unlisted: picture.defaultOutputUID = "elsewhere"; break;
    }
    if (hardwareVolume) picture.outputHardwareVolume = 0.8;
    return picture;
}

// What the features handed the engine.
struct SmartOutcome {
    BundleIDs tapped{}; // the applications the engine wants a tap for
    std::optional<std::string> hero{};
    double background = 1.0;
    BundleIDs leftAlone{};
    bool guard = false;
    double ceiling = 1.0; // linear
    double softMaster = 1.0;
    double autoDuckDB = 0.0;
    BundleIDs autoDucked{};

    bool operator==(const SmartOutcome& o) const
    {
        const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-4; };
        return tapped == o.tapped && hero == o.hero && near(background, o.background) && leftAlone == o.leftAlone
            && guard == o.guard && near(ceiling, o.ceiling) && near(softMaster, o.softMaster)
            && near(autoDuckDB, o.autoDuckDB) && autoDucked == o.autoDucked;
    }
    friend std::ostream& operator<<(std::ostream& os, const SmartOutcome& o)
    {
        const auto ids = [&](const BundleIDs& set) {
            os << "{";
            for (const auto& id : set) os << " " << id;
            os << " }";
        };
        os << "tapped ";
        ids(o.tapped);
        os << ", hero " << o.hero.value_or("-") << ", background " << o.background << ", left alone ";
        ids(o.leftAlone);
        os << ", guard " << o.guard << " at " << o.ceiling << ", soft master " << o.softMaster << ", auto-duck "
           << o.autoDuckDB << " on ";
        ids(o.autoDucked);
        return os;
    }
};

// The runtime around its smart features: the audio the last read found,
// the hardware picture and the frontmost application as a case gives them.
class SmartRig : public SimulatedWorld, private SmartFeatures::Host {
public:
    explicit SmartRig(const std::function<void(TolvanConfig&)>& configure)
    {
        env_.hardware = hardware;
        env_.frontmostBundleID = [this] { return front; };
        env_.after = [this](double seconds, RuntimeEnvironment::Work work) {
            EXPECT_EQ(seconds, SmartFeatures::nudgeDelay);
            ++timersSet;
            timers.push_back(std::move(work));
        };
        TolvanConfig config;
        for (const auto& id : everySmartApp) {
            AppAudioState app;
            app.id = app.displayName = id;
            config.apps.push_back(app);
        }
        if (configure) configure(config);
        engine = EngagementEngine::create(config, std::make_shared<FakeTapHost>(), {}, 48000, false);
        engine->reconciliationScheduler = [] {};
        SmartFeatures::Host& host = *this;
        features = std::make_unique<SmartFeatures>(host, *engine, *devices_);
    }
    ~SmartRig() override
    {
        alive_.reset();
        queue_->sync([] {});
    }

    void onQueue(const std::function<void()>& work) { queue_->sync(work); }
    void tick() { onQueue([this] { features->smartTick(); }); }
    // Every timer set so far runs on the queue.
    void runTimers()
    {
        for (auto& work : std::exchange(timers, {})) onQueue(work);
    }
    void end() { alive_.reset(); }

    SmartOutcome outcome() const
    {
        SmartOutcome o;
        for (const auto& id : everySmartApp)
            if (engine->wantsTap(id)) o.tapped.insert(id);
        const auto smart = engine->snapshot().smart;
        o.hero = smart.followMeHero;
        o.background = smart.followMeBackgroundGain;
        o.leftAlone = smart.smartProtectedApps;
        o.guard = smart.loudnessGuardActive;
        o.ceiling = smart.loudnessCeilingLinear;
        o.softMaster = smart.softMasterGain;
        o.autoDuckDB = smart.autoDuckDB;
        o.autoDucked = smart.autoDuckApps;
        return o;
    }
    // The features' own lines.
    std::vector<std::string> said() const
    {
        static const std::vector<std::string> own{"tolvan: loudness guard", "tolvan: follow-me", "tolvan: auto-duck",
            "tolvan: mic auto-follow"};
        std::vector<std::string> lines;
        for (const auto& line : log.messages())
            for (const auto& prefix : own)
                if (line.starts_with(prefix)) lines.push_back(line);
        return lines;
    }
    std::string defaultInput() const
    {
        const auto id = devices_->defaultDevice(true);
        return id ? devices_->readUID(*id).value_or("") : "";
    }

    CapturedLog log;
    // What the port answers; set before the tick.
    bool ready = true;
    AudioActivityMap audio;
    BundleIDs lingering; // audible a moment ago, silent now
    BundleIDs soloSilenced_;
    std::optional<std::string> front;
    HardwareSnapshot picture = pictureWith(Output::speakers, true);
    // What the features asked.
    int reads = 0;
    int syncs = 0;
    int timersSet = 0;
    std::vector<RuntimeEnvironment::Work> timers;

private:
    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return *queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }
    bool audioSystemReady() const override { return ready; }
    void refreshAudioSnapshotsIfNeeded(bool) override { ++reads; }
    const AudioActivityMap& resolvedAudioSnapshot() const override { return audio; }
    const HardwareSnapshot& hardwareSnapshot() const override { return picture; }
    bool isSmartCandidate(const std::string& bundleID) const override { return bundleID != smartSystem; }
    BundleIDs stableAudible(const BundleIDs& current) override
    {
        BundleIDs audible = current;
        audible.insert(lingering.begin(), lingering.end());
        return audible;
    }
    BundleIDs soloSilenced() const override { return soloSilenced_; }
    void syncWorkerStates() override { ++syncs; }

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<platform::dispatch::SerialQueue> queue_ =
        std::make_shared<platform::dispatch::SerialQueue>("tolvan.test.smart-features");
    RuntimeEnvironment env_;
    std::shared_ptr<TolvanDeviceManager> devices_ = std::make_shared<TolvanDeviceManager>(hardware, queue_);

public:
    std::shared_ptr<EngagementEngine> engine;
    // Made last: it reads everything above.
    std::unique_ptr<SmartFeatures> features;
};

// ---- One tick, or two with a change of the settings between them

struct TickCase {
    const char* name;
    std::function<void(TolvanConfig&)> configure{};
    bool ready = true;
    AudioActivityMap audio{{smartPlayer, plays}, {smartBrowser, plays}};
    BundleIDs lingering{};
    BundleIDs soloSilenced{};
    std::optional<std::string> front{};
    Output output = Output::speakers;
    bool hardwareVolume = true;
    double manualDuckDB = 0.0;
    // A change of the settings after the first tick, then a second tick.
    std::function<void(TolvanConfig&)> then{};
    // Afterwards.
    SmartOutcome outcome{};
    std::vector<std::string> said{};
};

void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class SmartFeaturesTick : public ::testing::WithParamInterface<TickCase>, public SmartRig {
protected:
    SmartFeaturesTick() : SmartRig(GetParam().configure) {}
};

TEST_P(SmartFeaturesTick, handsTheEngineWhatEachFeatureDecides)
{
    const TickCase& c = GetParam();
    ready = c.ready;
    audio = c.audio;
    lingering = c.lingering;
    soloSilenced_ = c.soloSilenced;
    front = c.front;
    picture = pictureWith(c.output, c.hardwareVolume);
    if (c.manualDuckDB != 0.0) engine->setManualDuckDB(c.manualDuckDB);
    tick();
    int ticks = 1;
    if (c.then) {
        engine->mutateConfig(c.then);
        tick();
        ++ticks;
    }
    EXPECT_EQ(outcome(), c.outcome);
    EXPECT_EQ(said(), c.said);
    // Every tick of a ready audio system reads the audio and pushes the
    // workers' states once; before ready, none does anything.
    EXPECT_EQ(syncs, c.ready ? ticks : 0);
    EXPECT_EQ(reads, c.ready ? ticks : 0);
}

void smartConfig(TolvanConfig& config, const std::function<void(SmartSettings&)>& change) { change(config.smart); }

std::function<void(TolvanConfig&)> smartly(std::function<void(SmartSettings&)> change)
{
    return [change = std::move(change)](TolvanConfig& config) { smartConfig(config, change); };
}

const auto guardOn = smartly([](SmartSettings& s) {
    s.loudnessGuard = true;
    s.loudnessGuardCeilingDBFS = -6.0;
});
const auto followMeAt20 = smartly([](SmartSettings& s) {
    s.followMe = true;
    s.followMeBackgroundPercent = 20.0;
});
const auto autoDuckOn = smartly([](SmartSettings& s) { s.autoDuck = true; });
void softMasterAtHalf(TolvanConfig& config) { config.softMasterPercent = 50.0; }
void duckRuleBrowserOverPlayer(TolvanConfig& config)
{
    AutoDuckRule rule;
    rule.id = "browser-over-player";
    rule.triggerBundleID = smartBrowser;
    rule.duckedBundleIDs = {smartPlayer};
    rule.enabled = true;
    config.duckRules = {rule};
}

const double minus6dB = std::pow(10.0, -6.0 / 20.0);
const std::string guardSaid = "tolvan: loudness guard ON, ceiling -6 dBFS on headphones";
const BundleIDs bothPlaying{smartPlayer, smartBrowser};
const AudioActivityMap withTheStudio{{smartPlayer, plays}, {smartBrowser, plays}, {smartStudio, plays}};
const AudioActivityMap withTheCaller{{smartPlayer, plays}, {smartBrowser, plays}, {smartCaller, playsAndCaptures}};

const std::vector<TickCase> tickCases{
    // Before the audio system is ready nothing is decided or pushed.
    {.name = "nothingBeforeReady", .configure = guardOn, .ready = false, .output = Output::headphones,
        .manualDuckDB = -10.0, .outcome = {}},
    {.name = "everyFeatureOff", .outcome = {}},

    // Loudness Guard: on headphones and Bluetooth outputs only, every
    // audible application tapped; said once; released when turned off.
    {.name = "guardOnHeadphones", .configure = guardOn, .output = Output::headphones,
        .outcome = {.tapped = bothPlaying, .guard = true, .ceiling = minus6dB}, .said = {guardSaid}},
    {.name = "guardOnABluetoothOutput", .configure = guardOn, .output = Output::headset,
        .outcome = {.tapped = bothPlaying, .guard = true, .ceiling = minus6dB}, .said = {guardSaid}},
    {.name = "guardNotOnSpeakers", .configure = guardOn, .output = Output::speakers, .outcome = {}},
    {.name = "guardNotOnAnOutputThePictureLacks", .configure = guardOn, .output = Output::unlisted, .outcome = {}},
    {.name = "guardSaidOnce", .configure = guardOn, .output = Output::headphones, .then = [](TolvanConfig&) {},
        .outcome = {.tapped = bothPlaying, .guard = true, .ceiling = minus6dB}, .said = {guardSaid}},
    {.name = "guardReleasedWhenTurnedOff", .configure = guardOn, .output = Output::headphones,
        .then = smartly([](SmartSettings& s) { s.loudnessGuard = false; }), .outcome = {}, .said = {guardSaid}},

    // Follow-Me: the frontmost audible application is the hero, the others
    // play at the background level through their taps; applications left
    // alone and those using the microphone are not touched.
    {.name = "followMeHeroIsTheFrontmost", .configure = followMeAt20, .front = smartBrowser,
        .outcome = {.tapped = bothPlaying, .hero = smartBrowser, .background = 0.2},
        .said = {"tolvan: follow-me sees frontmost com.example.browser",
            "tolvan: follow-me hero -> com.example.browser"}},
    {.name = "followMeAtFullBackgroundTapsNone",
        .configure = smartly([](SmartSettings& s) {
            s.followMe = true;
            s.followMeBackgroundPercent = 100.0;
        }),
        .front = smartBrowser, .outcome = {.hero = smartBrowser, .background = 1.0},
        .said = {"tolvan: follow-me sees frontmost com.example.browser",
            "tolvan: follow-me hero -> com.example.browser"}},
    {.name = "followMeLeavesAloneTheStudioAndTheCaller", .configure = followMeAt20,
        .audio = {{smartPlayer, plays}, {smartBrowser, plays}, {smartStudio, plays}, {smartCaller, playsAndCaptures}},
        .front = smartBrowser,
        .outcome = {.tapped = bothPlaying, .hero = smartBrowser, .background = 0.2,
            .leftAlone = {smartStudio, smartCaller}},
        .said = {"tolvan: follow-me sees frontmost com.example.browser",
            "tolvan: follow-me hero -> com.example.browser"}},
    {.name = "followMeWithoutAFrontmost", .configure = followMeAt20,
        .outcome = {.background = 0.2}, .said = {"tolvan: follow-me sees frontmost nil"}},
    {.name = "followMeTurnedOffLetsTheHeroGo", .configure = followMeAt20, .front = smartBrowser,
        .then = smartly([](SmartSettings& s) { s.followMe = false; }), .outcome = {},
        .said = {"tolvan: follow-me sees frontmost com.example.browser",
            "tolvan: follow-me hero -> com.example.browser"}},

    // The soft master stands in for an output without a hardware volume:
    // the audible applications are tapped, but for music production.
    {.name = "softMasterWithoutAHardwareVolume", .configure = softMasterAtHalf, .audio = withTheStudio,
        .hardwareVolume = false, .outcome = {.tapped = bothPlaying, .softMaster = 0.5}},
    {.name = "softMasterMuted",
        .configure = [](TolvanConfig& config) { config.softMasterMuted = true; }, .hardwareVolume = false,
        .outcome = {.tapped = bothPlaying, .softMaster = 0.0}},
    {.name = "softMasterAtFullTapsNone", .hardwareVolume = false, .outcome = {}},
    {.name = "softMasterNotWithAHardwareVolume", .configure = softMasterAtHalf, .hardwareVolume = true,
        .outcome = {}},

    // The manual duck taps every audible application.
    {.name = "manualDuck", .audio = withTheStudio, .manualDuckDB = -10.0,
        .outcome = {.tapped = {smartPlayer, smartBrowser, smartStudio}}},

    // Auto-Duck: while an application uses the microphone the others are
    // lowered; one left alone is not; nobody capturing, nothing.
    {.name = "autoDuckWhileTheMicIsLive", .configure = autoDuckOn, .audio = withTheCaller,
        .outcome = {.tapped = bothPlaying, .autoDuckDB = -12.0, .autoDucked = bothPlaying},
        .said = {"tolvan: auto-duck ON, mic live in com.example.caller; easing 2 app(s)"}},
    {.name = "autoDuckLeavesAloneTheListed",
        .configure = smartly([](SmartSettings& s) {
            s.autoDuck = true;
            s.leaveAloneBundleIDs = {smartBrowser};
        }),
        .audio = withTheCaller, .outcome = {.tapped = {smartPlayer}, .autoDuckDB = -12.0, .autoDucked = {smartPlayer}},
        .said = {"tolvan: auto-duck ON, mic live in com.example.caller; easing 1 app(s)"}},
    {.name = "autoDuckWithTheMicQuiet", .configure = autoDuckOn, .outcome = {}},
    {.name = "autoDuckTurnedOff", .configure = autoDuckOn, .audio = withTheCaller,
        .then = smartly([](SmartSettings& s) { s.autoDuck = false; }), .outcome = {},
        .said = {"tolvan: auto-duck ON, mic live in com.example.caller; easing 2 app(s)",
            "tolvan: auto-duck released (feature off)"}},
    // A rule's trigger that plays taps the applications it ducks; a rule
    // turned off taps none, whatever other rule of its trigger is on, and
    // neither does a trigger that is silent.
    {.name = "autoDuckRuleWithItsTriggerPlaying",
        .configure =
            [](TolvanConfig& config) {
                config.smart.autoDuck = true;
                duckRuleBrowserOverPlayer(config);
            },
        .outcome = {.tapped = {smartPlayer}}},
    {.name = "autoDuckRuleTurnedOff",
        .configure =
            [](TolvanConfig& config) {
                config.smart.autoDuck = true;
                duckRuleBrowserOverPlayer(config);
                config.duckRules.front().enabled = false;
                // Another rule of the same trigger, on, ducks the studio.
                AutoDuckRule studio;
                studio.id = "browser-over-studio";
                studio.triggerBundleID = smartBrowser;
                studio.duckedBundleIDs = {smartStudio};
                config.duckRules.push_back(studio);
            },
        .audio = withTheStudio, .outcome = {.tapped = {smartStudio}}},
    {.name = "autoDuckRuleWithItsTriggerSilent",
        .configure =
            [](TolvanConfig& config) {
                config.smart.autoDuck = true;
                duckRuleBrowserOverPlayer(config);
            },
        .audio = {{smartPlayer, plays}, {smartBrowser, silent}}, .outcome = {}},

    // Global listening that changes the sound taps the audible applications
    // it may process: not music production.
    {.name = "globalListening",
        .configure =
            [](TolvanConfig& config) {
                config.globalListening.enabled = true;
                config.globalListening.balancer = kelmar::ListeningBalancerSettings(true, -20.0, 50.0);
            },
        .audio = withTheStudio, .outcome = {.tapped = bothPlaying}},

    // Solo: those it silences are tapped, audible or not.
    {.name = "soloSilenced", .soloSilenced = {smartCaller}, .outcome = {.tapped = {smartCaller}}},

    // Who counts as audible: what played a moment ago still does; an
    // application the features may not act on never does.
    {.name = "audibleAMomentAgo", .audio = {{smartPlayer, silent}, {smartBrowser, plays}},
        .lingering = {smartPlayer}, .manualDuckDB = -10.0, .outcome = {.tapped = bothPlaying}},
    {.name = "notACandidate", .audio = {{smartPlayer, plays}, {smartSystem, plays}}, .manualDuckDB = -10.0,
        .outcome = {.tapped = {smartPlayer}}},
};

INSTANTIATE_TEST_SUITE_P(SmartFeatures, SmartFeaturesTick, ::testing::ValuesIn(tickCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Mic Auto-Follow

// The machine's microphone is the default input; a case adds a USB
// microphone, a Bluetooth headset with its microphone and a loopback input.
const std::string usbMicUID = "USBMic";
const std::string budsUID = "Buds";
const std::string loopbackUID = "Loopback";

struct MicCase {
    const char* name;
    std::function<void(TolvanConfig&)> configure;
    bool stageMode = false;
    std::string defaultInputBefore = SimulatedWorld::microphone;
    std::string defaultInput; // afterwards
    std::vector<std::string> said{};
};

void PrintTo(const MicCase& c, std::ostream* os) { *os << c.name; }

class SmartFeaturesMicFollow : public ::testing::WithParamInterface<MicCase>, public SmartRig {
protected:
    SmartFeaturesMicFollow() : SmartRig(GetParam().configure)
    {
        addDevice(usbMicUID, audio::kAudioDeviceTransportTypeUSB, 0, 1);
        addDevice(budsUID, audio::kAudioDeviceTransportTypeBluetooth, 2, 1);
        addDevice(loopbackUID, audio::kAudioDeviceTransportTypeVirtual, 0, 2);
    }
};

TEST_P(SmartFeaturesMicFollow, makesTheMicrophoneItPicksTheDefaultInput)
{
    const MicCase& c = GetParam();
    world->setDefaultDevice(audio::World::DefaultRole::input, c.defaultInputBefore);
    if (c.stageMode) engine->setStageMode(true);
    tick();
    EXPECT_EQ(defaultInput(), c.defaultInput);
    EXPECT_EQ(said(), c.said);
}

const auto micFollowOn = smartly([](SmartSettings& s) { s.micFollow = true; });
std::function<void(TolvanConfig&)> micFollowPreferring(std::vector<std::string> mics)
{
    return smartly([mics = std::move(mics)](SmartSettings& s) {
        s.micFollow = true;
        s.preferredMicUIDs = mics;
    });
}
std::function<void(TolvanConfig&)> budsKeptForOutput(bool hidden)
{
    return [hidden](TolvanConfig& config) {
        config.smart.micFollow = true;
        config.bluetooth = {BluetoothDeviceMemory{budsUID, "Buds", std::nullopt, std::nullopt, 100.0, !hidden, 0}};
        if (hidden)
            config.devices = {DeviceSettings(budsUID, "", "", 100.0, false, true, true, std::nullopt, std::nullopt, 0,
                std::nullopt)};
    };
}

const std::vector<MicCase> micCases{
    {"off", {}, false, SimulatedWorld::microphone, SimulatedWorld::microphone},
    // A headset's microphone first, then the machine's; a preferred one
    // before either, a loopback input only when preferred.
    {"theHeadsetFirst", micFollowOn, false, SimulatedWorld::microphone, budsUID,
        {"tolvan: mic auto-follow selected Buds name"}},
    {"thePreferredOne", micFollowPreferring({usbMicUID}), false, SimulatedWorld::microphone, usbMicUID,
        {"tolvan: mic auto-follow selected USBMic name"}},
    {"aPreferredLoopback", micFollowPreferring({loopbackUID}), false, SimulatedWorld::microphone, loopbackUID,
        {"tolvan: mic auto-follow selected Loopback name"}},
    // A headset kept for output only, or hidden, is passed over: the
    // machine's microphone stays, or is taken back.
    {"notAHeadsetKeptForOutput", budsKeptForOutput(false), false, SimulatedWorld::microphone,
        SimulatedWorld::microphone},
    {"backFromAHeadsetKeptForOutput", budsKeptForOutput(false), false, budsUID, SimulatedWorld::microphone,
        {"tolvan: mic auto-follow selected Built-in Microphone"}},
    {"notAHiddenHeadset", budsKeptForOutput(true), false, SimulatedWorld::microphone, SimulatedWorld::microphone},
    // The pick already the default: nothing is written or said.
    {"alreadyTheDefault", micFollowOn, false, budsUID, budsUID},
    // Stage mode lets the inputs be.
    {"notInStageMode", micFollowOn, true, SimulatedWorld::microphone, SimulatedWorld::microphone},
};

INSTANTIATE_TEST_SUITE_P(SmartFeatures, SmartFeaturesMicFollow, ::testing::ValuesIn(micCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Nudges

// A script, one letter each: `n` a nudge (from another thread), `t` the
// timers set so far run, `e` the runtime ends.
struct NudgeCase {
    const char* name;
    const char* script;
    int timersSet;
    int ticks;
};

void PrintTo(const NudgeCase& c, std::ostream* os) { *os << c.name; }

class SmartFeaturesNudges : public ::testing::WithParamInterface<NudgeCase>, public SmartRig {
protected:
    SmartFeaturesNudges() : SmartRig({}) {}
};

TEST_P(SmartFeaturesNudges, bringOneTickForwardHoweverManyArrive)
{
    for (const char* step = GetParam().script; *step; ++step) {
        switch (*step) {
        case 'n':
            features->nudgeSmart();
            onQueue([] {});
            break;
        case 't': runTimers(); break;
        case 'e': end(); break;
        }
    }
    EXPECT_EQ(timersSet, GetParam().timersSet);
    EXPECT_EQ(syncs, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(SmartFeatures, SmartFeaturesNudges,
    ::testing::ValuesIn(std::vector<NudgeCase>{
        {"one", "nt", 1, 1},
        {"manyAtOnce", "nnnt", 1, 1},
        {"oneAfterTheOther", "ntnt", 2, 2},
        {"theRuntimeEndedMeanwhile", "net", 1, 0},
        {"theRuntimeEndedFirst", "ent", 0, 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test::smartfeatures
