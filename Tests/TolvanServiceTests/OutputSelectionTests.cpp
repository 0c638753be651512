// A switch of the system's default output on request, seen through its
// port: how the request names its device, the switch verified on the
// audio system, the preference kept, the reply with its status, and a
// newer selection that supersedes one in progress. A fake runtime answers
// the port and records what is asked of it; the device manager, the
// hardware picture and the engine are real, over two outputs whose default
// the test's audio system switches at once, or refuses to.

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/RuntimePersistence.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "RuntimeFixture.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tolvan::test::selection {
namespace {

namespace audio = platform::audio;

// Speakers (the default output), headphones, a microphone (the default
// input) and the aggregate of the output group "desk"; a switch lands at
// once unless the audio system refuses it.
class TwoOutputs final : public audio::UnavailableHardware {
public:
    using DeviceID = audio::DeviceID;

    static constexpr DeviceID speakers = 1, headphones = 2, microphone = 3, desk = 4;

    std::optional<std::vector<DeviceID>> devices() override
    {
        return std::vector<DeviceID>{speakers, headphones, microphone, desk};
    }
    std::optional<std::string> deviceUID(DeviceID device) override
    {
        switch (device) {
        case speakers: return "speakers";
        case headphones: return "headphones";
        case microphone: return "microphone";
        case desk: return OutputGroup::aggregateDeviceUID("desk");
        default: return std::nullopt;
        }
    }
    std::optional<std::string> deviceName(DeviceID device) override
    {
        switch (device) {
        case speakers: return "Speakers";
        case headphones: return "Headphones";
        case microphone: return "Microphone";
        case desk: return "Desk";
        default: return std::nullopt;
        }
    }
    std::optional<std::int64_t> deviceChannels(DeviceID device, Direction direction) override
    {
        const bool input = device == microphone;
        return (direction == Direction::input) == input ? 2 : 0;
    }
    std::optional<bool> deviceAlive(DeviceID) override { return true; }
    std::optional<DeviceID> defaultDevice(Direction direction) override
    {
        const std::lock_guard guard(lock_);
        return direction == Direction::output ? output : input;
    }
    bool setDefaultDevice(DeviceID device, Direction direction) override
    {
        const std::lock_guard guard(lock_);
        if (refuses || direction != Direction::output) return false;
        output = device;
        return true;
    }
    std::optional<DeviceID> alertDevice() override
    {
        const std::lock_guard guard(lock_);
        return alerts;
    }
    std::string defaultOutput() { return deviceUID(*defaultDevice(Direction::output)).value_or(""); }

    std::atomic<bool> refuses = false;
    // Set before the test's first read; then under the lock.
    DeviceID output = speakers;
    DeviceID input = microphone;
    std::optional<DeviceID> alerts;

private:
    std::mutex lock_;
};

// The hardware picture's own port: a store in a folder of the test's.
class PictureRuntime final : public HardwareSnapshotCache::Host {
public:
    PictureRuntime(platform::dispatch::SerialQueue& queue, RuntimePersistence& persistence)
        : queue_(queue), persistence_(persistence)
    {
        env_.now1970 = [] { return 1'800'000'000.0; };
        env_.now2001 = [] { return 1'000'000'000.0; };
    }
    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }
    RuntimePersistence& persistence() const override { return persistence_; }
    bool audioHostReachable() const override { return true; }
    void noteReadRecorded() override {}

private:
    platform::dispatch::SerialQueue& queue_;
    RuntimePersistence& persistence_;
    RuntimeEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The runtime as a selection sees it: records what it is asked, and what
// each selection answers. Background work runs at once.
class SelectionRuntime final : public OutputSelection::Host {
public:
    SelectionRuntime(platform::dispatch::SerialQueue& queue, HardwareSnapshotCache& cache)
        : queue_(queue), cache_(cache)
    {
        env_.now1970 = [] { return 1'800'000'000.0; };
        env_.background = [](RuntimeEnvironment::Work work) { work(); };
    }
    std::weak_ptr<const void> lifetime() const override { return alive_; }
    platform::dispatch::SerialQueue& stateQueue() const override { return queue_; }
    const RuntimeEnvironment& environment() const override { return env_; }
    HardwareSnapshotCache& hardwareCache() const override { return cache_; }
    void handleConfirmedDefaultOutput(const std::string& uid) override { calls.push_back("followed " + uid); }
    void applyDevicePolicies() override { calls.push_back("device policies"); }
    std::optional<std::string> persist() override
    {
        calls.push_back("saved");
        return saveFailure;
    }
    std::optional<TolvanStatus> status() override
    {
        calls.push_back("status");
        return TolvanStatus{};
    }

    void answered(const TolvanReply& reply)
    {
        const std::lock_guard guard(lock_);
        replies_.push_back(reply);
        changed_.notify_all();
    }
    // The replies once `count` came; fewer when they did not come in ten seconds.
    std::vector<TolvanReply> awaitReplies(std::size_t count)
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::seconds(10), [&] { return replies_.size() >= count; });
        return replies_;
    }

    // State queue only.
    std::vector<std::string> calls;
    std::optional<std::string> saveFailure;

private:
    platform::dispatch::SerialQueue& queue_;
    HardwareSnapshotCache& cache_;
    RuntimeEnvironment env_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TolvanReply> replies_;
};

// One request to switch, as a client makes it.
struct Request {
    std::string device;
    bool rememberPreference = false;
    OutputSelection::Reference reference = OutputSelection::Reference::anyName;
};

// What a reply says, without its status's contents.
struct Answer {
    bool ok;
    std::string message;
    std::optional<std::string> warning;
    bool withStatus;
    bool operator==(const Answer&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Answer& a)
    {
        return os << "{ok " << a.ok << ", \"" << a.message << "\", warning \"" << a.warning.value_or("-")
                  << "\", status " << a.withStatus << "}";
    }
};

struct SelectionCase {
    const char* name;
    std::vector<Request> requests; // made in one turn of the queue
    bool refused;                  // the audio system refuses the switch
    bool hiddenHeadphones;
    std::optional<std::string> saveFailure;
    // Afterwards.
    std::vector<Answer> answers; // in the order they came
    std::string defaultOutput;
    std::vector<std::string> calls;
    std::optional<std::string> preferred; // the one output with a preferred rank, 0
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// The selection with what it holds: the devices, the hardware picture and
// the engine, whose configuration prefers the speakers and groups the
// speakers and the headphones as "desk".
class SelectionWorld {
protected:
    ~SelectionWorld() { queue->sync([] {}); }

    static std::shared_ptr<EngagementEngine> makeEngine()
    {
        TolvanConfig config;
        // Once preferred, the speakers are the preference a new one replaces.
        DeviceSettings speakers;
        speakers.id = "speakers";
        speakers.preferredRank = 0;
        DeviceSettings headphones;
        headphones.id = "headphones";
        config.devices = {speakers, headphones};
        OutputGroup desk;
        desk.id = "desk";
        desk.members = {OutputGroupMember("speakers", 1.0, false), OutputGroupMember("headphones", 1.0, false)};
        config.groups = {desk};
        return EngagementEngine::create(config, std::make_shared<FakeTapHost>(), {}, 48000, false);
    }

    void hideHeadphones()
    {
        engine->mutateConfig([](TolvanConfig& config) {
            for (auto& device : config.devices)
                if (device.id == "headphones") device.hidden = true;
        });
    }

    // The device uses the picture records are saved from the engine's configuration.
    RuntimePersistence::Hooks savesTheEngine() const
    {
        RuntimePersistence::Hooks hooks;
        hooks.currentConfig = [engine = engine] { return *engine->config(); };
        return hooks;
    }

    std::optional<std::string> preferredOutput() const
    {
        std::optional<std::string> preferred;
        for (const auto& device : engine->config()->devices)
            if (device.preferredRank) {
                EXPECT_FALSE(preferred) << "more than one preferred output";
                EXPECT_EQ(*device.preferredRank, 0) << device.id;
                preferred = device.id;
            }
        return preferred;
    }

