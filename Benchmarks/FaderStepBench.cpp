// What a fader step costs, as the running service answers one: the request
// from the dispatcher on, the record stored, the worker's state worked out
// and turned into the line its writer sends (`faderStep`), and the worker
// reading that line and working out the state it renders (`workerStep`). 100
// controlled applications play on the in-process machine; the step moves the
// first one's fader. The tap host stands in for the worker processes: it
// makes each line exactly as a worker's writer does and counts its bytes.
// Counters: `bytes_per_step` sent to the worker, and `config_copies`, the
// steps that copied the whole configuration rather than storing the record
// in place.

#include "TolvanService/RequestDispatcher.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "WorkerProtocol/TapWorkerEnvelope.hpp"
#include "WorkerProtocol/TapWorkerStateFollower.hpp"
#include "WorkerProtocol/WorkerStateLines.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "PlayingApplications.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace audio = platform::audio;
using tolvan::AppAudioState;

constexpr int applications = 100;

AppAudioState controlled(int i)
{
    AppAudioState app;
    app.id = "com.example.app" + std::to_string(i);
    app.displayName = "App " + std::to_string(i);
    app.volume = 0.5;
    app.displayRank = i;
    return app;
}

// Workers that all run; each state pushed becomes the line a worker's writer
// would send, kept for the worker half of the benchmark.
class LineMakingTapHost : public tolvan::RuntimeTapHost {
public:
    tolvan::TapHandle createTap(const std::string& id) override
    {
        const auto state = workerStateFor ? workerStateFor(id) : std::nullopt;
        std::lock_guard guard(lock);
        lines.insert_or_assign(id, tolvan::WorkerStateLines(state));
        if (state) firstStates.insert_or_assign(id, *state);
        return std::make_shared<tolvan::TapObject>();
    }
    void destroyTap(const tolvan::TapHandle&) override {}
    void syncStates() override {}
    void syncState(const std::string& id) override
    {
        const auto state = workerStateFor ? workerStateFor(id) : std::nullopt;
        if (!state) return;
        std::lock_guard guard(lock);
        const auto it = lines.find(id);
        if (it == lines.end()) return;
        if (auto line = it->second.next(*state, ++sequence)) {
            bytes += line->size();
            ++linesMade;
            last = std::move(*line);
        }
    }
    std::string sourceDevice(const std::string&) const override { return {}; }
    std::string targetDevice(const std::string&) const override { return {}; }
    bool ioStale(const std::string&, double) const override { return false; }
    bool processGroupChanged(const std::string&, const std::optional<tolvan::TapProcessIdentity>&) const override
    {
        return false;
    }
    std::optional<WorkerFacts> workerFacts(const std::string&) const override { return std::nullopt; }
    bool restartPending(const std::string&) const override { return false; }
    void resetCreationBackoff() override {}
    void adoptDefaultOutput(const std::string&) override {}

    std::mutex lock;
    std::map<std::string, tolvan::WorkerStateLines> lines;
    std::map<std::string, tolvan::TapWorkerState> firstStates;
    std::int64_t sequence = 0;
    std::size_t bytes = 0;
    std::size_t linesMade = 0;
    std::string last;
};

struct Service {
    Service()
    {
        previous = audio::currentPropertyHardware();
        tolvan::TolvanConfig config;
        for (int i = 0; i < applications; ++i) config.apps.push_back(controlled(i));
        world->addDefaultHardware();
        const auto hardware = std::make_shared<audio::LocalHardware>(world);
        audio::setCurrentPropertyHardware(hardware);
        for (const auto& app : config.apps) bench::addPlayingApplication(*world, app.id, app.displayName);
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<tolvan::TolvanConfigStore>(folder);
        store->save(config);
        tolvan::TolvanRuntime::Environment environment;
        environment.hardware = hardware;
        environment.workspace = hardware;
        runtime = tolvan::TolvanRuntime::make(store, host, environment);
        dispatcher = std::make_unique<tolvan::RequestDispatcher>(runtime->requestHost(), "bench");
        for (int attempt = 0; attempt < 500 && runtime->engine().engagedBundleIDs().size() < applications; ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Service()
    {
        dispatcher.reset();
        runtime.reset();
        audio::setCurrentPropertyHardware(previous);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::shared_ptr<audio::World> world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
    std::shared_ptr<audio::PropertyHardware> previous;
    std::shared_ptr<LineMakingTapHost> host = std::make_shared<LineMakingTapHost>();
    std::filesystem::path folder = std::filesystem::temp_directory_path()
                                   / ("tolvan-fader-bench-" + std::to_string(::getpid()));
    std::shared_ptr<tolvan::TolvanRuntime> runtime;
    std::unique_ptr<tolvan::RequestDispatcher> dispatcher;
};

Service& service()
{
    static Service made;
    return made;
}

double stepLevel(std::int64_t step) { return 0.2 + 0.6 * static_cast<double>(step % 61) / 61.0; }

void faderStep(benchmark::State& state)
{
    Service& s = service();
    const std::string id = controlled(0).id;
    std::size_t bytesBefore = 0;
    std::size_t linesBefore = 0;
    {
        std::lock_guard guard(s.host->lock);
        bytesBefore = s.host->bytes;
        linesBefore = s.host->linesMade;
    }
    std::int64_t step = 0;
    std::int64_t copies = 0;
    for (auto _ : state) {
        const tolvan::TolvanRequest request(tolvan::TolvanRequest::SetAppVolume{id, stepLevel(step++)});
        const tolvan::TolvanConfig* before = s.runtime->engine().config().get();
        s.runtime->onSerialQueue([&] { benchmark::DoNotOptimize(s.dispatcher->handleLocked(request)); });
        if (s.runtime->engine().config().get() != before) ++copies;
    }
    std::lock_guard guard(s.host->lock);
    const auto lines = static_cast<double>(s.host->linesMade - linesBefore);
    state.counters["bytes_per_step"] = lines > 0 ? static_cast<double>(s.host->bytes - bytesBefore) / lines : 0;
    state.counters["lines"] = lines;
    state.counters["config_copies"] = static_cast<double>(copies);
    state.SetLabel(std::to_string(applications) + " controlled applications, last line " + s.host->last);
}
BENCHMARK(faderStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The worker's part: the step's line read and applied to the state it holds.
void workerStep(benchmark::State& state)
{
    Service& s = service();
    const std::string id = controlled(0).id;
    tolvan::TapWorkerState first;
    std::vector<std::string> lines;
    {
        std::lock_guard guard(s.host->lock);
        first = s.host->firstStates.at(id);
        tolvan::WorkerStateLines writer(first);
        tolvan::TapWorkerState next = first;
        for (int step = 0; step < 64; ++step) {
            next.app.volume = stepLevel(step);
            if (auto line = writer.next(next, step + 1)) lines.push_back(line->substr(0, line->size() - 1));
        }
    }
    tolvan::TapWorkerStateFollower follower(id, first);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto envelope = tolvan::TapWorkerEnvelope::decodeLine(lines[i++ % lines.size()]);
        auto outcome = follower.take(*envelope);
        benchmark::DoNotOptimize(outcome);
    }
}
BENCHMARK(workerStep)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
