// Building the status every reply carries. `statusBuild` builds it from a
// gathered picture with 100 listed applications over 100 and 10,000 stored
// records (a scene file or an import can bring that many). `statusReply`
// answers a whole `status` request as the running service does, from the
// dispatcher to the encoded frame the control server sends: 100 playing
// applications, either each controlled and engaged with a worker that
// reports its facts, or none of them touched (each row then names the device
// it plays to), with the runtime's timers running. Its time is the CPU time
// of the whole process per reply (every thread the status wakes counts).
//
// At load average 22 on the shared 8-core machine, medians of 300 replies'
// process CPU: 100 engaged applications 1.16 ms in-process, 1.26 ms with the
// audio host program; 100 playing, untouched applications 1.15 ms and 1.11 ms
// (4.9 to 7.1 ms before, when every row's device was read from the audio
// system on every reply).

#include "AudioHostProgram.hpp"
#include "PlayingApplications.hpp"
#include "TolvanService/RequestDispatcher.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "TolvanService/StatusBuilder.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Simulated/AudioHost/LocalHardware.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Simulated/AudioHost/World.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace audio = platform::audio;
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
    auto config = std::make_shared<tolvan::TolvanConfig>();
    in.now = 2'000'000'000.0;
    in.hardware.outputHardwareVolume = 0.5;
    for (int i = 0; i < records; ++i) {
        AppAudioState app = controlled(i);
        if (i >= 100) app.volume = 1.0; // stored, not listed
        config->apps.push_back(app);
        if (i < 100) in.resolvedAudio[app.id] = {true, false};
    }
    in.config = config;
    for (auto _ : state) benchmark::DoNotOptimize(tolvan::StatusBuilder::build(in));
    state.SetLabel(std::to_string(records) + " records, 100 rows");
}
BENCHMARK(statusBuild)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A worker host whose workers all run and report, as live ones do, without
// the worker processes: the reply's cost is the service's own.
class ReportingTapHost : public tolvan::RuntimeTapHost {
public:
    tolvan::TapHandle createTap(const std::string&) override { return std::make_shared<tolvan::TapObject>(); }
    void destroyTap(const tolvan::TapHandle&) override {}
    void syncStates() override {}
    void syncState(const std::string&) override {}
    std::string sourceDevice(const std::string&) const override { return {}; }
    std::string targetDevice(const std::string&) const override { return {}; }
    bool ioStale(const std::string&, double) const override { return false; }
    bool processGroupChanged(const std::string&, const std::optional<tolvan::TapProcessIdentity>&) const override
    {
        return false;
    }
    std::optional<WorkerFacts> workerFacts(const std::string&) const override
    {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        WorkerFacts facts;
        facts.running = true;
        facts.sourceDeviceUID = "BuiltInSpeakerDevice";
        facts.targetDeviceUID = "BuiltInSpeakerDevice";
        facts.createdAt = now - 60;
        facts.lastIOAt = now;
        facts.lastRawAudioAt = now;
        facts.level = 0.25f;
        facts.tapBufferFrames = 512;
        facts.outputBufferFrames = 512;
        facts.sampleRate = 48000;
        return facts;
    }
    bool restartPending(const std::string&) const override { return false; }
    void resetCreationBackoff() override {}
    void adoptDefaultOutput(const std::string&) override {}
};

