// Where each application plays, as the runtime's reads show it, and when its
// first reads count as done: the runtime's discovery helper on the simulated
// machine, with the reads it stands on real and the rest of the runtime
// answered by the test.

#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/RecencyTracker.hpp"
#include "TolvanService/RuntimeDiscovery.hpp"
#include "TolvanService/RuntimePersistence.hpp"
#include "TolvanService/SoundOnsets.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "RuntimeFixture.hpp"
#include "SimulatedWorld.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {
namespace {

constexpr const char* playerApp = "com.example.player";
constexpr const char* headphonesUID = "USBHeadphones";
constexpr const char* speakersUID = test::SimulatedWorld::speakers;
// The process objects the discovery reads show for the player.
const std::set<std::uint32_t> playerObjects{501, 502};

// The devices the cases name: two of the simulated machine, and an object
// the hardware does not know (a device gone since the read).
enum class Device { speakers, headphones, unknown };

// The runtime around its discovery helper: the devices' cache and the
// processes' reads are the real ones, driven by the test through what they
// record; timers and background reads are kept for the test to run or drop.
class DiscoveryRig : public test::SimulatedWorld,
                     private RuntimeDiscovery::Host,
                     private AudioProcessDiscovery::Host,
                     private HardwareSnapshotCache::Host,
                     private SoundOnsets::Host {
public:
    DiscoveryRig()
    {
        headphones_ = addDevice(headphonesUID);
        env_.hardware = hardware;
        env_.workspace = hardware;
        env_.now1970 = [] { return 1'800'000'000.0; };
        env_.now2001 = [] { return 800'000'000.0; };
        env_.uptimeNanos = [] { return std::uint64_t{1'000'000'000}; };
        env_.after = [this](double seconds, RuntimeEnvironment::Work work) {
            timers.emplace_back(seconds, std::move(work));
        };
        // The reads the helpers start never finish by themselves: the test
        // records what each read found.
        env_.background = [](RuntimeEnvironment::Work) {};
        env_.installedAppIDs = [] { return std::set<std::string>{}; };
        env_.frontmostBundleID = [] { return std::optional<std::string>{}; };
        env_.audioHostReachable = [] { return true; };
    }
    ~DiscoveryRig() override
    {
        lifetime_.reset();
        queue_->sync([] {});
    }

    // Runs `work` on the runtime's state queue, where the helpers live.
    void onQueue(const std::function<void()>& work) { queue_->sync(work); }

    std::uint32_t objectOf(Device device) const
    {
        switch (device) {
        case Device::speakers:
            return *devices_.deviceID(speakersUID);
        case Device::headphones:
            return headphones_;
        case Device::unknown:
            break;
        }
        return 0xDEAD;
    }
    std::set<std::uint32_t> objectsOf(const std::set<Device>& devices) const
    {
        std::set<std::uint32_t> objects;
        for (const auto device : devices) objects.insert(objectOf(device));
        return objects;
    }

    // A discovery read that shows the player's group as given, recorded as
    // the runtime records one.
    void recordPlayerRead(const std::set<Device>& playsTo, std::optional<bool> followsDefault)
    {
        TapProcessIdentity group(playerObjects, {4242}, objectsOf(playsTo), 4242);
        group.followsDefaultOutput = followsDefault;
        AudioDiscovery read;
        read.groups.emplace(playerApp, group);
        onQueue([&] { audioDiscovery_.record(read, 1); });
    }
    void recordFailedProcessesRead()
    {
        onQueue([&] { audioDiscovery_.record(std::nullopt, 1); });
    }
    void recordHardwareRead()
    {
        onQueue([&] { hardwareCache_.apply(HardwareSnapshot{}); });
    }
    void setDefaultOutput(const std::string& uid) { engine_->defaultOutputChanged(uid, false); }

    test::FakeTapHost& workers() { return *tapHost_; }

private:
    // ---- What every helper's port begins with.
    std::weak_ptr<const void> lifetime() const override { return lifetime_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return *queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }

    // ---- RuntimeDiscovery's port.
    HardwareSnapshotCache& hardwareCache() const override { return hardwareCache_; }
    AudioProcessDiscovery& audioDiscovery() const override { return audioDiscovery_; }
    const RuntimeTapHost& tapHost() const override { return *tapHost_; }
    void audioHostLost() override {}
    void audioHostReturned() override {}
    bool movesKept() const override { return false; }
    void followKeptMoves() override {}
    void requestReconcile() override {}

    // ---- The reads' ports: each read recorded reaches the helper, as in
    // the runtime.
    const std::shared_ptr<platform::dispatch::SerialQueue>& activityListenerQueue() const override { return queue_; }
    const std::shared_ptr<platform::audio::AudioHardware>& sharedHardware() const override { return env_.hardware; }
    AudioQueries audioQueries() const override { return AudioQueries(env_.hardware, env_.workspace); }
    RuntimePersistence& persistence() const override { return persistence_; }
    SoundOnsets& soundOnsets() const override { return soundOnsets_; }
    RecencyTracker& recency() const override { return recency_; }
    bool audioHostReachable() const override { return true; }
    bool audioSystemReady() const override { return false; }
    void noteReadRecorded() override { discovery.noteReadRecorded(); }
    std::set<std::string> outputSuppressedUntilPlaybackStops() const override { return {}; }
    void setOutputEligible(const std::string&, bool) override {}
    void publishCreationEligibility() override {}
    void publishEligibility() override {}
    void followMovesByOtherTools() override {}
    void smartTick() override {}
    std::shared_ptr<const TolvanConfig> config() const override { return engine_->config(); }

    std::uint32_t headphones_ = 0;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_ =
        std::make_shared<platform::dispatch::SerialQueue>("tolvan.test-discovery");
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    RuntimeEnvironment env_;
    std::shared_ptr<test::FakeTapHost> tapHost_ = std::make_shared<test::FakeTapHost>();
    std::shared_ptr<EngagementEngine> engine_ =
        EngagementEngine::create(TolvanConfig{}, tapHost_, AutoDirectList{}, 48000.0, false);
    mutable TolvanDeviceManager devices_{hardware, queue_};
    TempDir folder_;
    mutable RuntimePersistence persistence_{std::make_shared<TolvanConfigStore>(folder_.path()), *queue_, {}};
    mutable SoundOnsets soundOnsets_{*this};
    mutable RecencyTracker recency_{{}};
    mutable HardwareSnapshotCache hardwareCache_{*this, *engine_, devices_};
    mutable AudioProcessDiscovery audioDiscovery_{*this, *engine_};

public:
    // Made last: it reads everything above.
    RuntimeDiscovery discovery{*this, *engine_, devices_};
    // Timers the helper set, in order: their delay and their work.
    std::vector<std::pair<double, RuntimeEnvironment::Work>> timers;
};

// ---- Where an application plays

struct PlayingOutputCase {
    const char* name;
    // The player's group as the last discovery read showed it; none: no
    // read has shown the player.
    std::optional<std::set<Device>> readPlaysTo{};
    std::optional<bool> readFollowsDefault{};
    // The devices it played to before its worker's first tap; none: it has
    // no worker.
    std::optional<std::set<Device>> playedToBeforeTap{};
    // Its process on the machine now: the devices it was put on (none
    // chosen: the default output's); none: no process.
    std::optional<std::vector<std::string>> machinePlaysTo{};
    // The default output the engine follows.
    const char* defaultOutput;
    const char* expected;
};

void PrintTo(const PlayingOutputCase& c, std::ostream* os) { *os << c.name; }

class RuntimeDiscoveryPlayingOutput : public DiscoveryRig, public ::testing::WithParamInterface<PlayingOutputCase> {};

TEST_P(RuntimeDiscoveryPlayingOutput, NamesTheDeviceTheApplicationWasPutOn)
{
    const PlayingOutputCase& c = GetParam();
    if (c.machinePlaysTo) addTone(playerApp, 440, 0.1, *c.machinePlaysTo);
    if (c.readPlaysTo) recordPlayerRead(*c.readPlaysTo, c.readFollowsDefault);
    if (c.playedToBeforeTap) {
        RuntimeTapHost::WorkerFacts facts;
        facts.running = true;
        facts.targetDeviceUID = c.defaultOutput;
        facts.outputDevicesBeforeTap = objectsOf(*c.playedToBeforeTap);
        workers().facts[playerApp] = facts;
    }
    setDefaultOutput(c.defaultOutput);
    EXPECT_EQ(discovery.playingOutput(playerApp), c.expected);
}

using D = Device;
using Devices = std::set<Device>;
const std::vector<std::string> noDeviceChosen{};

INSTANTIATE_TEST_SUITE_P(RuntimeDiscovery, RuntimeDiscoveryPlayingOutput,
    ::testing::ValuesIn(std::vector<PlayingOutputCase>{
        // Put on a device of its own, it is kept there.
        {.name = "PutOnAnotherDevice", .readPlaysTo = Devices{D::headphones}, .readFollowsDefault = false,
            .defaultOutput = speakersUID, .expected = headphonesUID},
        // Following the default output, the device it plays to this moment
        // is not its own (a change of the default output may be under way).
        {.name = "FollowsTheDefaultFromAnotherDevice", .readPlaysTo = Devices{D::headphones},
            .readFollowsDefault = true, .defaultOutput = speakersUID, .expected = ""},
        // Put on the device that is the default output now, it stays there
        // when the default output changes.
        {.name = "PutOnTheDefaultOutput", .readPlaysTo = Devices{D::speakers}, .readFollowsDefault = false,
            .defaultOutput = speakersUID, .expected = speakersUID},
        // Where the platform cannot tell, the default output is taken as
        // followed and any other device as chosen.
        {.name = "UnsaidOnTheDefaultOutput", .readPlaysTo = Devices{D::speakers}, .defaultOutput = speakersUID,
            .expected = ""},
        {.name = "UnsaidOnAnotherDevice", .readPlaysTo = Devices{D::headphones}, .defaultOutput = speakersUID,
            .expected = headphonesUID},
        // Playing to none, or to several, names no device.
        {.name = "PlaysToNone", .readPlaysTo = Devices{}, .readFollowsDefault = false, .defaultOutput = speakersUID,
            .expected = ""},
        {.name = "PlaysToSeveral", .readPlaysTo = Devices{D::speakers, D::headphones}, .readFollowsDefault = false,
            .defaultOutput = speakersUID, .expected = ""},
        // A device whose UID cannot be read is none to keep it on.
        {.name = "DeviceWithoutAUID", .readPlaysTo = Devices{D::unknown}, .readFollowsDefault = false,
            .defaultOutput = speakersUID, .expected = ""},
        // Tapped, it plays where its tap plays it: the devices before its
        // first tap count, not those the read shows now.
        {.name = "TappedWhereItPlayedBefore", .readPlaysTo = Devices{D::speakers}, .readFollowsDefault = false,
            .playedToBeforeTap = Devices{D::headphones}, .defaultOutput = speakersUID, .expected = headphonesUID},
        {.name = "TappedOnNoneBefore", .readPlaysTo = Devices{D::headphones}, .readFollowsDefault = false,
            .playedToBeforeTap = Devices{}, .defaultOutput = speakersUID, .expected = ""},
        // Tapped and following the default output, it goes where that goes,
        // whatever it played to before.
        {.name = "TappedFollowingTheDefault", .readPlaysTo = Devices{D::headphones}, .readFollowsDefault = true,
            .playedToBeforeTap = Devices{D::headphones}, .defaultOutput = speakersUID, .expected = ""},
        // Tapped and no read shows it (its process gone from the last one):
        // its worker's facts answer, not the machine, where its tap plays it.
        {.name = "TappedAndUnread", .playedToBeforeTap = Devices{D::headphones}, .machinePlaysTo = noDeviceChosen,
            .defaultOutput = speakersUID, .expected = headphonesUID},
        // Shown by no read yet (it started a moment ago): the machine is
        // read at once, so that a tap keeps it on its device.
        {.name = "UnreadOnAnotherDevice", .machinePlaysTo = std::vector<std::string>{headphonesUID},
            .defaultOutput = speakersUID, .expected = headphonesUID},
        {.name = "UnreadOnTheDefaultChosen", .machinePlaysTo = std::vector<std::string>{speakersUID},
            .defaultOutput = speakersUID, .expected = speakersUID},
        {.name = "UnreadFollowingTheDefault", .machinePlaysTo = noDeviceChosen, .defaultOutput = headphonesUID,
            .expected = ""},
        // A read that shows it wins over the machine now.
        {.name = "ReadWinsOverTheMachine", .readPlaysTo = Devices{D::speakers}, .readFollowsDefault = true,
            .machinePlaysTo = std::vector<std::string>{headphonesUID}, .defaultOutput = speakersUID,
            .expected = ""},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Moves another program made

struct OutputMoveCase {
    const char* name;
    bool readShowsPlayer; // a discovery read shows the player's processes
    AudioQueries::OutputMoves moves;
    bool movedAway;     // sent away from its tap, playing unprocessed
    bool sentElsewhere; // still held, sent to a device its tap does not play to
};

void PrintTo(const OutputMoveCase& c, std::ostream* os) { *os << c.name; }

class RuntimeDiscoveryOutputMoves : public DiscoveryRig, public ::testing::WithParamInterface<OutputMoveCase> {};

TEST_P(RuntimeDiscoveryOutputMoves, CountOnlyTheApplicationsOwnProcesses)
{
    const OutputMoveCase& c = GetParam();
    if (c.readShowsPlayer) recordPlayerRead(Devices{D::speakers}, true);
    EXPECT_EQ(discovery.outputMovedAway(playerApp, c.moves), c.movedAway);
    EXPECT_EQ(discovery.outputSentElsewhere(playerApp, c.moves), c.sentElsewhere);
}

INSTANTIATE_TEST_SUITE_P(RuntimeDiscovery, RuntimeDiscoveryOutputMoves,
    ::testing::ValuesIn(std::vector<OutputMoveCase>{
        {"NoneMoved", true, {}, false, false},
        {"OneOfItsProcessesMovedAway", true, {.movedAway = {502}, .sentElsewhere = {}}, true, false},
        {"OneOfItsProcessesSentElsewhere", true, {.movedAway = {}, .sentElsewhere = {501}}, false, true},
        {"AnotherApplicationsProcessMoved", true, {.movedAway = {900}, .sentElsewhere = {901}}, false, false},
        // Until a read shows its processes, nothing of it is known moved.
        {"NoReadShowsIt", false, {.movedAway = {501}, .sentElsewhere = {502}}, false, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The first reads

// A script of what happens, one letter each: `a` asks to be told when the
// first reads are done, `h` records a read of the hardware, `d` one of the
// processes, `x` one of the processes that failed, `t` runs the timers set
// so far (the bound has passed). Each answer appears after the step that
// gave it: `+` done, `-` not done by the bound.
struct FirstReadsCase {
    const char* name;
    const char* script;
    const char* told;
};

void PrintTo(const FirstReadsCase& c, std::ostream* os) { *os << c.name; }

class RuntimeDiscoveryFirstReads : public DiscoveryRig, public ::testing::WithParamInterface<FirstReadsCase> {};

TEST_P(RuntimeDiscoveryFirstReads, TellEachWaiterOnceWhenBothReadsAreRecordedOrTheBoundPasses)
{
    const FirstReadsCase& c = GetParam();
    std::string told;
    for (const char* step = c.script; *step; ++step) {
        told += *step;
        switch (*step) {
        case 'a':
            onQueue([&] { discovery.whenFirstReadsDone(5.0, [&](bool done) { told += done ? '+' : '-'; }); });
            break;
        case 'h':
            recordHardwareRead();
            break;
        case 'd':
            recordPlayerRead(Devices{D::speakers}, true);
            break;
        case 'x':
            recordFailedProcessesRead();
            break;
        case 't':
            for (auto& [seconds, work] : std::exchange(timers, {})) {
                EXPECT_EQ(seconds, 5.0);
                onQueue(work);
            }
            break;
        }
    }
    EXPECT_EQ(told, c.told);
}

INSTANTIATE_TEST_SUITE_P(RuntimeDiscovery, RuntimeDiscoveryFirstReads,
    ::testing::ValuesIn(std::vector<FirstReadsCase>{
        {"DoneBeforeAsking", "hda", "hda+"},
        {"HardwareThenProcesses", "ahd", "ahd+"},
        {"ProcessesThenHardware", "adh", "adh+"},
        // A failed read counts: the status then says what failed.
        {"AFailedReadCounts", "axh", "axh+"},
        // Every waiter is told, each once.
        {"TwoWaiters", "ahad", "ahad++"},
        {"OnlyOneReadByTheBound", "aht", "aht-"},
        // Told at the bound, a waiter is not told again by the reads after
        // it; told by the reads, not again at the bound.
        {"ReadsAfterTheBound", "atdh", "at-dh"},
        {"BoundAfterTheReads", "ahdt", "ahd+t"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan
