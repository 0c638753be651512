#pragma once

// A runtime over a temporary configuration folder, a fake worker provider,
// a clock and timers the test steps, and no audio system: every outside fact
// the runtime reads comes from the fixture.

#include "TolvanService/PluginSlotInspector.hpp"
#include "TolvanService/AudioProcessDiscovery.hpp"
#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanTapSafety.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include "CapturedLog.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test {

class FakeTapHost : public RuntimeTapHost {
public:
    struct Tap : TapObject {
        explicit Tap(std::string id) : bundleID(std::move(id)) {}
        std::string bundleID;
    };

    TapHandle createTap(const std::string& bundleID) override
    {
        if (duringCreate) duringCreate(bundleID);
        const std::lock_guard guard(lock);
        created.push_back(bundleID);
        auto tap = std::make_shared<Tap>(bundleID);
        live[bundleID] = tap;
        return tap;
    }
    void destroyTap(const TapHandle& handle) override
    {
        const std::lock_guard guard(lock);
        auto* tap = static_cast<Tap*>(handle.get());
        destroyed.push_back(tap->bundleID);
        if (live[tap->bundleID] == handle) live.erase(tap->bundleID);
    }
    void syncStates() override
    {
        const std::lock_guard guard(lock);
        ++stateSyncs;
    }
    void syncState(const std::string& id) override
    {
        const std::lock_guard guard(lock);
        syncedApps.push_back(id);
    }
    std::string sourceDevice(const std::string& id) const override
    {
        const auto facts = workerFacts(id);
        return facts ? facts->sourceDeviceUID : std::string{};
    }
    std::string targetDevice(const std::string& id) const override
    {
        const auto facts = workerFacts(id);
        return facts ? facts->targetDeviceUID : std::string{};
    }
    // As the provider judges it: from the worker's facts, or forced stale.
    bool ioStale(const std::string& id, double olderThan) const override
    {
        const std::lock_guard guard(lock);
        if (stale.contains(id)) return true;
        const auto found = facts.find(id);
        if (found == facts.end()) return false;
        return !found->second.running || clock() - found->second.lastIOAt > olderThan;
    }
    bool processGroupChanged(const std::string& id, const std::optional<TapProcessIdentity>&) const override
    {
        const std::lock_guard guard(lock);
        return groupChanged.contains(id);
    }
    std::optional<WorkerFacts> workerFacts(const std::string& id) const override
    {
        const std::lock_guard guard(lock);
        ++factsReads;
        const auto found = facts.find(id);
        if (found == facts.end()) return std::nullopt;
        return found->second;
    }
    bool streamsOnTheirWay(const std::string& id) const override
    {
        const std::lock_guard guard(lock);
        return onTheirWay.contains(id);
    }
    std::optional<platform::audio::StreamHolding::UnheardStreams> whyUnheard(const std::string& id) const override
    {
        const std::lock_guard guard(lock);
        const auto found = unheard.find(id);
        if (found == unheard.end()) return std::nullopt;
        return found->second;
    }
    bool restartPending(const std::string&) const override { return false; }
    void resetCreationBackoff() override
    {
        const std::lock_guard guard(lock);
        ++backoffResets;
    }
    void adoptDefaultOutput(const std::string& uid) override
    {
        const std::lock_guard guard(lock);
        if (!tapsHearTheirApplicationsWhereverTheyPlay) return;
        for (auto& [id, worker] : facts) worker.sourceDeviceUID = uid;
    }

    std::size_t createdCount(const std::string& id) const
    {
        const std::lock_guard guard(lock);
        return static_cast<std::size_t>(std::count(created.begin(), created.end(), id));
    }
    TapHandle liveTap(const std::string& id) const
    {
        const std::lock_guard guard(lock);
        const auto found = live.find(id);
        return found == live.end() ? nullptr : found->second;
    }

    std::size_t concurrentCreations() const override { return concurrent; }

