// PipeWireGraphBench's costs of the service itself as the applications grow
// (GraphBench.hpp says how to run the program):
//
// - idleService/apps:N: N tone clients playing, none touched (16, 64 and
//   256, at most 128 to a sink): the service's CPU over 10 s against the
//   PipeWire daemon's for the same graph, once the service is done with
//   their arrival, and the /proc paths the idle service looks up a second
//   (strace on every thread of it for 5 s more); also how long the arrival
//   took and the service's CPU for it (start_seconds,
//   start_service_cpu_seconds).
// - statusReply/controlled:N: N applications controlled (16 and 64), the
//   service's CPU per status reply over 200 replies asked one after another
//   (STATUS_BENCH_REPLIES for more), less what it spends meanwhile without
//   them, and the reply's size; then as many pings, each on a fresh
//   connection too: what any reply costs, whatever it carries.
// - idleControlled/apps:N: N applications controlled (16 and 64), nobody
//   asking anything: the CPU of the service and of the workers over 10 s
//   next to the daemon's, and per worker the CPU and the wake-ups of its
//   threads other than the real-time one (each thread's name on the error
//   output).
// - engageMany/apps:N: N playing applications (16 and 64) each given an
//   effect chain by requests sent all at once: the seconds until the
//   status's rows show every one engaged (its tap carrying it), the
//   service's CPU, and from its log the worker starts that failed, the taps
//   rebuilt and how long the workers took to play.

#include "GraphBench.hpp"

