// PipeWireGraphBench's weighing of N tap workers against one filter-chain
// process equalising as many streams (GraphBench.hpp says how to run the
// program):
//
// - workerMemory/apps:N: N applications controlled with the ten-band
//   equaliser (16 and 64) beside N more through a filter-chain process with
//   as many ten-band equalisers: each tap worker's mean RSS and PSS (and the
//   spare's) against the filter-chain process's divided by N.
// - cpuMany/apps:N: the same N applications (16) beside the same filter
//   chains, both playing in the same 10 s: the CPU of the N tap workers, the
//   spare and the service, and of the workers alone, against the
//   filter-chain process's (ratio, workers_ratio; goal at most 1.2), each in
//   percent of one core, the daemon's beside them and again in 10 s more
//   once the applications are released (the hold sinks run in the daemon);
//   per thread name, the CPU and wake-ups a second of a worker and of the
//   filter-chain process on the error output.

#include "GraphBench.hpp"

#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace graphbench {
namespace {

// A process's resident and proportional set sizes in MB (its share of pages
// it shares with others counted by how many share them), from
// /proc/PID/smaps_rollup; zero once it has ended.
struct Memory {
    double rss = 0, pss = 0;
};
Memory memoryOf(pid_t pid)
{
    Memory memory;
    std::istringstream rollup(procFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    for (std::string line; std::getline(rollup, line);) {
        const auto kilobytes = [&] { return std::atof(line.c_str() + line.find(':') + 1) / 1024; };
        if (line.rfind("Rss:", 0) == 0) memory.rss = kilobytes();
        if (line.rfind("Pss:", 0) == 0) memory.pss = kilobytes();
    }
    return memory;
}

// N applications controlled, each with the ten-band equaliser, beside N
// more playing the same tones (200 + 10 i Hz, every client at a quantum of
// 256 frames) through one filter-chain process with as many ten-band
// equalisers, one sink each: the two ways of equalising N applications that
// workerMemory and cpuMany weigh against each other. `prefix` names the
// case's applications and sinks, so none is part of another's name or of an
// earlier case's. Gone with it: the applications released, the players and
// the filter chains ended.
class EqualisedBeside {
public:
    EqualisedBeside(Bench& bench, const std::string& prefix, int apps) : bench_(bench)
    {
        // No identifier is part of another: workers are found by their command lines.
        for (int i = 0; i < apps; ++i) appIDs_.push_back(prefix + "." + std::to_string(i) + ".app");
        std::vector<std::string> sinks;
        for (int i = 0; i < apps; ++i) sinks.push_back(prefix + ".eq" + std::to_string(i));
        const auto config = bench.home / (prefix + ".filter-chains.conf");
        const auto output = bench.home / (prefix + ".filter-chains.out");
        std::ofstream(config) << filterChainConfig(sinks);
        filterChain_ = std::make_unique<PrivatePipeWire::Process>(
            std::vector<std::string>{"pipewire", "-c", config.string()}, bench.graph->environment(), output);
        const bool listed = eventually(
            [&] { return bench.graph->capture("pw-cli ls Node").find("\"" + sinks.back() + "\"") != std::string::npos; },
            20.0);
        for (int i = 0; i < apps; ++i) {
            tones_.push_back(bench.graph->playTone(appIDs_[i], "Equalised", 200 + 10 * i, 0.01, "speakers"));
            tones_.push_back(bench.graph->playTone(prefix + ".chain." + std::to_string(i), "Chain", 200 + 10 * i, 0.01, sinks[i]));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (const auto& app : appIDs_) bench.send(tolvan::TolvanRequest::SetAppChain{app, fullChain(eqAlone)});
        const bool engaged = eventually([&] {
            workers.clear();
            for (const auto& app : appIDs_) {
                const auto found = bench.workersOf(app);
                if (found.size() != 1) return false;
                workers.push_back(found.front());
            }
            return true;
        }, 120.0);
        if (!listed || !filterChain_->running())
            whyNot = "the filter chains did not start: " + procFile(output);
        else if (!engaged)
            whyNot = "not every application was engaged by one worker";
    }
    ~EqualisedBeside()
    {
        release();
        // Every player told to end at once, rather than each waited for in turn.
        for (const auto& tone : tones_) ::kill(tone->pid(), SIGTERM);
    }
    EqualisedBeside(const EqualisedBeside&) = delete;
    EqualisedBeside& operator=(const EqualisedBeside&) = delete;

    // Leaves the controlled applications to play straight to the speakers,
    // their workers gone; false when a worker is still there after 30 s.
    bool release() const
    {
        for (const auto& app : appIDs_) bench_.send(tolvan::TolvanRequest::SetAppChain{app, kelmar::ChainSettings{}});
        return eventually([&] {
            for (const auto& app : appIDs_)
                if (!bench_.workersOf(app).empty()) return false;
            return true;
        }, 30.0);
    }

    pid_t filterChain() const { return filterChain_->pid(); }
    // Whether each application is still played by the worker it had at the start.
    bool sameWorkers() const
    {
        for (std::size_t i = 0; i < appIDs_.size(); ++i)
            if (bench_.workersOf(appIDs_[i]) != std::vector<pid_t>{workers[i]}) return false;
        return true;
    }

    // Why the case cannot measure; empty once every worker and the filter chains play.
    std::string whyNot;
    // The worker of each application, in order.
    std::vector<pid_t> workers;

private:
    Bench& bench_;
    std::vector<std::string> appIDs_;
    std::unique_ptr<PrivatePipeWire::Process> filterChain_;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones_;
};

// Beside an EqualisedBeside: what a tap worker takes of memory (its mean
// RSS and PSS, and the spare's) against the filter-chain process's per
// instance (its RSS and PSS divided by N).
void workerMemory(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    const EqualisedBeside equalised(*bench, "bench.mem", apps);
    if (!equalised.whyNot.empty()) return skipBefore(state, equalised.whyNot);
    Memory perWorker, perInstance, spare;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(5)); // every worker and chain plays
        perWorker = {};
        for (const pid_t worker : equalised.workers) {
            const auto memory = memoryOf(worker);
            perWorker.rss += memory.rss / apps;
            perWorker.pss += memory.pss / apps;
        }
        const auto chains = memoryOf(equalised.filterChain());
        perInstance = {chains.rss / apps, chains.pss / apps};
        const auto spares = spareWorkersOf(bench->service->pid());
        spare = spares.empty() ? Memory{} : memoryOf(spares.front());
    }
    state.counters["worker_rss_mb"] = perWorker.rss;
    state.counters["worker_pss_mb"] = perWorker.pss;
    state.counters["spare_rss_mb"] = spare.rss;
    state.counters["spare_pss_mb"] = spare.pss;
    state.counters["filter_chain_rss_mb_per_instance"] = perInstance.rss;
    state.counters["filter_chain_pss_mb_per_instance"] = perInstance.pss;
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) state.counters["load_average"] = load[0];
}
BENCHMARK(workerMemory)->ArgName("apps")->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

