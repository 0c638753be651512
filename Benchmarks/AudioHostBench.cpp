// The audio host under load, at 48 kHz with 512-frame buffers.
//
// BM_AudioHostBusyWorld: one world with 16 processes playing to 4 devices and
// 8 tap IOProcs, each in its own client process as tap workers are. Reports
// the host's share of one CPU core and the share of IOProc cycles that missed
// their deadline (the host then plays silence for them).
//
// BM_ControlledApplications/N: N applications, each playing its own tone to
// the speakers and each controlled through a real tap worker (the service
// program in worker mode, started by the service's own tap provider). Counts
// the IOProc cycles that missed their deadline and scans a recording of the
// speakers for drop-outs: 10 ms blocks in which an application's tone falls
// below half its usual level. Beside them, how late this machine wakes a
// real-time thread meanwhile (machine_wakeup_p99_ms, _max_ms) and the share
// of such wake-ups later than an IOProc's whole time to answer a cycle
// (machine_wakeup_late_share): misses on a machine that wakes such a thread
// many milliseconds late are the machine's, not the audio path's.
//
//   build/default/Benchmarks/AudioHostBench
//   AUDIO_HOST_BENCH_SECONDS=60 to measure longer (default 10 s).

#include "AudioHostProgram.hpp"
#include "TolvanService/IsolatedTolvanTapProvider.hpp"

#include "Simulated/AudioHost/PropertyHardware.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"
#include "Platform/Dispatch/RealTimeThread.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace platform::audio;
using nlohmann::json;

constexpr int processCount = 16;
constexpr int tapCount = 8;
const char* deviceUIDs[] = {"BuiltInSpeakerDevice", "usb-dac", "BuiltInHeadphoneOutputDevice", "00-1A-7D-DA-71-13:output"};

