// PipeWireGraphBench's CPU of one worker by its chain (GraphBench.hpp says
// how to run the program):
//
// - cpu/seconds:N/chain:C: the CPU (percent of one core) of the tap worker of
//   one controlled application running our ten-band equaliser alone (C=0),
//   with the compressor, leveler and balance (C=1), or every built-in effect
//   (C=2), next to a PipeWire filter-chain process running a ten-band peaking
//   equaliser on one stream of the same tone.

#include "GraphBench.hpp"

#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace graphbench {
namespace {

void cpu(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto seconds = static_cast<double>(state.range(0));
    const auto config = bench->home / "filter-chain.conf";
    std::ofstream(config) << filterChainConfig();
    PrivatePipeWire::Process filterChain({"pipewire", "-c", config.string()}, bench->graph->environment(),
        bench->home / "filter-chain.out");
    // The equalised tone plays into the filter chain's sink, so the sink must be there first.
    const bool listed = eventually(
        [&] { return bench->graph->capture("pw-cli ls Node").find("\"bench.eq\"") != std::string::npos; }, 10.0);
    auto controlled = bench->graph->playTone("bench.cpu", "Chain", 440, 0.3, "speakers");
    auto equalised = bench->graph->playTone("bench.cpu.eq", "EQ", 440, 0.3, "bench.eq");
    const bool equalising = listed && eventually([&] {
        return bench->graph->capture("pw-link -l").find("bench.eq:playback_FL\n  |<- tone.bench.cpu.eq:output_FL")
            != std::string::npos;
    });
    const auto work = static_cast<ChainWork>(state.range(1));
    bench->send(tolvan::TolvanRequest::SetAppChain{"bench.cpu", fullChain(work)});
    if (work == everyEffect) bench->send(tolvan::TolvanRequest::SetAppBoost{"bench.cpu", 1.5});
    std::vector<pid_t> workers;
    if (!eventually([&] { return !(workers = bench->workersOf("bench.cpu")).empty(); }, 20.0)
        || !equalising || !filterChain.running()) {
        skipBefore(state, "the worker or the filter chain did not start");
        return;
    }
    // The worker that runs once the chain has settled (a new chain may start a new one).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    workers = bench->workersOf("bench.cpu");
    const pid_t worker = workers.empty() ? -1 : workers.front();
    const double workerBefore = cpuSeconds(worker);
    const double chainBefore = cpuSeconds(filterChain.pid());
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto still = bench->workersOf("bench.cpu");
    if (std::find(still.begin(), still.end(), worker) == still.end()) {
        state.SkipWithError("the worker changed while it was measured");
        return;
    }
    state.counters["worker_cpu_percent"] = 100 * (cpuSeconds(worker) - workerBefore) / seconds;
    state.counters["filter_chain_cpu_percent"] = 100 * (cpuSeconds(filterChain.pid()) - chainBefore) / seconds;
    bench->send(tolvan::TolvanRequest::SetAppChain{"bench.cpu", kelmar::ChainSettings{}});
    bench->send(tolvan::TolvanRequest::SetAppBoost{"bench.cpu", 1.0});
}
BENCHMARK(cpu)
    ->ArgNames({"seconds", "chain"})
    ->Args({10, eqAlone})
    ->Args({10, everyDayChain})
    ->Args({10, everyEffect})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace graphbench
