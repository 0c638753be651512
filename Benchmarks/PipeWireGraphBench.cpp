// The service on a private headless PipeWire graph, measured side by side in
// one run against what the graph does without it:
//
// - addedLatency: an impulse from a controlled application and one from an
//   uncontrolled one, both timed on the graph's own clock from the cycle
//   that plays them to the cycle in which the sink's monitor carries them.
//   "added_frames" is the controlled path's extra delay (median of the
//   clicks); the goal is at most one quantum ("added_quanta" <= 1).
// - xruns/seconds:N: 16 controlled and 16 uncontrolled tone clients playing
//   at once for N seconds; the xruns PipeWire's profiler reports for the
//   controlled clients and our nodes (the hold sinks and tap filters) next
//   to those of the uncontrolled clients, and how many controlled clients
//   were not heard at their level on the speakers' monitor (median over the
//   run below half of it): a silent client has no xruns to count. The full
//   measurement is 60 s (xruns/seconds:60); xruns/seconds:5 is a quick look.
// - faderStep: from a setAppVolume sent to the first cycle of the sink's
//   monitor that carries the new level (goal: one quantum plus 10 ms).
// - faderReach: a controlled application's fader step (x0.25 -> x1) and
//   the graph's own change of an uncontrolled stream's channelVolumes by as
//   much, in turn: how long each takes on its sink's monitor from its first
//   frame that moved to the frame from which it stays within 0.1 dB of its
//   level (goal: at most 3 ms more than the graph's own).
// - workerGap: how long a controlled application is silent on the sink's
//   monitor when its tap worker is killed, until the worker that replaces
//   it plays it (median and longest of 20 kills).
// - deviceErrors/seconds:N: the cycles a device, driving as sound hardware
//   does, began before the graph had finished the one before, while one
//   application plays on it uncontrolled, controlled, and through PipeWire's
//   own pw-loopback on the same path, N seconds each in turned rounds (goal:
//   no more controlled than uncontrolled), with the quantum of each and how
//   long the tap filter waited and worked in a cycle.
// - cpu/seconds:N/chain:C: the CPU (percent of one core) of the tap worker of
//   one controlled application running our ten-band equaliser alone (C=0),
//   with the compressor, leveler and balance (C=1), or every built-in effect
//   (C=2), next to a PipeWire filter-chain process running a ten-band peaking
//   equaliser on one stream of the same tone.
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
//   status's rows show every one engaged (its tap carrying it), and the
//   service's CPU.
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
//
// The two clicking applications are tone clients of the PipeWire tests (each
// a process of its own, as the graph names an application by the process
// that connected), clicking when this program arms them through a shared
// file, so the service controls one and leaves the other while both are
// timed on one clock. The tone clients of the xruns are the same program. Heavy (a daemon, the service and
// 17 tap workers): run it by hand, never in CI:
//   build/default/Benchmarks/PipeWireGraphBench
//   build/default/Benchmarks/PipeWireGraphBench --benchmark_filter='addedLatency|seconds:5/|cpu'
//
// A run on the 8-core development machine (Debian 12, PipeWire 0.3.65, a
// quantum of 256 frames at 48 kHz as the clients ask) while other builds ran
// (load average 20 to 70), so every node saw xruns and the counts swing with
// the load from run to run; the comparison within a run is what counts:
//   addedLatency      uncontrolled 0 frames, controlled 256: one quantum added
//   xruns/seconds:60  controlled clients 66969, uncontrolled clients 86990,
//                     our 32 nodes 130966 (about as many per node as a client)
//   cpu/seconds:10    tap worker with every effect 4.1 % of a core,
//                     filter-chain ten-band equaliser 2.6 %
// The service's own costs, one run while other builds and test runs went on
// (load average 23 at the start, 48 to 90 during the runs):
//   idleService       16 apps: service 0.1 % of a core, daemon 16.5 %
//                     (0.006x); 64 apps: 0.2 % against 23.7 % (0.008x);
//                     /proc look-ups 0 a second at both (strace saw 6 and 26
//                     file and descriptor calls a second). Before, the issue
//                     measured 0.28 % and 2.44 % (0.7x and 2.2x the daemon)
//                     and 5,801 /proc look-ups a second at 64.
//   idleService       256 apps over two sinks, the service's CPU from its
//                     CPU clock once it is done with their arrival, three
//                     runs with no landing train (load average 3 to 151):
//                     0.54, 1.04, 0.66 % against the daemon's 78, 91, 91 %
//                     (0.007x to 0.011x; 16 and 64 apps 0.005x to 0.012x);
//                     the arrival 20 to 62 s and 3.3 to 7.6 s of its CPU.
//   statusReply       16 controlled: 0.92 ms of service CPU per reply
//                     (15 KB); 64: 2.16 ms (46 KB); 1.5 and 10.5 ms before.
// statusReply again once a status was built from what the service holds and
// written as text without a document, the service before and after run in
// turn three times (TOLVAN_BENCH_SERVICE names the other build's program)
// while other builds, test runs and benchmarks loaded the machine to a load
// average of 47 to 114 (so each figure swings by half):
//   before            16 controlled: 1.85, 0.82, 1.94 ms (10.4 KB);
//                     64: 2.09, 2.67, 3.53 ms (40 KB)
//   after             16 controlled: 0.93, 1.32, 1.07 ms (10.4 KB);
//                     64: 1.96, 2.29, 2.34 ms (39 KB)
// Medians 1.85 against 1.07 ms at 16 and 2.67 against 2.29 ms at 64; the
// goals (0.5 and 2 ms) are not met at this load. Where a reply went before
// (perf, 64 controlled, the service's threads): gathering and building the status 29 % of
// the reply's samples (its worker facts read and copied twice per row, the
// whole configuration copied), turning the reply into a JSON document and
// then text 25 %, counting the open descriptors for each new connection by
// walking /proc/self/fd 20 %, the rest the queue hop and the socket.
// Again after the fader step's short path, in one run at load average 27 to 35
// (quantum 256 frames):
//   addedLatency      one quantum added (256 frames): the speakers are a null
//                     sink, whose cycles our hold sink drives once an
//                     application on it is controlled; ranked as a sound
//                     card (priority.driver=2000) they drive their own and
//                     none is added (0 frames, load average 11)
//   faderStep         median 14.2 ms, longest 63 ms of 40 steps (goal 15.3 ms)
//   cpu/seconds:10    tap worker against filter-chain's ten-band equaliser:
//                     our equaliser alone 4.7 % / 5.6 %, equaliser, compressor,
//                     leveler and balance 4.6 % / 6.3 %, every effect 4.2 % / 5.2 %
// deviceErrors/seconds:15, ten runs at load average 4.7 to 17.5 while
// other builds ran (quantum 256 frames in every case, about 2,830 cycles a
// case), late cycles uncontrolled / through pw-loopback / controlled:
//   17/36/52  8/20/28  10/30/33  8/86/243  3/13/6  52/75/110  51/144/141
//   34/111/109  39/72/121  5/19/11
// (medians 14, 54 and 81; in all 227, 606 and 854). The goal is not met on
// this machine, nor by PipeWire's own loopback; controlled is of the
// loopback's order, more in six runs, as many in two, fewer in two (a single
// stall of 100 ms makes about 19 late cycles). Each late cycle is one in
// which a real-time thread of the path (the application's, the daemon's,
// the loopback's or the worker's) was woken and not run for a cycle or more:
// this virtual machine's kernel does not preempt kernel work (PREEMPT_NONE),
// and perf sched showed every long delay of the worker's and pw-loopback's
// threads behind a build's process (cc1plus, moc, ccache) that kept the
// processor for up to 104 ms; the two extra wake-ups per cycle of either
// path are two more chances of that. The tap filter waited for its wake-up
// 84 to 178 us (median of a run; 99th percentile 0.7 to 2.4 ms), as long as
// pw-loopback (65 to 194 us; 0.7 to 2.2 ms), and worked 12 to 21 us a cycle
// (99th percentile 45 to 62 us) of the quantum's 5,333. Measured before as
// pw-top's ERR of a null sink of the default rank, the device showed 0
// uncontrolled and 5 to 113 controlled: pw-top counts a late cycle against a
// device only while another node drives it, and our hold sink
// (priority.driver 1) drives such a sink's cycles only while an application
// on it is controlled, so the uncontrolled half's own late cycles (3 to 135
// in the same runs) went uncounted.
// workerGap, 20 kills, at load average 8 to 12: median 171 ms (113 to 385
// ms) with the replacement asked for before the service saves, 135 ms (91
// to 301 ms) in a run before that, within the swing of the load; the
// service's log says where each went: the worker program's loading 60 to
// 100 ms, reaching PipeWire and reading its first state about 40 ms, making
// and linking its tap about 25 ms, its first buffer 5 to 11 ms. The save (a
// synced file), when it came first, delayed the launch by 8 to 180 ms.
// workerMemory, the worker that reads only its tap's part of the graph
// against the one before (TOLVAN_TAP_WORKER_EXECUTABLE), one after the
// other, PSS and RSS in MB per worker (the spare's) and per filter-chain
// instance:
//   16 apps   now 2.80 / 13.3 (spare 1.93 / 10.8), before 3.72 / 15.5
//             (3.22 / 13.8); filter-chain 1.78 to 1.83 / 2.33 (load 10, 54)
//   64 apps   now 3.53 / 14.2 (spare 2.49 / 11.5), before 6.67 / 18.5
//             (6.72 / 17.3); filter-chain 1.67 to 1.73 / 1.88 to 1.96
//             (load 30, 69)
// The spare is mostly its libraries' private pages, heap and threads; it
// grows a little with the devices (each filter-chain instance is a sink).
// workerMemory, with one heap for all of a worker's threads and its render
// buffer and delay lines taking memory only where written, against the
// program before, in turn:
//   16 apps   now 2.34, 2.35 / 13.1 (spare 1.74 to 1.77 / 10.6), before
//             2.77 to 2.80 / 13.4 (1.83 to 1.93 / 10.7); filter-chain 1.79
//             to 1.84 / 2.33 to 2.35 (load 9 to 57)
//   64 apps   now 3.49, 3.32 / 14.3, 14.0 (spare 2.67, 2.56 / 11.6, 11.7),
//             before 3.68 / 14.1 (2.19 / 11.1); filter-chain 1.74, 1.75 /
//             2.00 (load 65 to 91)
// With the spare worker (loaded and connected ahead of need) taking over,
// the service without and with it run alternately: without, median 101 and
// 114 ms (60 to 213 ms) at load average 4 to 6, 139 ms (89 to 575 ms) at 9
// to 11; with it, median 19 and 32 ms (13 to 140 ms) at 4 to 5, 22 ms (12 to
// 42 ms) at 7 to 9. What is left is the spare's catching up with the graph
// (4 to 12 ms), making and linking the tap (11 to 40 ms) and its first
// buffer (5 to 16 ms).
// cpuMany/apps:16, three runs at load average 24 to 31: ours 34.1, 35.8,
// 33.2 % of a core (the workers 33.8, 35.4, 32.8; the service 0.35 to 0.39;
// the spare 0) against the filter chains' 20.6, 22.6, 22.1 %: 1.66, 1.59,
// 1.50 times (workers alone 1.64, 1.57, 1.49); the daemon 38.6 to 42.1 %,
// and 29.2 to 36.0 % once the applications played straight to the
// speakers. A worker's audio thread is woken once a cycle (164 to 178
// times a second, 2.0 to 2.2 % of a core each); the filter-chain process's
// one audio thread 1,098 to 1,412 times a second for all 16. perf (cpu-clock
// samples and perf stat on the workers and the filter chains in the same
// window): 44 % of a worker's CPU time falls outside its task clock (the
// switch to and from it, costly on this virtual machine), and of the rest
// about 65 % is epoll_wait's sleep and wake-up, 13 % PipeWire's cycle in
// the client, 10 % our render (the equaliser 4 %); the workers switched
// 2,811 times a second (1,181 of them to another processor), the filter
// chains 1,068 (136).