    TempDir dir;
    std::shared_ptr<platform::dispatch::SerialQueue> queue =
        std::make_shared<platform::dispatch::SerialQueue>("tolvan.test.output-selection");
    std::shared_ptr<TwoOutputs> hardware = std::make_shared<TwoOutputs>();
    std::shared_ptr<TolvanDeviceManager> devices = std::make_shared<TolvanDeviceManager>(hardware, queue,
        TolvanDeviceManager::Timing{[] { return 0.0; }, [](double) {},
            [queue = queue](double, std::function<void()> work) { queue->async(std::move(work)); }});
    std::shared_ptr<EngagementEngine> engine = makeEngine();
    RuntimePersistence persistence{std::make_shared<TolvanConfigStore>(dir.path()), *queue, savesTheEngine()};
    PictureRuntime pictureRuntime{*queue, persistence};
    HardwareSnapshotCache picture{pictureRuntime, *engine, *devices};
    SelectionRuntime runtime{*queue, picture};
    OutputSelection selection{runtime, *engine, *devices};
};

class OutputSelectionPort : public SelectionWorld, public ::testing::TestWithParam<SelectionCase> {};

TEST_P(OutputSelectionPort, switchesVerifiesKeepsThePreferenceAndAnswers)
{
    const SelectionCase& c = GetParam();
    hardware->refuses = c.refused;
    if (c.hiddenHeadphones) hideHeadphones();
    runtime.saveFailure = c.saveFailure;
    queue->sync([&] {
        picture.apply(picture.capture());
        for (const auto& request : c.requests)
            selection.selectOutputAsync(request.device, request.rememberPreference,
                [this](const TolvanReply& reply) { runtime.answered(reply); }, request.reference);
    });
    std::vector<Answer> answers;
    for (const auto& reply : runtime.awaitReplies(c.answers.size()))
        answers.push_back({reply.ok, reply.message, reply.warning, reply.status.has_value()});
    queue->sync([] {});
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(hardware->defaultOutput(), c.defaultOutput);
    queue->sync([&] {
        EXPECT_EQ(runtime.calls, c.calls);
        EXPECT_FALSE(selection.manualOutputIntentPending());
        EXPECT_FALSE(devices->manualOutputSelectionPending);
        EXPECT_EQ(preferredOutput(), c.preferred);
        // The picture a reply's status is built from shows the switch.
        EXPECT_EQ(picture.snapshot().defaultOutputUID, c.defaultOutput);
    });
}

using Ref = OutputSelection::Reference;

const Answer switched{true, "", std::nullopt, true};
const Answer superseded{false, "superseded by a newer output selection", std::nullopt, false};
Answer noSuch(const std::string& device)
{
    return {false, "no available output device matching " + device, std::nullopt, false};
}

const std::vector<SelectionCase> selectionCases{
    // A switch verified is followed like any new default output, and the
    // reply carries a fresh status.
    {"byUID", {{"headphones"}}, false, false, std::nullopt, {switched}, "headphones",
        {"followed headphones", "status"}, "speakers"},
    {"byName", {{"Headphones"}}, false, false, std::nullopt, {switched}, "headphones",
        {"followed headphones", "status"}, "speakers"},
    // The service's own switches name the device by its UID alone.
    {"byUIDAlone", {{"headphones", false, Ref::uidOnly}}, false, false, std::nullopt, {switched}, "headphones",
        {"followed headphones", "status"}, "speakers"},
    {"byNameWhereOnlyAUIDDoes", {{"Headphones", false, Ref::uidOnly}}, false, false, std::nullopt,
        {noSuch("Headphones")}, "speakers", {}, "speakers"},
    // No such output, or one the user hid: nothing is switched.
    {"noSuchOutput", {{"nowhere"}}, false, false, std::nullopt, {noSuch("nowhere")}, "speakers", {}, "speakers"},
    {"hiddenOutput", {{"headphones"}}, false, true, std::nullopt, {noSuch("headphones")}, "speakers", {}, "speakers"},
    // The audio system refuses: the reply says where the output remains,
    // and nothing follows.
    {"refused", {{"headphones"}}, true, false, std::nullopt,
        {{false, "The audio system did not switch to Headphones; output remains on Speakers", std::nullopt, true}},
        "speakers", {"status"}, "speakers"},
    {"refusedWhileRemembered", {{"headphones", true}}, true, false, std::nullopt,
        {{false, "The audio system did not switch to Headphones; output remains on Speakers", std::nullopt, true}},
        "speakers", {"status"}, "speakers"},
    // Remembered, the output becomes the only preferred one, and is saved; a
    // save that fails is a warning on a switch that stands.
    {"remembered", {{"Headphones", true}}, false, false, std::nullopt, {switched}, "headphones",
        {"followed headphones", "device policies", "saved", "status"}, "headphones"},
    {"rememberedUnsaved", {{"headphones", true}}, false, false, "the disk is full",
        {{true, "", "the output switched but could not be kept as preferred: the disk is full", true}}, "headphones",
        {"followed headphones", "device policies", "saved", "status"}, "headphones"},
    // An output the configuration does not hold yet is added to it, preferred.
    {"rememberedNewToTheConfiguration", {{"Desk", true}}, false, false, std::nullopt, {switched},
        OutputGroup::aggregateDeviceUID("desk"),
        {"followed " + OutputGroup::aggregateDeviceUID("desk"), "device policies", "saved", "status"},
        OutputGroup::aggregateDeviceUID("desk")},
    // A newer selection supersedes one in progress, which switches nothing
    // and keeps nothing.
    {"superseded", {{"headphones", true}, {"speakers"}}, false, false, std::nullopt, {superseded, switched},
        "speakers", {"followed speakers", "status"}, "speakers"},
    // One refused (no such output) is no selection: the switch under way
    // goes on, is followed and kept.
    {"notSupersededByARefusal", {{"headphones", true}, {"nowhere"}}, false, false, std::nullopt,
        {noSuch("nowhere"), switched}, "headphones", {"followed headphones", "device policies", "saved", "status"},
        "headphones"},
};

INSTANTIATE_TEST_SUITE_P(OutputSelection, OutputSelectionPort, ::testing::ValuesIn(selectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The system routes that use a device keep it from being removed: the
// default output and input, the alert sounds, and an output group in
// either output role that it is a member of.
struct RouteCase {
    const char* name;
    TwoOutputs::DeviceID output;
    std::optional<TwoOutputs::DeviceID> alerts;
    std::string device;
    std::vector<std::string> routes;
    std::string blocked; // the removal's refusal, asked only of a device a route uses
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class OutputSelectionRoutes : public SelectionWorld, public ::testing::TestWithParam<RouteCase> {};

TEST_P(OutputSelectionRoutes, nameTheSystemRoutesThatUseADevice)
{
    const RouteCase& c = GetParam();
    hardware->output = c.output;
    hardware->alerts = c.alerts;
    queue->sync([&] {
        EXPECT_EQ(selection.currentSystemRouteNames(c.device), c.routes);
        if (!c.routes.empty()) {
            EXPECT_EQ(selection.removalBlockedMessage(c.device), c.blocked);
        }
    });
}

constexpr TwoOutputs::DeviceID speakers = TwoOutputs::speakers, headphones = TwoOutputs::headphones,
                               desk = TwoOutputs::desk;

const std::vector<RouteCase> routeCases{
    {"theOutput", speakers, std::nullopt, "speakers", {"system output"},
        "Choose another system output device first, then remove this device from Tolvan."},
    {"theInput", speakers, std::nullopt, "microphone", {"system input"},
        "Choose another system input device first, then remove this device from Tolvan."},
    {"theAlerts", speakers, headphones, "headphones", {"alert sounds"},
        "Choose another alert sounds device first, then remove this device from Tolvan."},
    {"theOutputAndTheAlerts", speakers, speakers, "speakers", {"system output", "alert sounds"},
        "Choose another system output, alert sounds device first, then remove this device from Tolvan."},
    {"unused", speakers, speakers, "headphones", {}, ""},
    {"aMemberOfTheOutputGroup", desk, speakers, "headphones", {"active output group"},
        "Choose another active output group device first, then remove this device from Tolvan."},
    {"aMemberOfTheAlertGroup", speakers, desk, "headphones", {"active alert-sound group"},
        "Choose another active alert-sound group device first, then remove this device from Tolvan."},
    {"notAMemberOfTheOutputGroup", desk, std::nullopt, "microphone", {"system input"},
        "Choose another system input device first, then remove this device from Tolvan."},
    // A group in both roles is named once.
    {"aMemberOfTheGroupInBothRoles", desk, desk, "headphones", {"active output group"},
        "Choose another active output group device first, then remove this device from Tolvan."},
};

INSTANTIATE_TEST_SUITE_P(OutputSelection, OutputSelectionRoutes, ::testing::ValuesIn(routeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test::selection