// What one process's threads used over a window, summed by thread name
// (real-time ones marked "rt "): CPU seconds and how often each was put on
// the processor (its wake-ups).
struct ThreadSums {
    std::map<std::string, std::pair<double, double>> byName; // cpu seconds, runs
    double cpu = 0;
};
void addThreads(ThreadSums& sums, const std::map<pid_t, ThreadUse>& before, const std::map<pid_t, ThreadUse>& after)
{
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const ThreadUse start = was == before.end() ? ThreadUse{} : was->second;
        auto& named = sums.byName[(now.realTime ? "rt " : "") + now.name];
        named.first += now.cpuSeconds - start.cpuSeconds;
        named.second += now.runs - start.runs;
        sums.cpu += now.cpuSeconds - start.cpuSeconds;
    }
}

// Beside an EqualisedBeside of N applications (16), both sides playing in
// the same 10 s: the CPU of the N tap workers, the spare and the service,
// and of the workers alone, against the filter-chain process's running N
// ten-band equalisers on as many streams (ratio, workers_ratio; each side
// in percent of one core, the daemon's beside them); then, in a second
// window, the daemon's once the applications are released. Per thread name,
// per worker and for the filter-chain process, the CPU and wake-ups a
// second go to the error output.
void cpuMany(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    constexpr double seconds = 10;
    const EqualisedBeside equalised(*bench, "bench.cpumany", apps);
    if (!equalised.whyNot.empty()) return skipBefore(state, equalised.whyNot);
    std::this_thread::sleep_for(std::chrono::seconds(5)); // past the start of each worker; every chain plays
    const pid_t service = bench->service->pid();
    const pid_t daemon = bench->graph->daemonPID();
    const auto spares = spareWorkersOf(service);
    const std::vector<pid_t>& measured = equalised.workers;
    const pid_t chain = equalised.filterChain();
    std::vector<std::map<pid_t, ThreadUse>> before;
    for (const pid_t pid : measured) before.push_back(threadsOf(pid));
    const auto chainBefore = threadsOf(chain);
    const double serviceBefore = cpuSeconds(service);
    const double spareBefore = spares.empty() ? 0 : cpuSeconds(spares.front());
    const double daemonBefore = cpuSeconds(daemon);
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    ThreadSums workers, chains;
    for (std::size_t w = 0; w < measured.size(); ++w) addThreads(workers, before[w], threadsOf(measured[w]));
    addThreads(chains, chainBefore, threadsOf(chain));
    const double serviceUse = cpuSeconds(service) - serviceBefore;
    const double spareUse = spares.empty() ? 0 : cpuSeconds(spares.front()) - spareBefore;
    const double daemonUse = cpuSeconds(daemon) - daemonBefore;
    if (!equalised.sameWorkers()) {
        state.SkipWithError("a worker changed while it was measured");
        return;
    }
    const auto percent = [&](double used) { return 100 * used / seconds; };
    // The hold sinks run in the daemon, as does the signalling that wakes
    // each worker: the daemon's CPU once the applications play straight to
    // the speakers again, in a second window after the first, says what our
    // side costs it (not counted in the ratio; the filter chains' sinks run
    // in their own process, counted there).
    double daemonReleased = -1;
    if (equalised.release()) {
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the graph settles
        const double from = cpuSeconds(daemon);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        daemonReleased = cpuSeconds(daemon) - from;
    }
    const double ours = workers.cpu + spareUse + serviceUse;
    state.counters["ours_cpu_percent"] = percent(ours);
    state.counters["workers_cpu_percent"] = percent(workers.cpu);
    state.counters["service_cpu_percent"] = percent(serviceUse);
    state.counters["spare_cpu_percent"] = percent(spareUse);
    state.counters["filter_chain_cpu_percent"] = percent(chains.cpu);
    state.counters["daemon_cpu_percent"] = percent(daemonUse);
    state.counters["daemon_released_cpu_percent"] = daemonReleased < 0 ? -1 : percent(daemonReleased);
    state.counters["ratio"] = chains.cpu > 0 ? ours / chains.cpu : 0;
    state.counters["workers_ratio"] = chains.cpu > 0 ? workers.cpu / chains.cpu : 0;
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) state.counters["load_average"] = load[0];
    for (const auto& [name, used] : workers.byName)
        std::fprintf(stderr, "cpuMany/%d: per worker, thread %-20s %.3f %% of a core, %.1f wake-ups a second\n", apps,
            ("\"" + name + "\"").c_str(), percent(used.first) / apps, used.second / apps / seconds);
    for (const auto& [name, used] : chains.byName)
        std::fprintf(stderr, "cpuMany/%d: filter-chain, thread %-20s %.3f %% of a core, %.1f wake-ups a second\n", apps,
            ("\"" + name + "\"").c_str(), percent(used.first), used.second / seconds);
}
BENCHMARK(cpuMany)->ArgName("apps")->Arg(16)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace graphbench