#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"
#include "TolvanCore/TolvanChannel.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PipeWireMonitor.hpp"
#include "TestSupport/PipeWireProfiler.hpp"
#include "TestSupport/PrivatePipeWire.hpp"
#include "TestSupport/TapWorkers.hpp"

#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

// The default output: where the service plays what it controls.
constexpr const char* latencySink = "speakers";

// ---- the graph, the service and this program's connection ----------------------

class Bench {
public:
    static Bench* get(std::string& whyNot)
    {
        static std::unique_ptr<Bench> bench;
        static std::string problem;
        static std::once_flag once;
        std::call_once(once, [] {
            bench.reset(new Bench());
            problem = bench->start();
        });
        whyNot = problem;
        return problem.empty() ? bench.get() : nullptr;
    }
    ~Bench()
    {
        profiler.reset();
        service.reset();
    }

    tolvan::TolvanReply send(const tolvan::TolvanRequest& request) const
    {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = kelmar::ControlTransport::roundTrip(
            tolvan::TolvanChannel::socketPath(TolvanHomeFolders(home.path()).runtime.string()),
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 20.0);
        return tolvan::TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }

    // The service's tap workers for `bundleID`.
    std::vector<pid_t> workersOf(const std::string& bundleID) const { return tapWorkersOf(service->pid(), bundleID); }

