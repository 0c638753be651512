// Building the status every reply carries. `statusBuild` builds it from a
// gathered picture with 100 listed applications over 100 and 10,000 stored
// records (a scene file or an import can bring that many). `statusReply`
// answers a whole `status` request over a runtime on the simulated machine
// with 100 controlled applications, from the dispatcher to the encoded
// frame, as the control server sends it.

#include "TolvanService/RequestDispatcher.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "TolvanService/StatusBuilder.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Platform/CoreAudio/AudioHardware.hpp"
#include "Platform/CoreAudio/LocalHardware.hpp"
#include "Platform/CoreAudio/World.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace ca = platform::coreaudio;
using tolvan::AppAudioState;

AppAudioState controlled(int i)
{
    AppAudioState app;
    app.id = "com.example.app" + std::to_string(i);
    app.displayName = "App " + std::to_string(i);
    app.volume = 0.5;
    app.displayRank = i;
    return app;
}

void statusBuild(benchmark::State& state)
{
    const auto records = static_cast<int>(state.range(0));
    tolvan::StatusBuilder::Inputs in;
    in.now = 2'000'000'000.0;
    in.hardware.outputHardwareVolume = 0.5;
    for (int i = 0; i < records; ++i) {
        AppAudioState app = controlled(i);
        if (i >= 100) app.volume = 1.0; // stored, not listed
        in.config.apps.push_back(app);
        if (i < 100) in.resolvedAudio[app.id] = {true, false};
    }
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::StatusBuilder::build(in));
    state.SetLabel(std::to_string(records) + " records, 100 rows");
}
BENCHMARK(statusBuild)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A worker host without workers: the reply's cost is the service's own.
class IdleTapHost : public tolvan::RuntimeTapHost {
public:
    tolvan::TapHandle createTap(const std::string&) override { return std::make_shared<tolvan::TapObject>(); }
    void destroyTap(const tolvan::TapHandle&) override {}
    void syncStates() override {}
    std::string sourceDevice(const std::string&) const override { return {}; }
    std::string targetDevice(const std::string&) const override { return {}; }
    bool ioStale(const std::string&, double) const override { return false; }
    bool processGroupChanged(const std::string&, const std::optional<tolvan::TapProcessIdentity>&) const override
    {
        return false;
    }
    std::optional<WorkerFacts> workerFacts(const std::string&) const override { return std::nullopt; }
    void resetCreationBackoff() override {}
};

// The machine, the runtime and the dispatcher, made once for every
// repetition and kept to the end of the program.
struct Service {
    Service()
    {
        world->addDefaultHardware();
        ca::AudioHardware::setCurrent(std::make_shared<ca::LocalHardware>(world));
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<tolvan::TolvanConfigStore>(folder);
        tolvan::TolvanConfig config;
        for (int i = 0; i < 100; ++i) {
            config.apps.push_back(controlled(i));
            ca::ApplicationSpec spec;
            spec.bundleID = config.apps.back().id;
            spec.name = config.apps.back().displayName;
            world->addApplication(spec);
        }
        store->save(config);
        tolvan::TolvanRuntime::Environment env;
        env.startTimers = false;
        env.installDeviceListeners = false;
        env.observeSystem = false;
        runtime = tolvan::TolvanRuntime::make(store, std::make_shared<IdleTapHost>(), env);
        dispatcher = std::make_unique<tolvan::RequestDispatcher>(*runtime, "bench");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folderPath(), ignored);
        });
    }
    static std::filesystem::path folderPath()
    {
        return std::filesystem::temp_directory_path() / ("tolvan-status-bench-" + std::to_string(::getpid()));
    }

    std::shared_ptr<ca::World> world = std::make_shared<ca::World>(ca::World::ClockMode::manual, 48000, 512);
    std::filesystem::path folder = folderPath();
    std::shared_ptr<tolvan::TolvanRuntime> runtime;
    std::unique_ptr<tolvan::RequestDispatcher> dispatcher;
};

void statusReply(benchmark::State& state)
{
    static Service* service = new Service; // kept: its queues outlive the benchmark
    const tolvan::TolvanRequest request(tolvan::TolvanRequest::Status{});
    for (auto _ : state) {
        std::string frame;
        service->runtime->onSerialQueue([&] { frame = service->dispatcher->handleLocked(request).toJSON().dump(); });
        benchmark::DoNotOptimize(frame);
    }
    state.SetLabel("100 controlled applications");
}

// One reply per repetition, so the p99 is over single replies.
BENCHMARK(statusReply)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99",
                        [](const std::vector<double>& v) {
                            std::vector<double> sorted = v;
                            std::sort(sorted.begin(), sorted.end());
                            return sorted[static_cast<std::size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
                        })
    ->ReportAggregatesOnly(true);

} // namespace