#include "Support/JSONCoding.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace graphbench {
namespace {

// ---- the service's own costs as the applications grow --------------------------------

// The /proc paths a process opens, stats or reads in `seconds`, counted by
// strace attached to every thread of it, and every file and descriptor call
// it traced (so that none counted shows it was watched); -1 when strace
// cannot attach.
std::pair<double, double> procLookups(const Bench& bench, pid_t pid, double seconds)
{
    const auto trace = bench.home / "strace.out";
    std::filesystem::remove(trace);
    {
        PrivatePipeWire::Process strace({"strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace.string(), "-p",
                                            std::to_string(pid)},
            {}, bench.home / "strace.log");
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
    std::ifstream in(trace);
    if (!in) return {-1, -1};
    double count = 0, calls = 0;
    for (std::string line; std::getline(in, line); ++calls)
        if (line.find("\"/proc/") != std::string::npos) ++count;
    return {count, calls};
}

// N tone clients playing, none touched: the service's CPU over `seconds`
// next to the PipeWire daemon's for the same graph, and the /proc paths the
// idle service looks up a second (counted in a second window, as strace
// slows what it watches); and what their arrival cost the service.
void idleService(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    constexpr double seconds = 10;
    // PipeWire 0.3.65 mixes at most 128 links into a sink's input port and
    // refuses the rest, so past 128 applications the tones play over as many
    // sinks as they need (made here, removed once the tones have gone).
    constexpr int tonesPerSink = 128;
    struct Sinks {
        PrivatePipeWire& graph;
        std::vector<std::string> names{"speakers"};
        ~Sinks()
        {
            for (std::size_t s = 1; s < names.size(); ++s) graph.removeSink(names[s]);
        }
    } sinks{*bench->graph};
    while (static_cast<int>(sinks.names.size()) * tonesPerSink < apps) {
        const std::string name = "speakers-" + std::to_string(sinks.names.size() + 1);
        if (!bench->graph->addSink(name, "Speakers " + std::to_string(sinks.names.size() + 1))) {
            skipBefore(state, "the sinks could not be made");
            return;
        }
        sinks.names.push_back(name);
    }
    const pid_t service = bench->service->pid();
    const double serviceAtStart = cpuSeconds(service);
    const auto startedAt = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < apps; ++i)
        tones.push_back(bench->graph->playTone("bench.idle." + std::to_string(i), "Idle", 200 + 10 * i, 0.01,
            sinks.names[static_cast<std::size_t>(i / tonesPerSink)]));
    const bool listed = eventually([&] {
        const auto reply = bench->send(tolvan::TolvanRequest::Status{});
        return reply.status && static_cast<int>(std::count_if(reply.status->apps.begin(), reply.status->apps.end(),
                                   [](const auto& row) { return row.id.rfind("bench.idle.", 0) == 0; }))
                                   == apps;
    }, 120.0);
    if (!listed) {
        skipBefore(state, "the service did not list every application");
        return;
    }
    // The graph settles, and the service is done with the applications'
    // arrival (each of them several changes of the graph, every change
    // looked at): at 256 that is tens of seconds of a busy service after
    // the last is listed. Idle is from its first 2 s under 2 % of a core.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    for (double used = 1; used >= 0.02 * 2
         && std::chrono::steady_clock::now() - startedAt < std::chrono::seconds(120);) {
        const double before = cpuSeconds(service);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        used = cpuSeconds(service) - before;
    }
    state.counters["start_seconds"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    state.counters["start_service_cpu_seconds"] = cpuSeconds(service) - serviceAtStart;
    const pid_t daemon = bench->graph->daemonPID();
    const double serviceBefore = cpuSeconds(service);
    const double daemonBefore = cpuSeconds(daemon);
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double serviceUse = 100 * (cpuSeconds(service) - serviceBefore) / seconds;
    const double graph = 100 * (cpuSeconds(daemon) - daemonBefore) / seconds;
    state.counters["service_cpu_percent"] = serviceUse;
    state.counters["daemon_cpu_percent"] = graph;
    state.counters["service_to_daemon"] = graph > 0 ? serviceUse / graph : 0;
    const auto [lookups, calls] = procLookups(*bench, service, 5);
    state.counters["proc_lookups_per_second"] = lookups < 0 ? -1 : lookups / 5;
    state.counters["traced_calls_per_second"] = calls < 0 ? -1 : calls / 5;
}
BENCHMARK(idleService)->ArgName("apps")->Arg(16)->Arg(64)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

// N applications controlled (each its worker): the service's CPU per status
// reply, over 200 replies asked one after another as the application's
// poll does, less what the service spends in the same time without them.
void statusReply(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    // STATUS_BENCH_REPLIES asks for more replies (steadier figures, and
    // long enough to profile the service meanwhile).
    const char* asked = std::getenv("STATUS_BENCH_REPLIES");
    const int replies = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 200;
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < apps; ++i)
        tones.push_back(bench->graph->playTone("bench.status." + std::to_string(i), "Status", 200 + 10 * i, 0.01, "speakers"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < apps; ++i) bench->send(tolvan::TolvanRequest::SetAppVolume{"bench.status." + std::to_string(i), 0.8});
    const bool engaged = eventually([&] {
        for (int i = 0; i < apps; ++i)
            if (bench->workersOf("bench.status." + std::to_string(i)).empty()) return false;
        return true;
    }, 120.0);
    if (!engaged) {
        skipBefore(state, "the service did not take every application");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // past the start of each worker
    const pid_t service = bench->service->pid();
    const auto idleFrom = std::chrono::steady_clock::now();
    const double idleBefore = cpuSeconds(service);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double idlePerSecond = (cpuSeconds(service) - idleBefore)
        / std::chrono::duration<double>(std::chrono::steady_clock::now() - idleFrom).count();
    std::size_t bytes = 0;
    double perReply = 0;
    for (auto _ : state) {
        const auto from = std::chrono::steady_clock::now();
        const double before = cpuSeconds(service);
        for (int i = 0; i < replies; ++i) {
            const auto reply = bench->send(tolvan::TolvanRequest::Status{});
            bytes = kelmar::json::dump(reply.toJSON()).size();
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        perReply = (cpuSeconds(service) - before - idlePerSecond * elapsed) / replies;
    }
    // The same number of pings, each on a fresh connection as each status
    // was: what a reply costs the service whatever it carries (the
    // connection, the hand-offs between its threads), so the status's own
    // part is the difference.
    const auto pingsFrom = std::chrono::steady_clock::now();
    const double pingsBefore = cpuSeconds(service);
    for (int i = 0; i < replies; ++i) bench->send(tolvan::TolvanRequest::Ping{});
    const double pingsElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - pingsFrom).count();
    const double perPing = (cpuSeconds(service) - pingsBefore - idlePerSecond * pingsElapsed) / replies;
    state.counters["service_cpu_ms_per_reply"] = 1000 * perReply;
    state.counters["service_cpu_ms_per_ping"] = 1000 * perPing;
    state.counters["reply_bytes"] = static_cast<double>(bytes);
    // A fader touched stays under control at 100 % while its application
    // plays (its tap is not relinked away and back each time the fader
    // passes unity): let go of it as the user does, so no case after this
    // one finds these applications still controlled.
    for (int i = 0; i < apps; ++i) bench->send(tolvan::TolvanRequest::DisengageApp{"bench.status." + std::to_string(i)});
    eventually([&] {
        for (int i = 0; i < apps; ++i)
            if (!bench->workersOf("bench.status." + std::to_string(i)).empty()) return false;
        return true;
    }, 30.0);
}
BENCHMARK(statusReply)->ArgName("controlled")->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

// N applications controlled (each its worker playing it), nobody asking
// anything: the CPU of the service and of the workers over 10 s next to the
// daemon's, and per worker the wake-ups of its threads other than the
// real-time one (the audio thread wakes every quantum; the others only when
// there is something to do). Per thread name, the same goes to the error
// output.
void idleControlled(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    constexpr double seconds = 10;
    // No identifier is part of another: workers are found by their command lines.
    const auto appOf = [&](int i) { return "bench.quiet" + std::to_string(apps) + "." + std::to_string(i) + ".app"; };
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < apps; ++i)
        tones.push_back(bench->graph->playTone(appOf(i), "Quiet", 200 + 10 * i, 0.01, "speakers"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int i = 0; i < apps; ++i) bench->send(tolvan::TolvanRequest::SetAppVolume{appOf(i), 0.8});
    std::vector<pid_t> workers;
    const bool engaged = eventually([&] {
        workers.clear();
        for (int i = 0; i < apps; ++i) {
            const auto found = bench->workersOf(appOf(i));
            if (found.size() != 1) return false;
            workers.push_back(found.front());
        }
        return true;
    }, 120.0);
    if (!engaged) {
        skipBefore(state, "the service did not take every application");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5)); // past the start of each worker
    const pid_t service = bench->service->pid();
    const pid_t daemon = bench->graph->daemonPID();
    std::vector<std::map<pid_t, ThreadUse>> before;
    for (const pid_t worker : workers) before.push_back(threadsOf(worker));
    const auto serviceThreadsBefore = threadsOf(service);
    const double serviceBefore = cpuSeconds(service);
    const double daemonBefore = cpuSeconds(daemon);
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double serviceUse = 100 * (cpuSeconds(service) - serviceBefore) / seconds;
    // Where the service's time went, by thread name, and how many threads
    // it holds.
    const auto serviceThreads = threadsOf(service);
    std::map<std::string, std::pair<double, int>> serviceByName;
    for (const auto& [tid, after] : serviceThreads) {
        const auto was = serviceThreadsBefore.find(tid);
        auto& named = serviceByName[after.name];
        named.first += after.cpuSeconds - (was == serviceThreadsBefore.end() ? 0.0 : was->second.cpuSeconds);
        ++named.second;
    }
    for (const auto& [name, used] : serviceByName)
        std::fprintf(stderr, "idleControlled/%d: service, %d thread(s) %-18s %.4f %% of a core\n", apps, used.second,
            ("\"" + name + "\"").c_str(), 100 * used.first / seconds);
    state.counters["service_threads"] = static_cast<double>(serviceThreads.size());
    const double daemonUse = 100 * (cpuSeconds(daemon) - daemonBefore) / seconds;
    struct Sum {
        double cpu = 0, runs = 0;
    };
    std::map<std::string, Sum> byName;
    Sum audio, others;
    for (std::size_t w = 0; w < workers.size(); ++w) {
        for (const auto& [tid, after] : threadsOf(workers[w])) {
            const auto was = before[w].find(tid);
            const ThreadUse start = was == before[w].end() ? ThreadUse{} : was->second;
            const Sum used{after.cpuSeconds - start.cpuSeconds, after.runs - start.runs};
            auto& total = after.realTime ? audio : others;
            total.cpu += used.cpu;
            total.runs += used.runs;
            auto& named = byName[(after.realTime ? "rt " : "") + after.name];
            named.cpu += used.cpu;
            named.runs += used.runs;
        }
    }
    const double perWorker = 1.0 / apps / seconds;
    state.counters["service_cpu_percent"] = serviceUse;
    state.counters["daemon_cpu_percent"] = daemonUse;
    state.counters["workers_cpu_percent"] = 100 * (audio.cpu + others.cpu) / seconds;
    state.counters["worker_audio_cpu_percent"] = 100 * audio.cpu * perWorker;
    state.counters["worker_other_cpu_percent"] = 100 * others.cpu * perWorker;
    state.counters["worker_other_wakeups_per_second"] = others.runs * perWorker;
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) state.counters["load_average"] = load[0];
    for (const auto& [name, used] : byName)
        std::fprintf(stderr, "idleControlled/%d: per worker, thread %-18s %.4f %% of a core, %.1f wake-ups a second\n",
            apps, ("\"" + name + "\"").c_str(), 100 * used.cpu * perWorker, used.runs * perWorker);
    for (int i = 0; i < apps; ++i) bench->send(tolvan::TolvanRequest::DisengageApp{appOf(i)});
    eventually([&] {
        for (int i = 0; i < apps; ++i)
            if (!bench->workersOf(appOf(i)).empty()) return false;
        return true;
    }, 30.0);
}
BENCHMARK(idleControlled)->ArgName("apps")->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