    // Xruns per node name since the last call (the profiler's count of cycles
    // in which the node had not finished, as pw-top shows them).
    std::map<std::string, std::uint64_t> takeXruns() { return profiler->takeXruns(); }

    std::unique_ptr<PrivatePipeWire> graph;
    TempDir home;
    std::unique_ptr<PrivatePipeWire::Process> service;
    std::unique_ptr<PipeWireProfiler> profiler;

private:
    Bench() = default;

    std::string start()
    {
        std::string whyNot;
        graph = PrivatePipeWire::start(whyNot);
        if (!graph) return "PipeWire cannot start here: " + whyNot;
        if (!graph->addSink("speakers", "Speakers") || !graph->chooseDefaultOutput("speakers"))
            return "the sinks could not be made";
        // Another build's service (with its tap worker beside it) can be
        // measured against this one's in the same minutes.
        const char* other = std::getenv("TOLVAN_BENCH_SERVICE");
        const std::string program = other != nullptr && *other != '\0' ? other : TOLVAN_SERVICE_EXECUTABLE;
        service = std::make_unique<PrivatePipeWire::Process>(std::vector<std::string>{program},
            homeVariables(home.path()), home / "service.out");
        const bool answers = eventually([&] {
            try {
                return send(tolvan::TolvanRequest::Ping{}).ok;
            } catch (const std::exception&) {
                return false;
            }
        }, 20.0);
        if (!answers) return "the service did not answer; see " + (home / "service.out").string();

        profiler = std::make_unique<PipeWireProfiler>();
        if (!profiler->connected()) return "this program cannot reach the graph";
        return {};
    }
};

// Skips a benchmark before its iterations, with `why`; its loop still runs
// (to no iteration) as the library wants of every benchmark.
void skipBefore(benchmark::State& state, const std::string& why)
{
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
}

#define BENCH_OR_SKIP(bench)                                                                                         \
    std::string whyNot_;                                                                                             \
    Bench* bench = Bench::get(whyNot_);                                                                              \
    if (bench == nullptr) return skipBefore(state, whyNot_)

// ---- clicks timed on the graph's clock --------------------------------------------

