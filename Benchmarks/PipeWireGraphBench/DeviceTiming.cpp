// PipeWireGraphBench's missed cycles, of the graph's nodes and of a device
// (GraphBench.hpp says how to run the program):
//
// - xruns/seconds:N: 16 controlled and 16 uncontrolled tone clients playing
//   at once for N seconds; the xruns PipeWire's profiler reports for the
//   controlled clients and our nodes (the hold sinks and tap filters) next
//   to those of the uncontrolled clients, and how many controlled clients
//   were not heard at their level on the speakers' monitor (median over the
//   run below half of it): a silent client has no xruns to count. The full
//   measurement is 60 s (xruns/seconds:60); xruns/seconds:5 is a quick look.
// - deviceErrors/seconds:N: the cycles a device, driving as sound hardware
//   does, began before the graph had finished the one before, while one
//   application plays on it uncontrolled, controlled, and through PipeWire's
//   own pw-loopback on the same path, N seconds each in turned rounds (goal:
//   no more controlled than uncontrolled), with the quantum of each and how
//   long the tap filter waited and worked in a cycle.
//
// The tone clients are those of the PipeWire tests.

#include "GraphBench.hpp"

#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PipeWireMonitor.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace graphbench {
namespace {

// ---- xruns --------------------------------------------------------------------------

void xruns(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto seconds = static_cast<int>(state.range(0));
    constexpr int clients = 16;
    constexpr double level = 0.05, volume = 0.8;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    std::vector<double> controlledTones; // each client its own frequency, told apart on the monitor
    for (int i = 0; i < clients; ++i) {
        controlledTones.push_back(1000 + 80 * i);
        tones.push_back(bench->graph->playTone("bench.controlled." + std::to_string(i), "Controlled",
            controlledTones.back(), level, "speakers"));
        tones.push_back(bench->graph->playTone("bench.free." + std::to_string(i), "Free", 1040 + 80 * i, level, "speakers"));
    }
    PipeWireMonitor speakers("speakers");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < clients; ++i)
        bench->send(tolvan::TolvanRequest::SetAppVolume{"bench.controlled." + std::to_string(i), volume});
    const bool engaged = eventually([&] {
        for (int i = 0; i < clients; ++i)
            if (bench->workersOf("bench.controlled." + std::to_string(i)).empty()) return false;
        return true;
    }, 60.0);
    if (!engaged) {
        skipBefore(state, "the service did not take every application");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // past the start of each worker
    bench->takeXruns();
    // A controlled client that is not heard has no xruns to count: those
    // heard below half their level over the run are counted apart.
    std::vector<std::vector<double>> heard;
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) heard.push_back(speakers.levels(controlledTones, 0.5));
    }
    double silent = 0;
    for (int i = 0; i < clients; ++i) {
        std::vector<double> levels;
        for (const auto& pass : heard) levels.push_back(pass[static_cast<std::size_t>(i)]);
        std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
        if (levels.empty() || levels[levels.size() / 2] < level * volume * volume / 2) ++silent;
    }
    double controlled = 0, free = 0, ours = 0, ourNodes = 0;
    for (const auto& [name, count] : bench->takeXruns()) {
        if (name.rfind("tone.bench.controlled.", 0) == 0) controlled += static_cast<double>(count);
        else if (name.rfind("tone.bench.free.", 0) == 0) free += static_cast<double>(count);
        else if (name.rfind("tolvan.", 0) == 0) ours += static_cast<double>(count), ++ourNodes;
    }
    state.counters["controlled_clients"] = controlled;
    state.counters["silent_controlled_clients"] = silent;
    state.counters["our_nodes"] = ours;
    state.counters["our_nodes_with_xruns"] = ourNodes; // of a hold sink and a filter per application
    state.counters["uncontrolled_clients"] = free;
    for (int i = 0; i < clients; ++i)
        bench->send(tolvan::TolvanRequest::SetAppVolume{"bench.controlled." + std::to_string(i), 1.0});
}
BENCHMARK(xruns)->ArgName("seconds")->Arg(5)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a device's late cycles with one controlled application ------------------------

// A tone client that runs its audio at real-time priority, as an
// application's stream does in PipeWire's PulseAudio server or in a client
// of PipeWire's real-time configuration (the plain tone client does not
// ask for it, and its own late wake-ups would swamp what is measured).
std::unique_ptr<PrivatePipeWire::Process> realTimeTone(Bench& bench, const std::string& appID, const std::string& target)
{
    auto environment = bench.graph->environment();
    environment.emplace_back("PIPEWIRE_CONFIG_NAME=client-rt.conf");
    return std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{TONE_CLIENT_PATH, "--app-id", appID,
        "--app-name", appID, "--frequency", "440", "--level", "0.2", "--target", target},
        environment, bench.home / "tones.out");
}