    std::function<double()> clock = [] { return 0.0; };
    // How many taps the engine may make at once; set before start.
    std::size_t concurrent = 1;
    // Called on the creating thread before each tap is made; set before start.
    std::function<void(const std::string& bundleID)> duringCreate;
    mutable std::mutex lock;
    std::vector<std::string> created;
    std::vector<std::string> destroyed;
    std::map<std::string, TapHandle> live;
    int stateSyncs = 0;                  // every worker at once
    std::vector<std::string> syncedApps; // one worker each
    int backoffResets = 0;
    std::map<std::string, WorkerFacts> facts;
    mutable std::size_t factsReads = 0; // of `workerFacts`, each copied out under the provider's lock
    std::set<std::string> stale;
    std::set<std::string> groupChanged;
    // Applications whose streams the audio system is still bringing to their taps.
    std::set<std::string> onTheirWay;
    // Why each application's tap carries nothing, as the audio system shows it.
    std::map<std::string, platform::audio::StreamHolding::UnheardStreams> unheard;
    // As the backend's taps: kept under a new default output (see adoptDefaultOutput).
    bool tapsHearTheirApplicationsWhereverTheyPlay = false;
};

// Delayed work and both clocks, stepped by the test. Due work runs on the
// runtime's state queue, in order of its due time.
class ManualTime {
public:
    // Written only by advance(), on the test's thread, which may read it
    // directly; the runtime's threads read it through current().
    double now = 1'800'000'000.0;

    double current() const
    {
        const std::lock_guard guard(lock_);
        return now;
    }

    void schedule(double seconds, TolvanRuntime::Work work)
    {
        const std::lock_guard guard(lock_);
        pending_.push_back({now + seconds, sequence_++, std::move(work)});
    }
    void advance(double seconds, TolvanRuntime& runtime)
    {
        double target;
        {
            const std::lock_guard guard(lock_);
            target = now + seconds;
        }
        for (;;) {
            Item next;
            {
                const std::lock_guard guard(lock_);
                auto due = std::min_element(pending_.begin(), pending_.end(), [](const Item& a, const Item& b) {
                    return std::pair(a.due, a.sequence) < std::pair(b.due, b.sequence);
                });
                if (due == pending_.end() || due->due > target) {
                    now = target;
                    return;
                }
                next = std::move(*due);
                pending_.erase(due);
                now = std::max(now, next.due);
            }
            runtime.onSerialQueue(next.work);
        }
    }
    std::size_t pendingCount() const
    {
        const std::lock_guard guard(lock_);
        return pending_.size();
    }

private:
    struct Item {
        double due = 0;
        std::uint64_t sequence = 0;
        TolvanRuntime::Work work;
    };
    mutable std::mutex lock_;
    std::vector<Item> pending_;
    std::uint64_t sequence_ = 0;
};

class RuntimeTest : public ::testing::Test {
public:
    static constexpr const char* player = "com.example.player";
    static constexpr const char* editor = "com.example.editor";

    RuntimeTest() : store(std::make_shared<TolvanConfigStore>(dir.path())) {}

    // The audio system and the workspace the runtime is given: none,
    // unless a fixture gives it a machine.
    std::shared_ptr<platform::audio::AudioHardware> hardware = std::make_shared<platform::audio::UnavailableHardware>();
    std::shared_ptr<platform::desktop::Workspace> workspace = std::make_shared<platform::desktop::NoWorkspace>();
    ~RuntimeTest() override
    {
        if (runtime) {
            drain();
            runtime.reset();
        }
    }

    // An application record whose settings need a tap.
    static AppAudioState engagedApp(const std::string& id, const std::string& name = "App")
    {
        AppAudioState app;
        app.id = id;
        app.displayName = name;
        app.volume = 0.5;
        return app;
    }

    void writeConfig(const TolvanConfig& config) { store->save(config); }
    TolvanConfig savedConfig() const { return store->load(); }

    // A folder where "state.json" belongs: reading it fails with an I/O
    // error and putting a file in its place fails, as a broken disk would.
    // The file inside shows whether anything wrote over it.
    void blockConfigFile() const
    {
        std::filesystem::remove(store->configURL());
        std::filesystem::create_directories(store->configURL());
        std::ofstream(store->configURL() / "kept") << blockedBytes;
    }
    bool configFileStillBlocked() const
    {
        std::ifstream in(store->configURL() / "kept");
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto entries = std::distance(std::filesystem::directory_iterator(store->configURL()),
                                           std::filesystem::directory_iterator());
        return bytes == blockedBytes && entries == 1;
    }
    void unblockConfigFile() const { std::filesystem::remove_all(store->configURL()); }
    static constexpr const char* blockedBytes = "{\"apps\": \"the user's settings\"}";