// The audio host program on a socket in a fresh folder, with this process
// connected to it as the service is, so every hardware and workspace read a
// status makes crosses the socket.
class HostProgram {
public:
    HostProgram()
    {
        std::string pattern = "/tmp/tolvan-status-host-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        const std::string socket = (folder_ / "h.sock").string();
        pid_ = spawnBenchAudioHost(socket);
        for (int attempt = 0; attempt < 200 && !host; ++attempt) {
            try {
                host = audio::RemoteHardware::connect(socket);
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~HostProgram()
    {
        host.reset();
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::shared_ptr<audio::RemoteHardware> host;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// The runtime and the dispatcher with 100 applications playing a tone, each
// controlled and engaged or none of them touched (not in the
// configuration); made once for every repetition.
struct Service {
    Service(bool onHostProgram, bool untouched)
    {
        previous = audio::currentPropertyHardware();
        tolvan::TolvanConfig config;
        std::vector<AppAudioState> apps;
        for (int i = 0; i < 100; ++i) apps.push_back(controlled(i));
        if (!untouched) config.apps = apps;
        tolvan::TolvanRuntime::Environment environment;
        if (onHostProgram) {
            program = std::make_unique<HostProgram>();
            environment.hardware = program->host;
            environment.workspace = program->host;
            audio::setCurrentPropertyHardware(program->host);
            for (const auto& app : apps) {
                const auto added = program->host->command(
                    {{"op", "world.addApplication"}, {"application", {{"bundleID", app.id}, {"name", app.displayName}}}});
                program->host->command({{"op", "world.addProcess"},
                                        {"process",
                                         {{"pid", added.at("pid")},
                                          {"bundleID", app.id},
                                          {"signal", audio::ProcessSignal::sine(440, 0.1).toJSON()}}}});
            }
        } else {
            world->addDefaultHardware();
            const auto machine = std::make_shared<audio::LocalHardware>(world);
            environment.hardware = machine;
            environment.workspace = machine;
            audio::setCurrentPropertyHardware(machine);
            for (const auto& app : apps) bench::addPlayingApplication(*world, app.id, app.displayName);
        }
        std::filesystem::create_directories(folder);
        auto store = std::make_shared<tolvan::TolvanConfigStore>(folder);
        store->save(config);
        runtime = tolvan::TolvanRuntime::make(store, std::make_shared<ReportingTapHost>(), environment);
        dispatcher = std::make_unique<tolvan::RequestDispatcher>(runtime->requestHost(), "bench");
        // Every application engaged, or listed playing, before the first
        // measured reply.
        const auto ready = [&] {
            if (!untouched) return runtime->engine().engagedBundleIDs().size() >= 100;
            tolvan::TolvanReply reply;
            runtime->onSerialQueue(
                [&] { reply = dispatcher->handleLocked(tolvan::TolvanRequest(tolvan::TolvanRequest::Status{})); });
            return reply.status && reply.status->apps.size() >= 100;
        };
        for (int attempt = 0; attempt < 500 && !ready(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Service()
    {
        dispatcher.reset();
        runtime.reset();
        audio::setCurrentPropertyHardware(previous);
        program.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::shared_ptr<audio::World> world = std::make_shared<audio::World>(audio::World::ClockMode::manual, 48000, 512);
    std::shared_ptr<audio::PropertyHardware> previous;
    std::unique_ptr<HostProgram> program;
    std::filesystem::path folder = std::filesystem::temp_directory_path()
                                   / ("tolvan-status-bench-" + std::to_string(::getpid()) + "-"
                                      + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::shared_ptr<tolvan::TolvanRuntime> runtime;
    std::unique_ptr<tolvan::RequestDispatcher> dispatcher;
};

// First argument 0: the in-process machine; 1: the audio host program.
// Second: 0, the applications controlled; 1, untouched.
void statusReply(benchmark::State& state)
{
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<Service>> services;
    auto& service = services[{state.range(0), state.range(1)}];
    if (!service) service = std::make_unique<Service>(state.range(0) == 1, state.range(1) == 1);
    const tolvan::TolvanRequest request(tolvan::TolvanRequest::Status{});
    for (auto _ : state) {
        std::string frame;
        service->runtime->onSerialQueue([&] { frame = service->dispatcher->handleLocked(request).toJSONText(); });
        benchmark::DoNotOptimize(frame);
    }
    const auto engaged = std::to_string(service->runtime->engine().engagedBundleIDs().size());
    state.SetLabel((state.range(1) == 1 ? std::string("100 playing, untouched applications")
                                        : engaged + " engaged applications")
        + (state.range(0) == 1 ? ", audio host program" : ", in-process machine"));
}

// One reply per repetition, so the p99 is over single replies.
BENCHMARK(statusReply)
    ->ArgNames({"host", "untouched"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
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