std::int64_t percentile(std::vector<std::int64_t> values, double share)
{
    if (values.empty()) return -1;
    const auto at = values.begin() + static_cast<long>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The cycles a device began before the graph had finished the one before,
// so that what reached it missed that cycle (a crackle), while one
// application plays on it uncontrolled, controlled, and through PipeWire's
// own pw-loopback, N seconds each, in one run: in three rounds, each case in
// turn and the order turned each round, so a spell of a busy machine falls
// on every case alike. The device stands for sound hardware: it drives the
// cycles of every node that plays to it, as a sound card outranks virtual
// sinks and our hold sinks. (pw-top counts such a cycle in a device's ERR
// only while another node drives it, as our hold sink drives a null sink of
// the default rank, so its figure is no measure of this.) Controlled, each
// cycle runs application → hold sink (in the daemon) → tap filter (in the
// tap worker) → device; the loopback takes the same path with PipeWire's own
// pieces: a null sink in the daemon whose monitor pw-loopback, at the same
// real-time priority as our worker, plays to the device. Either adds two
// wake-ups to every cycle (the daemon's and another process's). Goal: no
// more late cycles controlled than uncontrolled. Beside them: the quantum
// of each case (a node asking for a smaller one would make every node on
// the device wake more often), how long the tap filter and the loopback
// waited from their signal to waking, and how long the tap filter worked
// once awake (median and 99th percentile).
void deviceErrors(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    constexpr int rounds = 3;
    const auto seconds = std::chrono::duration<double>(static_cast<double>(state.range(0)) / rounds);
    const std::string device = "bench.device", app = "bench.device.player", looped = "bench.device.looped",
                      loopSink = "bench.device.loop", loopIn = "bench.device.loop.in", loopOut = "bench.device.loop.out";
    const std::string tap = "tolvan.tap.Tolvan_" + app;
    if (!bench->graph->addSink(device, "Bench Device", 2, "priority.driver=2000")
        || !bench->graph->addSink(loopSink, "Bench Loop")) {
        skipBefore(state, "the sinks could not be made");
        return;
    }
    struct Tally {
        PipeWireProfiler::DriverCycles cycles;
        std::vector<std::int64_t> quanta;
        std::vector<PipeWireProfiler::Timing> timings; // of the node between application and device
    };
    std::map<std::string, Tally> tallies;
    // Once `node` runs in the device's cycles, a while for it to settle (the
    // cycle in which a node joins the graph is no crackle), then the round's
    // share of the N seconds.
    const auto measure = [&](const std::string& name, const std::string& node, const std::string& timed) {
        bench->profiler->takeQuanta(node);
        if (!eventually([&] { return !bench->profiler->takeQuanta(node).empty(); }, 20.0)) return false;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        bench->profiler->takeDriverCycles(device);
        bench->profiler->takeQuanta(device);
        bench->profiler->takeTimings(timed);
        std::this_thread::sleep_for(seconds);
        auto& tally = tallies[name];
        const auto cycles = bench->profiler->takeDriverCycles(device);
        tally.cycles.finished += cycles.finished;
        tally.cycles.late += cycles.late;
        const auto quanta = bench->profiler->takeQuanta(device);
        tally.quanta.insert(tally.quanta.end(), quanta.begin(), quanta.end());
        const auto timings = bench->profiler->takeTimings(timed);
        tally.timings.insert(tally.timings.end(), timings.begin(), timings.end());
        return true;
    };
    const auto uncontrolled = [&] {
        const auto tone = realTimeTone(*bench, app, device);
        return measure("uncontrolled", "tone." + app, {});
    };
    const auto controlled = [&] {
        auto tone = realTimeTone(*bench, app, device);
        bench->profiler->takeQuanta("tone." + app);
        const bool measured = eventually([&] { return !bench->profiler->takeQuanta("tone." + app).empty(); }, 20.0)
            && bench->send(tolvan::TolvanRequest::EngageApp{app}).ok && measure("controlled", tap, tap);
        // Let go, and its worker gone, so no tap of it is left in the device's cycles.
        bench->send(tolvan::TolvanRequest::DisengageApp{app});
        tone.reset();
        return eventually([&] { return bench->workersOf(app).empty(); }, 20.0) && measured;
    };
    const auto loopback = [&] {
        const auto tone = realTimeTone(*bench, looped, loopSink);
        auto environment = bench->graph->environment();
        environment.emplace_back("PIPEWIRE_CONFIG_NAME=client-rt.conf");
        const PrivatePipeWire::Process process({"pw-loopback", "--capture-props",
            "node.name=" + loopIn + " target.object=" + loopSink + " stream.capture.sink=true", "--playback-props",
            "node.name=" + loopOut + " target.object=" + device}, environment, bench->home / "loopback.out");
        return measure("loopback", loopOut, loopIn);
    };
    const std::function<bool()> cases[] = {uncontrolled, controlled, loopback};
    bool played = true;
    for (auto _ : state)
        for (int round = 0; round < rounds && played; ++round)
            for (int i = 0; i < 3 && played; ++i) played = cases[(round + i) % 3]();
    bench->graph->removeSink(loopSink);
    bench->graph->removeSink(device);
    if (!played) {
        state.SkipWithError("a case did not play on the device");
        return;
    }
    for (auto& [name, tally] : tallies) {
        if (tally.cycles.finished == 0) {
            state.SkipWithError("the device did not drive the cycles of what played to it");
            return;
        }
        state.counters["late_cycles_" + name] = static_cast<double>(tally.cycles.late);
        state.counters["cycles_" + name] = static_cast<double>(tally.cycles.finished + tally.cycles.late);
        state.counters["quantum_" + name] = static_cast<double>(median(tally.quanta));
    }
    const auto us = [](std::int64_t ns) { return static_cast<double>(ns) / 1e3; };
    const auto timings = [&](const std::string& name, bool busyToo) {
        std::vector<std::int64_t> wait, busy;
        for (const auto& t : tallies[name].timings) wait.push_back(t.wait), busy.push_back(t.busy);
        const std::string node = name == "controlled" ? "tap" : name;
        state.counters[node + "_wait_median_us"] = us(percentile(wait, 0.5));
        state.counters[node + "_wait_p99_us"] = us(percentile(wait, 0.99));
        if (!busyToo) return;
        state.counters[node + "_busy_median_us"] = us(percentile(busy, 0.5));
        state.counters[node + "_busy_p99_us"] = us(percentile(busy, 0.99));
    };
    timings("loopback", false);
    timings("controlled", true);
}
BENCHMARK(deviceErrors)->ArgName("seconds")->Arg(15)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace graphbench