    TolvanRuntime::Environment environment()
    {
        TolvanRuntime::Environment env;
        env.hardware = hardware;
        env.workspace = workspace;
        env.now1970 = [this] { return time.current(); };
        env.now2001 = [this] { return time.current(); };
        env.after = [this](double seconds, TolvanRuntime::Work work) { time.schedule(seconds, std::move(work)); };
        env.background = [this](TolvanRuntime::Work work) {
            if (!deferBackground) return work();
            const std::lock_guard guard(sleepLock);
            backgroundWork.push_back(std::move(work));
        };
        env.uptimeNanos = [this] { return static_cast<std::uint64_t>(time.current() * 1e9); };
        env.frontmostBundleID = [this]() -> std::optional<std::string> {
            const std::lock_guard guard(sleepLock);
            return frontmost;
        };
        env.installedAppIDs = [this] {
            const std::lock_guard guard(sleepLock);
            return installed;
        };
        env.sleep = [this](double seconds) {
            const std::lock_guard guard(sleepLock);
            sleeps.push_back(seconds);
        };
        env.warmUpProbe = [this] {
            const std::lock_guard guard(sleepLock);
            return slowProbes > 0 ? (--slowProbes, 0.2) : 0.001;
        };
        env.defaultOutputUID = [this]() -> std::optional<std::string> {
            const std::lock_guard guard(sleepLock);
            return defaultOutput;
        };
        env.audioHostReachable = [this] {
            const std::lock_guard guard(sleepLock);
            return hostReachable;
        };
        env.deviceExists = [this](const std::string& uid) {
            const std::lock_guard guard(sleepLock);
            return std::find(devices.begin(), devices.end(), uid) != devices.end();
        };
        // Plug-in checks never run: the tests here do not try plug-ins out.
        env.auSlots = PluginSlotInspector::make(
            [](const PluginCheckRequest& request) { return PluginCheckResult::passed(request.slotID, 0); }, {},
            [](std::function<void()>) {});
        // Every capturable, visible application counts for the smart features.
        env.isSmartCandidate = [](const std::string& id, const TolvanConfig& config) {
            return TolvanTapSafety::mayCapture(id)
                   && std::find(config.hiddenAppIDs.begin(), config.hiddenAppIDs.end(), id) == config.hiddenAppIDs.end();
        };
        env.startTimers = false;
        env.installDeviceListeners = false;
        env.observeSystem = false;
        return env;
    }

    void start()
    {
        taps->clock = [this] { return time.current(); };
        runtime = TolvanRuntime::make(store, taps, environment());
    }

    // Lets every queued state change and tap pass run to its end.
    void drain()
    {
        for (int round = 0; round < 4; ++round) {
            runtime->serialQueue().sync([] {});
            runtime->tapWorkQueue().sync([] {});
        }
    }

    // Runs the warm-up (the audio system answers at once) so the runtime is ready.
    void warmUp()
    {
        runtime->warmUpThenEngagePersistedApps();
        drain();
    }

    // The applications' audio processes as a fresh read shows them.
    void discover(const std::map<std::string, TolvanRuntime::Activity>& resolved,
                  std::optional<std::vector<std::string>> hardware = std::vector<std::string>{"speakers"})
    {
        TolvanRuntime::AudioDiscovery read;
        read.resolved = resolved;
        std::uint32_t object = 100;
        for (const auto& [id, activity] : resolved) read.groups[id] = TapProcessIdentity({object++}, {}, {}, {});
        std::optional<TolvanRuntime::HardwareSnapshot> snapshot;
        if (hardware) {
            snapshot.emplace();
            snapshot->deviceUIDs.insert(hardware->begin(), hardware->end());
        }
        runtime->onSerialQueue([&] {
            runtime->hardwareCache().apply(snapshot);
            runtime->recordAudioDiscovery(read);
        });
        drain();
    }

    void onQueue(const TolvanRuntime::Work& work) { runtime->onSerialQueue(work); }

    TempDir dir;
    CapturedLog log;
    std::shared_ptr<TolvanConfigStore> store;
    std::shared_ptr<FakeTapHost> taps = std::make_shared<FakeTapHost>();
    ManualTime time;
    std::mutex sleepLock;
    std::vector<double> sleeps;
    int slowProbes = 0;
    std::optional<std::string> defaultOutput = std::string("speakers");
    std::vector<std::string> devices{"speakers"};
    bool deferBackground = false;
    bool hostReachable = true;
    std::vector<TolvanRuntime::Work> backgroundWork;
    std::optional<std::string> frontmost;
    std::set<std::string> installed;
    std::shared_ptr<TolvanRuntime> runtime;
};

} // namespace tolvan::test