// A clicking application: a tone client, silent but for a click each time
// this program arms it through a file both map. Times are the graph clock's
// position in frames.
class ClickPlayer {
public:
    ClickPlayer(Bench& bench, const std::string& appID)
    {
        const auto file = bench.graph->runtimeDirectory() / ("click." + appID);
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0 && ::ftruncate(fd, 2 * sizeof(std::int64_t)) == 0) {
            void* shared = ::mmap(nullptr, 2 * sizeof(std::int64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (shared != MAP_FAILED) shared_ = static_cast<std::int64_t*>(shared);
        }
        if (fd >= 0) ::close(fd);
        process_ = std::make_unique<PrivatePipeWire::Process>(
            std::vector<std::string>{TONE_CLIENT_PATH, "--app-id", appID, "--app-name", appID, "--target", latencySink,
                "--click-file", file.string()},
            bench.graph->environment(), "/dev/null");
    }
    ~ClickPlayer()
    {
        process_.reset();
        if (shared_ != nullptr) ::munmap(shared_, 2 * sizeof(std::int64_t));
    }

    // Clicks in its next cycle; the position of that cycle.
    std::optional<std::int64_t> click(double timeout)
    {
        if (shared_ == nullptr) return std::nullopt;
        std::atomic_ref<std::int64_t> armed(shared_[0]), clicked(shared_[1]);
        clicked.store(-1);
        armed.store(1);
        if (!eventually([&] { return clicked.load() >= 0; }, timeout)) return std::nullopt;
        return clicked.load();
    }

private:
    std::int64_t* shared_ = nullptr;
    std::unique_ptr<PrivatePipeWire::Process> process_;
};

// A stereo stream of this program on the bench's loop that records a sink's
// monitor, its buffers handed to `events` with `owner` on the real-time
// thread. `events` outlives the stream.
class MonitorStream {
public:
    MonitorStream(Bench& bench, const std::string& sink, const std::string& nodeName, const pw_stream_events& events,
        void* owner)
        : bench_(bench)
    {
        auto* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Music", PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_NAME,
            nodeName.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
        pw_thread_loop_lock(bench_.profiler->loop());
        stream_ = pw_stream_new(bench_.profiler->core(), nodeName.c_str(), props);
        pw_stream_add_listener(stream_, &hook_, &events, owner);
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[1] = {PipeWireMonitor::stereoFormat(builder)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
            params, 1);
        pw_thread_loop_unlock(bench_.profiler->loop());
    }
    ~MonitorStream()
    {
        pw_thread_loop_lock(bench_.profiler->loop());
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(bench_.profiler->loop());
    }
    MonitorStream(const MonitorStream&) = delete;
    MonitorStream& operator=(const MonitorStream&) = delete;

    pw_stream* get() const { return stream_; }

private:
    Bench& bench_;
    pw_stream* stream_ = nullptr;
    spa_hook hook_{};
};

// The left channel of a buffer of a MonitorStream: `frames` samples, each
// `in[2 * f]`; none when the buffer carries no data.
struct LeftChannel {
    const float* in = nullptr;
    std::uint32_t frames = 0;

    explicit LeftChannel(const spa_data& d)
    {
        if (d.data == nullptr || d.chunk == nullptr) return;
        in = static_cast<const float*>(d.data) + d.chunk->offset / sizeof(float);
        frames = d.chunk->size / (2 * sizeof(float));
    }
    bool empty() const { return in == nullptr; }
    float peak() const
    {
        float peak = 0;
        for (std::uint32_t f = 0; f < frames; ++f) peak = std::max(peak, std::fabs(in[2 * f]));
        return peak;
    }
};

// The sink monitor that hears the clicks.
class ClickListener {
public:
    explicit ClickListener(Bench& bench) : stream_(bench, latencySink, "bench.listener", events, this) {}

    // Forgets what it heard.
    void reset() { heard.store(-1); }

    // From now on, the steady-clock time (ns) of the first buffer whose peak
    // is above `level` (below it when `above` is false) goes to `levelReachedAt`.
    void watchLevel(float level, bool above)
    {
        levelReachedAt.store(-1);
        watchedLevel_.store(level);
        watchAbove_.store(above);
        watching_.store(true);
    }

    // From now on, the longest time (ns) from the first cycle whose peak is
    // below `level` to the next cycle above it goes to `longestGap`; `silent`
    // says whether the last cycle was below.
    void watchGaps(float level)
    {
        gapStart_.store(-1);
        longestGap.store(0);
        gapLevel_.store(level);
        watchingGaps_.store(true);
    }

    std::atomic<std::int64_t> heard{-1};
    std::atomic<std::int64_t> quantum{0};
    std::atomic<std::int64_t> levelReachedAt{-1};
    std::atomic<std::int64_t> longestGap{0};
    std::atomic<bool> silent{false};

private:
    static const pw_stream_events events;

    void process()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_.get());
        if (buffer == nullptr) return;
        const LeftChannel left(buffer->buffer->datas[0]);
        const std::int64_t now = position_ != nullptr ? static_cast<std::int64_t>(position_->clock.position) : -1;
        if (position_ != nullptr) quantum.store(static_cast<std::int64_t>(position_->clock.duration));
        if (!left.empty() && watchingGaps_.load()) {
            const bool quiet = left.peak() < gapLevel_.load();
            silent.store(quiet);
            // Timed by the clock, not the graph's position, which starts
            // again when the device's driver is set up anew.
            const std::int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
            if (quiet && gapStart_.load() < 0) gapStart_.store(at);
            if (!quiet && gapStart_.load() >= 0) {
                longestGap.store(std::max(longestGap.load(), at - gapStart_.load()));
                gapStart_.store(-1);
            }
        }
        if (!left.empty() && now >= 0 && heard.load() < 0) {
            for (std::uint32_t f = 0; f < left.frames; ++f)
                if (std::fabs(left.in[2 * f]) > 0.05f) {
                    heard.store(now + f);
                    break;
                }
        }
        if (!left.empty() && watching_.load() && left.frames > 0
            && (left.peak() > watchedLevel_.load()) == watchAbove_.load()) {
            levelReachedAt.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count());
            watching_.store(false);
        }
        pw_stream_queue_buffer(stream_.get(), buffer);
    }
    spa_io_position* position_ = nullptr;
    std::atomic<bool> watching_{false}, watchAbove_{false};
    std::atomic<float> watchedLevel_{0};
    std::atomic<bool> watchingGaps_{false};
    std::atomic<float> gapLevel_{0};
    std::atomic<std::int64_t> gapStart_{-1};
    MonitorStream stream_;
};

