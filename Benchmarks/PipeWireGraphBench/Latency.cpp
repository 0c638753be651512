// PipeWireGraphBench's delays, each timed against the graph's own
// (GraphBench.hpp says how to run the program):
//
// - addedLatency: an impulse from a controlled application and one from an
//   uncontrolled one, both timed on the graph's own clock from the cycle
//   that plays them to the cycle in which the sink's monitor carries them.
//   "added_frames" is the controlled path's extra delay (median of the
//   clicks); the goal is at most one quantum ("added_quanta" <= 1).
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
//
// The two clicking applications are tone clients of the PipeWire tests (each
// a process of its own, as the graph names an application by the process
// that connected), clicking when this program arms them through a shared
// file, so the service controls one and leaves the other while both are
// timed on one clock.

#include "GraphBench.hpp"

#include "TolvanCore/TolvanRequest.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/PipeWireMonitor.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace graphbench {
namespace {

// The default output: where the service plays what it controls.
constexpr const char* latencySink = "speakers";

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

} // namespace
} // namespace graphbench