// What the service's log says of the tap workers started in one case:
// starts that failed, taps the health pass rebuilt, and how long each
// worker took to play after its launch (or after the spare was given its
// application).
struct WorkerStarts {
    int failed = 0;
    int rebuilt = 0;
    std::vector<double> playedAfter; // seconds
};
WorkerStarts workerStartsIn(const std::string& log)
{
    WorkerStarts starts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("isolated tap helper failed for") != std::string::npos
            || line.find("could not launch isolated tap helper") != std::string::npos)
            ++starts.failed;
        if (line.find("self-heal rebuilding") != std::string::npos) ++starts.rebuilt;
        const auto played = line.find(" played ");
        if (line.find("tolvan: tap worker ") != std::string::npos && played != std::string::npos)
            starts.playedAfter.push_back(std::atof(line.c_str() + played + 8) / 1000);
    }
    return starts;
}

// N playing applications each given an effect chain at the same moment (one
// request per application, all sent together): the seconds until every one
// of them is engaged, its worker's tap carrying it, as the status's rows
// show them (asked every 50 ms), and the service's CPU meanwhile; from the
// service's log, the worker starts that failed, the taps rebuilt, and the
// longest and median time a worker took to play. Each case has applications
// of its own names and counts only those, so what an earlier case left
// under control neither counts nor stops it. A request the service does not
// answer in time is counted (unanswered_requests), not thrown: thrown on
// the senders' threads it would end this program.
void engageMany(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    const std::string prefix = "bench.many" + std::to_string(apps) + ".";
    const auto appID = [&](int i) { return prefix + std::to_string(i); };
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < apps; ++i)
        tones.push_back(bench->graph->playTone(appID(i), "Many", 200 + 10 * i, 0.01, "speakers"));
    // Whether the service answered the request.
    const auto sent = [&](const tolvan::TolvanRequest& request) {
        try {
            return bench->send(request).ok;
        } catch (const std::exception&) {
            return false;
        }
    };
    // Its applications listed, and of those engaged; -1 without a status.
    const auto ownRows = [&](bool engagedOnly) {
        std::optional<tolvan::TolvanReply> reply;
        try {
            reply = bench->send(tolvan::TolvanRequest::Status{});
        } catch (const std::exception&) {
            return -1;
        }
        if (!reply->status) return -1;
        return static_cast<int>(std::count_if(reply->status->apps.begin(), reply->status->apps.end(),
            [&](const auto& row) { return row.id.rfind(prefix, 0) == 0 && (row.engaged || !engagedOnly); }));
    };
    const auto engaged = [&] { return ownRows(true); };
    const bool listed = eventually([&] { return ownRows(false) == apps; }, 60.0);
    if (!listed || engaged() != 0) {
        skipBefore(state, "the service did not list every application, or controlled one already");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the graph settles
    const pid_t service = bench->service->pid();
    double seconds = -1;
    double cpu = 0;
    std::atomic<int> unanswered{0};
    const std::size_t logFrom = bench->serviceLog().size();
    for (auto _ : state) {
        const double before = cpuSeconds(service);
        const auto from = std::chrono::steady_clock::now();
        std::vector<std::thread> senders;
        for (int i = 0; i < apps; ++i)
            senders.emplace_back([&, i] {
                if (!sent(tolvan::TolvanRequest::SetAppChain{appID(i), fullChain(eqAlone)})) ++unanswered;
            });
        for (auto& sender : senders) sender.join();
        const bool all = eventually([&] {
            if (engaged() >= apps) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }, 60.0);
        if (all) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        cpu = cpuSeconds(service) - before;
    }
    const std::string log = bench->serviceLog();
    // A log that was rotated meanwhile is read from its start.
    auto starts = workerStartsIn(log.size() < logFrom ? log : log.substr(logFrom));
    state.counters["seconds_until_all_play"] = seconds;
    state.counters["service_cpu_seconds"] = cpu;
    state.counters["unanswered_requests"] = unanswered.load();
    state.counters["failed_starts"] = starts.failed;
    state.counters["rebuilt_taps"] = starts.rebuilt;
    state.counters["worker_starts"] = static_cast<double>(starts.playedAfter.size());
    if (!starts.playedAfter.empty()) {
        std::sort(starts.playedAfter.begin(), starts.playedAfter.end());
        state.counters["worker_played_after_median_s"] = starts.playedAfter[starts.playedAfter.size() / 2];
        state.counters["worker_played_after_max_s"] = starts.playedAfter.back();
    }
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) state.counters["load_average"] = load[0];
    for (int i = 0; i < apps; ++i) sent(tolvan::TolvanRequest::DisengageApp{appID(i)});
    eventually([&] { return engaged() == 0; }, 30.0);
}
BENCHMARK(engageMany)->ArgName("apps")->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace graphbench
