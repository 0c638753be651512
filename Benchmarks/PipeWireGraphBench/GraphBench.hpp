#pragma once

// PipeWireGraphBench: the service on a private headless PipeWire graph,
// measured side by side in one run against what the graph does without it.
// One program of several files, each of one kind of measure, the comment at
// its top saying what each of its cases measures:
//
// - Latency.cpp: addedLatency, faderStep, faderReach, workerGap (the delay
//   a controlled application adds, a fader step's way, a worker's
//   replacement);
// - DeviceTiming.cpp: xruns, deviceErrors (cycles a node or a device missed);
// - WorkerCPU.cpp: cpu (one worker's CPU by its chain, beside filter-chain);
// - ServiceCosts.cpp: idleService, statusReply, idleControlled, engageMany
//   (the service's own costs as the applications grow);
// - ManyWorkers.cpp: workerMemory, cpuMany (N workers beside one
//   filter-chain process with N equalisers).
//
// The cases run in that order (the order of the files in the build). This
// file and GraphBench.cpp hold what they share: the graph, the service and
// this program's connection to both. Heavy (a daemon, the service and
// 17 tap workers): run it by hand, never in CI:
//   build/default/Benchmarks/PipeWireGraphBench
//   build/default/Benchmarks/PipeWireGraphBench --benchmark_filter='addedLatency|seconds:5/|cpu'
// Past runs' figures are in docs/graph-bench-runs.md.

#include "KelmarCore/ChainSettings.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/PipeWireProfiler.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/TapWorkers.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace graphbench {

// ---- the graph, the service and this program's connection ----------------------

class Bench {
public:
    static Bench* get(std::string& whyNot);
    ~Bench();

    tolvan::TolvanReply send(const tolvan::TolvanRequest& request) const;

    // The service's tap workers for `bundleID`.
    std::vector<pid_t> workersOf(const std::string& bundleID) const { return tapWorkersOf(service->pid(), bundleID); }

    // The service's log as it stands.
    std::string serviceLog() const;

    // Xruns per node name since the last call (the profiler's count of cycles
    // in which the node had not finished, as pw-top shows them).
    std::map<std::string, std::uint64_t> takeXruns() { return profiler->takeXruns(); }

    std::unique_ptr<PrivatePipeWire> graph;
    TempDir home;
    std::unique_ptr<PrivatePipeWire::Process> service;
    std::unique_ptr<PipeWireProfiler> profiler;

private:
    Bench() = default;

    std::string start();
};

// Skips a benchmark before its iterations, with `why`; its loop still runs
// (to no iteration) as the library wants of every benchmark.
void skipBefore(benchmark::State& state, const std::string& why);

#define BENCH_OR_SKIP(bench)                                                                                         \
    std::string whyNot_;                                                                                             \
    graphbench::Bench* bench = graphbench::Bench::get(whyNot_);                                                      \
    if (bench == nullptr) return graphbench::skipBefore(state, whyNot_)

// ---- figures -----------------------------------------------------------------------

std::int64_t median(std::vector<std::int64_t> values);

// CPU seconds a process has used, all its threads, to the nanosecond (the
// clock-tick counts of /proc/PID/stat tell 0.1 % of a core apart only over
// 10 s, and an idle service's whole figure is of that order); 0 once it is gone.
double cpuSeconds(pid_t pid);

// What each thread of a process has used of the processor and how often it
// was put on it (each time one more wake-up), from its scheduler
// statistics, with its name and whether it runs real-time.
struct ThreadUse {
    std::string name;
    bool realTime = false;
    double cpuSeconds = 0;
    double runs = 0;
};
std::map<pid_t, ThreadUse> threadsOf(pid_t pid);

// ---- what equalises: our chains, and filter-chain's ---------------------------------

// A filter-chain process with one module of ten peaking bands (31 Hz to
// 16 kHz) between each of `sinks` and the speakers.
std::string filterChainConfig(const std::vector<std::string>& sinks = {"bench.eq"});

// What the worker runs, by the benchmark's "chain" argument: the ten-band
// equaliser alone (the filter chain's own work), the equaliser with the
// compressor, the leveler and the balance, or every built-in effect.
enum ChainWork { eqAlone = 0, everyDayChain = 1, everyEffect = 2 };

// Every built-in effect, each doing work; the first `work` of them.
kelmar::ChainSettings fullChain(ChainWork work = everyEffect);

} // namespace graphbench