const pw_stream_events ClickListener::events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.io_changed = [](void* data, std::uint32_t id, void* area, std::uint32_t) {
        if (id == SPA_IO_Position) static_cast<ClickListener*>(data)->position_ = static_cast<spa_io_position*>(area);
    };
    e.process = [](void* data) { static_cast<ClickListener*>(data)->process(); };
    return e;
}();

std::int64_t median(std::vector<std::int64_t> values)
{
    if (values.empty()) return -1;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Touches a playing application's fader so the service takes it under
// control, and waits until one worker plays it; false, with the benchmark
// skipped, when the service did not take it. The fader is left at `volume`.
bool takeUnderControl(benchmark::State& state, Bench& bench, const std::string& app, double volume = 1.0)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (bench.send(tolvan::TolvanRequest::SetAppVolume{app, volume}).ok
        && eventually([&] { return bench.workersOf(app).size() == 1; }, 20.0)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return true;
    }
    skipBefore(state, "the service did not take the application");
    return false;
}

void addedLatency(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    auto listener = std::make_unique<ClickListener>(*bench);
    ClickPlayer controlled(*bench, "bench.latency.controlled");
    ClickPlayer uncontrolled(*bench, "bench.latency.free");
    // Half volume: the click stays far above the threshold.
    if (!takeUnderControl(state, *bench, "bench.latency.controlled", 0.5)) return;

    const auto measure = [&](ClickPlayer& player) -> std::optional<std::int64_t> {
        listener->reset();
        const auto emitted = player.click(2.0);
        if (!emitted || !eventually([&] { return listener->heard.load() >= 0; }, 2.0)) return std::nullopt;
        return listener->heard.load() - *emitted;
    };
    std::vector<std::int64_t> free, taken;
    for (auto _ : state) {
        for (int click = 0; click < 10; ++click) {
            if (auto delay = measure(uncontrolled)) free.push_back(*delay);
            if (auto delay = measure(controlled)) taken.push_back(*delay);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    bench->send(tolvan::TolvanRequest::SetAppVolume{"bench.latency.controlled", 1.0});
    if (free.empty() || taken.empty()) {
        state.SkipWithError("the clicks were not heard");
        return;
    }
    const auto quantum = static_cast<double>(listener->quantum.load());
    state.counters["uncontrolled_frames"] = static_cast<double>(median(free));
    state.counters["controlled_frames"] = static_cast<double>(median(taken));
    state.counters["added_frames"] = static_cast<double>(median(taken) - median(free));
    state.counters["quantum_frames"] = quantum;
    state.counters["added_quanta"] = quantum > 0 ? static_cast<double>(median(taken) - median(free)) / quantum : -1;
}
BENCHMARK(addedLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- a fader step -------------------------------------------------------------------

// From the moment setAppVolume is sent to the first cycle of the sink's
// monitor that carries the new level, for steps between 100 % and 50 %
// (a quarter of the level) of a controlled tone: the request's round trip,
// the step's way to the application's worker, the renderer's ramp and the
// graph's cycles. The goal is at most one quantum plus 10 ms.
void faderStep(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const std::string app = "bench.fader";
    constexpr double level = 0.4;
    auto listener = std::make_unique<ClickListener>(*bench);
    auto tone = bench->graph->playTone(app, "Fader", 440, level, latencySink);
    if (!takeUnderControl(state, *bench, app)) return;
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::int64_t> delays;
    bool down = true;
    for (auto _ : state) {
        // Half way between the two levels heard: full and a quarter.
        listener->watchLevel(static_cast<float>(level * 0.625), !down);
        const std::int64_t sent = nowNs();
        const bool ok = bench->send(tolvan::TolvanRequest::SetAppVolume{app, down ? 0.5 : 1.0}).ok;
        if (ok && eventually([&] { return listener->levelReachedAt.load() >= 0; }, 2.0))
            delays.push_back(listener->levelReachedAt.load() - sent);
        down = !down;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    bench->send(tolvan::TolvanRequest::SetAppVolume{app, 1.0});
    if (delays.empty()) {
        state.SkipWithError("no step was heard");
        return;
    }
    const double quantumMs = 1000.0 * static_cast<double>(listener->quantum.load()) / 48000.0;
    std::sort(delays.begin(), delays.end());
    state.counters["median_ms"] = static_cast<double>(median(delays)) / 1e6;
    state.counters["max_ms"] = static_cast<double>(delays.back()) / 1e6;
    state.counters["heard_steps"] = static_cast<double>(delays.size());
    state.counters["quantum_ms"] = quantumMs;
    state.counters["goal_ms"] = quantumMs + 10.0;
}
BENCHMARK(faderStep)->Iterations(40)->Unit(benchmark::kMillisecond);

// ---- a fader step's reach, beside the graph's own volume change --------------------

// One second of the left channel of a sink's monitor, recorded from when it
// is armed.
class MonitorRecorder {
public:
    static constexpr std::size_t frames = 48000;

    MonitorRecorder(Bench& bench, const std::string& sink)
        : samples_(frames), stream_(bench, sink, "bench.recorder." + sink, events, this)
    {
    }

    void arm()
    {
        recorded_.store(0);
        armed_.store(true);
    }
    bool full() const { return recorded_.load() >= frames; }
    // Once full.
    const std::vector<float>& samples() const { return samples_; }

private:
    static const pw_stream_events events;

    void process()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_.get());
        if (buffer == nullptr) return;
        const LeftChannel left(buffer->buffer->datas[0]);
        if (armed_.load() && !left.empty()) {
            std::size_t at = recorded_.load();
            for (std::uint32_t f = 0; f < left.frames && at < frames; ++f) samples_[at++] = left.in[2 * f];
            recorded_.store(at);
            if (at >= frames) armed_.store(false);
        }
        pw_stream_queue_buffer(stream_.get(), buffer);
    }

    std::vector<float> samples_;
    std::atomic<std::size_t> recorded_{0};
    std::atomic<bool> armed_{false};
    MonitorStream stream_;
};

const pw_stream_events MonitorRecorder::events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = [](void* data) { static_cast<MonitorRecorder*>(data)->process(); };
    return e;
}();

// A tone of 750 Hz has a period of 64 frames at 48 kHz: a sample and the one
// 16 frames (a quarter period) before it are its sine and cosine, so the
// tone's level at each frame is the root of their squares' sum, within a
// third of a millisecond.
constexpr double reachToneHz = 750;
constexpr std::size_t quarterPeriod = 16;

// How long a recorded step took to reach its level, in ms: from the first
// frame of the first 2 ms that all lie more than 0.1 dB above the level
// before, to the first frame of the first 20 ms that all lie within 0.1 dB of
// the level after (the median of the recording's last tenth). A cycle the
// monitor or the tone missed under load is a hole, or a splice of two
// phases, a few frames long: runs that long step over them. nullopt when no
// step is found in the recording.
std::optional<double> reachMs(const std::vector<float>& samples)
{
    std::vector<double> level(samples.size(), 0.0);
    for (std::size_t n = quarterPeriod; n < samples.size(); ++n)
        level[n] = std::hypot(double(samples[n]), double(samples[n - quarterPeriod]));
    const auto medianOf = [&](std::size_t from, std::size_t to) {
        std::vector<double> part(level.begin() + long(from), level.begin() + long(to));
        std::nth_element(part.begin(), part.begin() + long(part.size() / 2), part.end());
        return part[part.size() / 2];
    };
    const std::size_t tenth = samples.size() / 10;
    const double before = medianOf(quarterPeriod, quarterPeriod + 960);
    const double after = medianOf(samples.size() - tenth, samples.size());
    const double tolerance = std::pow(10.0, 0.1 / 20.0);
    if (!(before > 0) || after < before * 2) return std::nullopt;
    // The first frame of a run of `length` frames that all hold.
    const auto firstRun = [&](std::size_t from, std::size_t length, auto&& holds) {
        std::size_t run = 0;
        for (std::size_t n = from; n < samples.size(); ++n) {
            run = holds(level[n]) ? run + 1 : 0;
            if (run == length) return n + 1 - length;
        }
        return samples.size();
    };
    const std::size_t left = firstRun(quarterPeriod, 96, [&](double l) { return l > before * tolerance; });
    const std::size_t reached
        = firstRun(left, 960, [&](double l) { return l < after * tolerance && l > after / tolerance; });
    if (left >= samples.size() || reached >= samples.size()) return std::nullopt;
    return 1000.0 * double(reached - left) / 48000.0;
}

// A fader step of a controlled application (x0.25 -> x1: the fader from
// 50 % to 100 %) and the same step made by the graph itself on an
// uncontrolled one (its stream's channelVolumes from 0.25 to 1, set with
// `pw-cli set-param`, as a desktop's mixer sets them), in turn, each tone
// on a sink of its own whose monitor is recorded for a second from just
// before the step: how long each took from its first frame that moved to
// the frame from which it stayed within 0.1 dB of its level. The goal: the
// controlled step at most 3 ms longer than the graph's own.
void faderReach(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const std::string ours = "bench.reach.ours";
    const std::string theirs = "bench.reach.theirs";
    if (!bench->graph->addSink("reach", "Reach")) {
        skipBefore(state, "the second sink could not be made");
        return;
    }
    constexpr double level = 0.4;
    auto ourTone = bench->graph->playTone(ours, "Ours", reachToneHz, level, latencySink);
    auto theirTone = bench->graph->playTone(theirs, "Theirs", reachToneHz, level, "reach");
    MonitorRecorder ourMonitor(*bench, latencySink);
    MonitorRecorder theirMonitor(*bench, "reach");
    if (!takeUnderControl(state, *bench, ours)) return;
    const std::string theirNode = bench->graph->nodeID("tone." + theirs);
    const auto setTheirs = [&](double volume) {
        const std::string v = std::to_string(volume);
        bench->graph->capture("pw-cli set-param " + theirNode + " Props '{ channelVolumes: [ " + v + ", " + v + " ] }'");
    };
    const auto record = [&](MonitorRecorder& monitor, const std::function<void()>& step) -> std::optional<double> {
        monitor.arm();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        step();
        if (!eventually([&] { return monitor.full(); }, 5.0)) return std::nullopt;
        return reachMs(monitor.samples());
    };

    std::vector<double> ourReach, theirReach;
    for (auto _ : state) {
        bench->send(tolvan::TolvanRequest::SetAppVolume{ours, 0.5});
        setTheirs(0.25);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (auto ms = record(ourMonitor, [&] { bench->send(tolvan::TolvanRequest::SetAppVolume{ours, 1.0}); }))
            ourReach.push_back(*ms);
        if (auto ms = record(theirMonitor, [&] { setTheirs(1.0); })) theirReach.push_back(*ms);
    }
    bench->graph->removeSink("reach");
    if (ourReach.empty() || theirReach.empty()) {
        state.SkipWithError("no step was recorded");
        return;
    }
    const auto medianMs = [](std::vector<double> values) {
        std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    state.counters["ours_ms"] = medianMs(ourReach);
    state.counters["ours_max_ms"] = *std::max_element(ourReach.begin(), ourReach.end());
    state.counters["graph_ms"] = medianMs(theirReach);
    state.counters["graph_max_ms"] = *std::max_element(theirReach.begin(), theirReach.end());
    state.counters["added_ms"] = medianMs(ourReach) - medianMs(theirReach);
    state.counters["ours_steps"] = static_cast<double>(ourReach.size());
    state.counters["graph_steps"] = static_cast<double>(theirReach.size());
    state.counters["goal_added_ms"] = 3.0;
}
BENCHMARK(faderReach)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- a worker's replacement --------------------------------------------------------

// How long a controlled application is not heard when its tap worker dies:
// the longest run of the sink monitor's cycles without it (peak below a
// quarter of its level), from the moment the worker is killed until the
// worker that replaces it plays it. Killed with SIGKILL, which the service
// replaces at once as it does a first crash, but counts as no crash, so each
// kill is replaced alike (a second crash in a row would wait 2 s).
void workerGap(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const std::string app = "bench.gap";
    constexpr double level = 0.4;
    auto listener = std::make_unique<ClickListener>(*bench);
    auto tone = bench->graph->playTone(app, "Gap", 440, level, latencySink);
    if (!takeUnderControl(state, *bench, app)) return;
    std::vector<std::int64_t> gaps;
    int unheard = 0;
    for (auto _ : state) {
        const auto workers = bench->workersOf(app);
        if (workers.size() != 1) {
            ++unheard;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        listener->watchGaps(static_cast<float>(level / 4));
        ::kill(workers.front(), SIGKILL);
        const bool back = eventually([&] {
            const auto now = bench->workersOf(app);
            return now.size() == 1 && now.front() != workers.front() && listener->longestGap.load() > 0
                && !listener->silent.load();
        }, 10.0);
        // A few cycles more, so a drop-out right after the take-over counts too.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (back)
            gaps.push_back(listener->longestGap.load());
        else
            ++unheard;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    bench->send(tolvan::TolvanRequest::SetAppVolume{app, 1.0});
    if (gaps.empty()) {
        state.SkipWithError("no replacement was heard");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
    state.counters["median_gap_ms"] = ms(median(gaps));
    state.counters["max_gap_ms"] = ms(gaps.back());
    state.counters["min_gap_ms"] = ms(gaps.front());
    state.counters["not_heard_again"] = unheard;
    state.counters["quantum_ms"] = 1000.0 * static_cast<double>(listener->quantum.load()) / 48000.0;
}
BENCHMARK(workerGap)->Iterations(20)->Unit(benchmark::kMillisecond);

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

// ---- CPU ------------------------------------------------------------------------------

// CPU seconds a process has used, all its threads, to the nanosecond (the
// clock-tick counts of /proc/PID/stat tell 0.1 % of a core apart only over
// 10 s, and an idle service's whole figure is of that order); 0 once it is gone.
double cpuSeconds(pid_t pid)
{
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// One filter-chain module with ten peaking bands (31 Hz to 16 kHz) between
// the sink `sink` and the speakers.
std::string filterChainModule(const std::string& sink)
{
    std::string nodes, links;
    const double bands[] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    for (int i = 0; i < 10; ++i) {
        nodes += "{ type = builtin name = eq" + std::to_string(i) + " label = bq_peaking control = { \"Freq\" = "
            + std::to_string(bands[i]) + " \"Q\" = 1.4 \"Gain\" = " + (i % 2 ? "2.5" : "-3.0") + " } }\n";
        if (i > 0) links += "{ output = \"eq" + std::to_string(i - 1) + ":Out\" input = \"eq" + std::to_string(i) + ":In\" }\n";
    }
    return "  { name = libpipewire-module-filter-chain args = {\n"
           "      node.description = \"Bench EQ\" media.name = \"Bench EQ\"\n"
           "      filter.graph = { nodes = [\n" + nodes + "] links = [\n" + links + "] }\n"
           "      audio.channels = 2 audio.position = [ FL FR ]\n"
           "      capture.props = { node.name = \"" + sink + "\" media.class = Audio/Sink }\n"
           "      playback.props = { node.name = \"" + sink + ".out\" target.object = \"speakers\" node.passive = true }\n"
           "  } }\n";
}

// A filter-chain process with one such module for each of `sinks`.
std::string filterChainConfig(const std::vector<std::string>& sinks = {"bench.eq"})
{
    std::string modules;
    for (const auto& sink : sinks) modules += filterChainModule(sink);
    return "context.properties = { log.level = 0 }\n"
           "context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }\n"
           "context.modules = [\n"
           "  { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
           "  { name = libpipewire-module-protocol-native }\n"
           "  { name = libpipewire-module-client-node }\n"
           "  { name = libpipewire-module-adapter }\n"
           + modules + "]\n";
}

kelmar::EffectSlot slot(const char* id, kelmar::EffectKind kind, const nlohmann::json& settings)
{
    const std::string text = settings.dump();
    return {id, kind, id, false, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// What the worker runs, by the benchmark's "chain" argument: the ten-band
// equaliser alone (the filter chain's own work), the equaliser with the
// compressor, the leveler and the balance, or every built-in effect.
enum ChainWork { eqAlone = 0, everyDayChain = 1, everyEffect = 2 };

// Every built-in effect, each doing work; the first `work` of them.
kelmar::ChainSettings fullChain(ChainWork work = everyEffect)
{
    kelmar::HeadphoneProfile profile{"bench", "bench", -4.0, {}};
    for (int i = 0; i < 10; ++i)
        profile.filters.push_back(
            {kelmar::ParametricFilter::Kind::peaking, 40.0 * (i + 1) * (i + 1), (i % 2 ? 2.5 : -3.0), 1.4});
    kelmar::ChainSettings chain;
    chain.slots = {
        slot("eq", kelmar::EffectKind::eq10, kelmar::EQ10Settings({-3, 2, -1, 4, -2, 1, 3, -4, 2, -1}, -2, true).toJSON()),
        slot("compressor", kelmar::EffectKind::compressor,
            kelmar::CompressorSettings(0.6, kelmar::CompressorVoicing::music, true).toJSON()),
        slot("leveler", kelmar::EffectKind::magicBoost, kelmar::LevelerSettings(0.5, true).toJSON()),
        slot("headphones", kelmar::EffectKind::headphoneEQ, profile.toJSON()),
        slot("balance", kelmar::EffectKind::balancePan, kelmar::BalancePanSettings(0.2, true).toJSON()),
        slot("noise", kelmar::EffectKind::noiseSuppressor, kelmar::NoiseSuppressorSettings(0.5, true).toJSON()),
    };
    if (work == eqAlone) chain.slots.resize(1);
    if (work == everyDayChain) {
        chain.slots.erase(chain.slots.begin() + 5); // noise
        chain.slots.erase(chain.slots.begin() + 3); // headphones
    }
    return chain;
}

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

// What each thread of a process has used of the processor and how often it
// was put on it (each time one more wake-up), from its scheduler
// statistics, with its name and whether it runs real-time.
struct ThreadUse {
    std::string name;
    bool realTime = false;
    double cpuSeconds = 0;
    double runs = 0;
};
std::map<pid_t, ThreadUse> threadsOf(pid_t pid)
{
    std::map<pid_t, ThreadUse> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        ThreadUse use;
        use.name = procFile(entry.path() / "comm");
        if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
        std::istringstream schedstat(procFile(entry.path() / "schedstat"));
        double onCPU = 0, waiting = 0;
        schedstat >> onCPU >> waiting >> use.runs;
        use.cpuSeconds = onCPU * 1e-9;
        // The scheduling policy is the 41st field of stat, counted after the
        // name's closing bracket (the name may hold spaces).
        const std::string stat = procFile(entry.path() / "stat");
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i)
            if (i == 41) use.realTime = field != "0";
        threads.emplace(std::stoi(entry.path().filename().string()), use);
    }
    return threads;
}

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

// N playing applications each given an effect chain at the same moment (one
// request per application, all sent together): the seconds until every one
// of them is engaged, its worker's tap carrying it, as the status's rows
// show them (asked every 50 ms), and the service's CPU meanwhile. Each case
// has applications of its own names and counts only those, so what an
// earlier case left under control neither counts nor stops it.
void engageMany(benchmark::State& state)
{
    BENCH_OR_SKIP(bench);
    const auto apps = static_cast<int>(state.range(0));
    const std::string prefix = "bench.many" + std::to_string(apps) + ".";
    const auto appID = [&](int i) { return prefix + std::to_string(i); };
    std::vector<std::unique_ptr<PrivatePipeWire::Process>> tones;
    for (int i = 0; i < apps; ++i)
        tones.push_back(bench->graph->playTone(appID(i), "Many", 200 + 10 * i, 0.01, "speakers"));
    // Its applications listed, and of those engaged; -1 without a status.
    const auto ownRows = [&](bool engagedOnly) {
        const auto reply = bench->send(tolvan::TolvanRequest::Status{});
        if (!reply.status) return -1;
        return static_cast<int>(std::count_if(reply.status->apps.begin(), reply.status->apps.end(),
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
    for (auto _ : state) {
        const double before = cpuSeconds(service);
        const auto from = std::chrono::steady_clock::now();
        std::vector<std::thread> senders;
        for (int i = 0; i < apps; ++i)
            senders.emplace_back(
                [&, i] { bench->send(tolvan::TolvanRequest::SetAppChain{appID(i), fullChain(eqAlone)}); });
        for (auto& sender : senders) sender.join();
        const bool all = eventually([&] {
            if (engaged() >= apps) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }, 60.0);
        if (all) seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        cpu = cpuSeconds(service) - before;
    }
    state.counters["seconds_until_all_play"] = seconds;
    state.counters["service_cpu_seconds"] = cpu;
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) > 0) state.counters["load_average"] = load[0];
    for (int i = 0; i < apps; ++i) bench->send(tolvan::TolvanRequest::DisengageApp{appID(i)});
    eventually([&] { return engaged() == 0; }, 30.0);
}
BENCHMARK(engageMany)->ArgName("apps")->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kSecond);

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