double benchSeconds()
{
    const char* text = std::getenv("AUDIO_HOST_BENCH_SECONDS");
    return text != nullptr ? std::atof(text) : 10.0;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A tap worker: a muted-when-tapped tap of one application, read through a
// private aggregate on the application's device, passed through unchanged.
[[noreturn]] void runTapWorker(const std::string& socket, int index, int go, int done)
{
    char byte;
    if (::read(go, &byte, 1) != 1) ::_exit(1);
    auto host = RemoteHardware::connect(socket);
    setCurrentPropertyHardware(host);
    const std::string bundleID = "com.example.app" + std::to_string(index);
    std::vector<AudioObjectID> all, members;
    AudioObjectGetPropertyData(kAudioObjectSystemObject, {kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal, 0}, all);
    for (auto p : all) {
        std::string b;
        if (AudioObjectGetPropertyData(p, {kAudioProcessPropertyBundleID, kAudioObjectPropertyScopeGlobal, 0}, b) == 0 && b == bundleID)
            members.push_back(p);
    }
    auto description = CATapDescription::stereoMixdownOfProcesses(members);
    description.setPrivate(true);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    AudioObjectID tap = 0, aggregate = 0;
    const std::string target = deviceUIDs[index % 4];
    AudioHardwareCreateProcessTap(description, tap);
    AudioHardwareCreateAggregateDevice({{"uid", "bench.agg." + std::to_string(index)}, {"private", true}, {"master", target},
                                           {"subdevices", json::array({{{"uid", target}, {"drift", true}}})},
                                           {"taps", json::array({{{"uid", description.uuid()}, {"drift", true}}})}},
        aggregate);
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("tolvan.taps.capture");
    AudioDeviceIOProcID proc;
    AudioDeviceCreateIOProcIDWithBlock(proc, aggregate, queue,
        [](const AudioTimeStamp&, const AudioBufferList& input, AudioBufferList& output) {
            const AudioBuffer& in = input[input.mNumberBuffers - 1];
            AudioBuffer& out = output[0];
            if (in.mData == nullptr || out.mData == nullptr) return;
            const std::uint32_t frames = std::min(in.mDataByteSize / 4 / 2, out.mDataByteSize / 4 / out.mNumberChannels);
            const auto* src = static_cast<const float*>(in.mData);
            auto* dst = static_cast<float*>(out.mData);
            for (std::uint32_t f = 0; f < frames; ++f) {
                dst[f * out.mNumberChannels] = src[2 * f];
                dst[f * out.mNumberChannels + 1] = src[2 * f + 1];
            }
        });
    const bool started = tap != 0 && aggregate != 0 && proc && AudioDeviceStart(aggregate, proc) == 0;
    const char status = started ? 'r' : 'f';
    if (::write(done, &status, 1) != 1) ::_exit(1);
    while (::read(go, &byte, 1) > 0) {
    }
    ::_exit(0);
}

void BM_AudioHostBusyWorld(benchmark::State& state)
{
    const double seconds = benchSeconds();
    std::string pattern = "/tmp/tolvan-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const std::string socket = (folder / "h.sock").string();

    // Workers are forked before this process starts any thread.
    int goPipe[2], donePipe[2];
    if (::pipe2(goPipe, O_CLOEXEC) != 0 || ::pipe2(donePipe, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    std::vector<pid_t> workers;
    for (int i = 0; i < tapCount; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(goPipe[1]);
            ::close(donePipe[0]);
            runTapWorker(socket, i, goPipe[0], donePipe[1]);
        }
        workers.push_back(pid);
    }
    ::close(goPipe[0]);
    ::close(donePipe[1]);

    const pid_t server = spawnBenchAudioHost(socket);

    std::shared_ptr<RemoteHardware> host;
    for (int attempt = 0; attempt < 200 && !host; ++attempt) {
        try {
            host = RemoteHardware::connect(socket);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!host) {
        state.SkipWithError("the audio host did not start");
        return;
    }
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", deviceUIDs[1]}, {"transport", "usb"}}}});
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", deviceUIDs[2]}, {"transport", "builtin"}}}});
    host->command({{"op", "world.addDevice"}, {"device", {{"uid", deviceUIDs[3]}, {"transport", "bluetooth"}}}});
    for (int p = 0; p < processCount; ++p) {
        const int app = p % tapCount;
        host->command({{"op", "world.addProcess"},
            {"process", {{"bundleID", "com.example.app" + std::to_string(app)}, {"devices", {deviceUIDs[app % 4]}},
                            {"signal", {{"kind", "sine"}, {"frequency", 200 + 50 * p}, {"level", 0.05}}}}}});
    }
    const char go[tapCount] = {};
    if (::write(goPipe[1], go, tapCount) != tapCount) state.SkipWithError("start workers");
    int ready = 0;
    for (int i = 0; i < tapCount; ++i) {
        char status = 0;
        if (::read(donePipe[0], &status, 1) == 1 && status == 'r') ++ready;
    }
    if (ready != tapCount) state.SkipWithError("a tap worker could not start");

    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    for (auto _ : state) {
        const auto before = host->command({{"op", "world.statistics"}});
        const double cpuBefore = cpuSeconds(server);
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpu = cpuSeconds(server) - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const auto after = host->command({{"op", "world.statistics"}});
        const double ioCycles = after["ioCycles"].get<double>() - before["ioCycles"].get<double>();
        const double missed = after["missedDeadlines"].get<double>() - before["missedDeadlines"].get<double>();
        state.counters["server_cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["missed_deadline_share"] = ioCycles > 0 ? missed / ioCycles : 0;
        state.counters["missed_deadlines"] = missed;
        state.counters["io_cycles"] = ioCycles;
        state.counters["cycles"] = after["cycles"].get<double>() - before["cycles"].get<double>();
        state.SetIterationTime(wall);
    }

    host.reset();
    ::close(goPipe[1]);
    for (pid_t w : workers) ::waitpid(w, nullptr, 0);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// Registered first: it forks its clients before this process has threads.
BENCHMARK(BM_AudioHostBusyWorld)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- controlled applications ----------------------------------------------

// The audio host program on a socket in a fresh folder, and this process
// connected to it as the service would be.
class HostProgram {
public:
    HostProgram()
    {
        std::string pattern = "/tmp/tolvan-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern.data());
        socket_ = (folder_ / "h.sock").string();
        pid_ = spawnBenchAudioHost(socket_);
        for (int attempt = 0; attempt < 200 && !host_; ++attempt) {
            try {
                host_ = RemoteHardware::connect(socket_);
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (host_) previous_ = setCurrentPropertyHardware(host_);
        ::setenv(audioHostSocketVariable, socket_.c_str(), 1);
    }
    ~HostProgram()
    {
        if (host_) setCurrentPropertyHardware(previous_);
        host_.reset();
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        ::unsetenv(audioHostSocketVariable);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    RemoteHardware* host() const { return host_.get(); }
    const std::shared_ptr<RemoteHardware>& sharedHost() const { return host_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string socket_;
    pid_t pid_ = -1;
    std::shared_ptr<RemoteHardware> host_;
    std::shared_ptr<PropertyHardware> previous_;
};

// An IOProc's time to answer a cycle on the host these benchmarks start: the
// cycle's own period and 0.8 of the next (512 frames at 48 kHz).
constexpr double answerTimeMs = 1.8 * 512 / 48.0;

// The recording's 10 ms blocks, one amplitude per block per tone.
constexpr std::size_t scanBlockFrames = 480;

// Amplitude of `frequency` in `n` samples of one channel (Goertzel); exact
// for tones on whole cycles per block.
double toneAmplitude(const float* samples, std::size_t stride, std::size_t n, double frequency, double rate)
{
    const double w = 2.0 * M_PI * frequency / rate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = samples[i * stride] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

struct DropoutScan {
    double seconds = 0;       // length of the recording scanned
    std::size_t blocks = 0;   // blocks scanned, over all tones
    std::size_t dropouts = 0; // blocks below half the tone's usual level
    double longestGapMs = 0;
};

// Reads the recording and scans every tone's blocks against half its median
// block level.
DropoutScan scanRecording(const std::filesystem::path& path, const std::vector<double>& frequencies)
{
    DropoutScan scan;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels < 1) return scan;
    std::vector<float> audio(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_readf_float(file, audio.data(), info.frames);
    sf_close(file);
    scan.seconds = double(info.frames) / info.samplerate;
    const auto channels = static_cast<std::size_t>(info.channels);
    const std::size_t blockCount = static_cast<std::size_t>(info.frames) / scanBlockFrames;
    for (double frequency : frequencies) {
        std::vector<double> levels(blockCount);
        for (std::size_t b = 0; b < blockCount; ++b)
            levels[b] = toneAmplitude(audio.data() + b * scanBlockFrames * channels, channels, scanBlockFrames, frequency,
                info.samplerate);
        auto sorted = levels;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(blockCount / 2), sorted.end());
        const double half = 0.5 * (blockCount > 0 ? sorted[blockCount / 2] : 0.0);
        std::size_t run = 0;
        for (double level : levels) {
            run = level < half ? run + 1 : 0;
            if (run > 0) ++scan.dropouts;
            scan.longestGapMs = std::max(scan.longestGapMs, 1000.0 * double(run * scanBlockFrames) / info.samplerate);
        }
        scan.blocks += blockCount;
    }
    return scan;
}

// How promptly this machine wakes a real-time thread while the measurement
// runs: a thread of the audio threads' class sleeps 1 ms at a time and notes
// how late each wake-up comes. Late wake-ups here are the machine's own (a
// virtual machine whose processors are held up, for one); they cut into every
// cycle's deadline whatever the audio path does.
class WakeUpProbe {
public:
    WakeUpProbe()
        : thread_([this] {
              platform::dispatch::makeCurrentThreadRealTime(platform::dispatch::RealTimePriority::cycleClock);
              using clock = std::chrono::steady_clock;
              auto next = clock::now();
              while (!stop_.load()) {
                  next += std::chrono::milliseconds(1);
                  std::this_thread::sleep_until(next);
                  lateness_.push_back(std::chrono::duration<double, std::milli>(clock::now() - next).count());
              }
          })
    {
    }
    ~WakeUpProbe() { finish(); }

    // Stops the probe; then the lateness at quantile q (0..1) in ms.
    void finish()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::sort(lateness_.begin(), lateness_.end());
    }
    double quantile(double q) const
    {
        if (lateness_.empty()) return 0;
        return lateness_[std::min(lateness_.size() - 1, static_cast<std::size_t>(q * double(lateness_.size())))];
    }
    // The share of wake-ups later than `ms`.
    double shareLaterThan(double ms) const
    {
        if (lateness_.empty()) return 0;
        const auto later = lateness_.end() - std::upper_bound(lateness_.begin(), lateness_.end(), ms);
        return double(later) / double(lateness_.size());
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<double> lateness_;
    std::thread thread_;
};

void BM_ControlledApplications(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const double seconds = benchSeconds();
    HostProgram program;
    if (program.host() == nullptr) {
        state.SkipWithError("the audio host did not start");
        return;
    }
    auto& host = *program.host();
    // Tones on whole cycles per 10 ms block, 200 Hz apart, so the scan of one
    // does not see the others.
    std::vector<double> frequencies;
    for (int i = 0; i < count; ++i) {
        frequencies.push_back(300.0 + 200.0 * i);
        host.command({{"op", "world.addProcess"},
            {"process", {{"bundleID", "com.example.app" + std::to_string(i)}, {"devices", {deviceUIDs[0]}},
                            {"signal", {{"kind", "sine"}, {"frequency", frequencies.back()}, {"level", 0.02}}}}}});
    }

    tolvan::IsolatedTolvanTapProvider::Timing timing;
    timing.workerExecutable = TOLVAN_TAP_WORKER_EXECUTABLE;
    auto provider = tolvan::IsolatedTolvanTapProvider::make(
        tolvan::AudioQueries(program.sharedHost(), program.sharedHost()), timing);
    provider->workerStateFor = [](const std::string& id) -> std::optional<tolvan::TapWorkerState> {
        tolvan::TapWorkerState worker;
        worker.app.id = id;
        worker.app.displayName = id;
        worker.app.volume = 1.0;
        worker.currentDefaultOutputUID = deviceUIDs[0];
        return worker;
    };
    provider->routeFor = [](const std::string&) { return std::string(); };
    std::vector<tolvan::TapHandle> handles;
    for (int i = 0; i < count; ++i) {
        auto handle = provider->createTap("com.example.app" + std::to_string(i));
        if (!handle) {
            state.SkipWithError("a tap worker did not start");
            provider->destroyTaps(handles);
            return;
        }
        handles.push_back(std::move(handle));
    }

    std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
    const auto recording = program.folder() / "speakers.wav";
    for (auto _ : state) {
        const auto before = host.command({{"op", "world.statistics"}});
        host.command({{"op", "world.record"}, {"uid", deviceUIDs[0]}, {"path", recording.string()}, {"seconds", seconds}});
        WakeUpProbe machine;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const auto after = host.command({{"op", "world.statistics"}});
        machine.finish();
        // The file is complete once the host has closed it (later than this
        // process's clock says when the host's cycles fell behind).
        for (int attempt = 0; attempt < 400; ++attempt) {
            SF_INFO info{};
            SNDFILE* file = sf_open(recording.c_str(), SFM_READ, &info);
            const bool complete = file != nullptr && info.frames >= static_cast<sf_count_t>(seconds * 48000);
            if (file != nullptr) sf_close(file);
            if (complete) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const double ioCycles = after["ioCycles"].get<double>() - before["ioCycles"].get<double>();
        const double missed = after["missedDeadlines"].get<double>() - before["missedDeadlines"].get<double>();
        const auto scan = scanRecording(recording, frequencies);
        if (scan.seconds < 0.99 * seconds) state.SkipWithError("the host did not finish its recording of the speakers");
        state.counters["scanned_seconds"] = scan.seconds;
        state.counters["machine_wakeup_p99_ms"] = machine.quantile(0.99);
        state.counters["machine_wakeup_max_ms"] = machine.quantile(1.0);
        state.counters["machine_wakeup_late_share"] = machine.shareLaterThan(answerTimeMs);
        state.counters["missed_deadlines"] = missed;
        state.counters["missed_deadline_share"] = ioCycles > 0 ? missed / ioCycles : 0;
        state.counters["io_cycles"] = ioCycles;
        state.counters["dropout_blocks"] = double(scan.dropouts);
        state.counters["dropout_share"] = scan.blocks > 0 ? double(scan.dropouts) / double(scan.blocks) : 0;
        state.counters["longest_gap_ms"] = scan.longestGapMs;
        state.SetIterationTime(seconds);
    }
    provider->destroyTaps(handles);
}

BENCHMARK(BM_ControlledApplications)->Arg(3)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
