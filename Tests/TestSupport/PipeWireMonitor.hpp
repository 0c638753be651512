#pragma once

// Listens to what a sink plays (its monitor) from inside the test, the way a
// person would hear it: the level of one frequency over the last stretch of
// audio (Goertzel) and the overall RMS. Stereo, or 5.1 (FL FR FC LFE RL RR)
// to hear each speaker of a surround sink. It is linked to the sink by the
// session manager, as any recorder is, or by hand (a filter node of its own
// whose ports it links to the sink's monitor ports itself), to hear the sink
// while no session manager links new streams.

#include "TestSupport/Eventually.hpp"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

class PipeWireMonitor {
public:
    static constexpr int rate = 48000;

    // The format a test stream offers: 32-bit float stereo at `rate`.
    static const spa_pod* stereoFormat(spa_pod_builder& builder) { return format(builder, 2); }
    // The format of a stream of 2 (stereo) or 6 (5.1) channels.
    static const spa_pod* format(spa_pod_builder& builder, std::uint32_t channels)
    {
        static constexpr std::uint32_t surround[] = {SPA_AUDIO_CHANNEL_FL, SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC,
            SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR};
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.channels = channels == 6 ? 6 : 2;
        info.rate = rate;
        for (std::uint32_t c = 0; c < info.channels; ++c) info.position[c] = surround[c];
        return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    }

    // Who links the monitor to its sink.
    enum class Linking { bySessionManager, byHand };

    explicit PipeWireMonitor(const std::string& sink, std::uint32_t channels = 2,
        Linking linking = Linking::bySessionManager)
        : sink_(sink), channels_(channels == 6 ? 6 : 2), heard_(channels_)
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("tolvan-test-monitor", nullptr);
        if (linking == Linking::byHand) {
            listenByHand();
            return;
        }
        pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
            PW_KEY_MEDIA_ROLE, "Music", PW_KEY_TARGET_OBJECT, sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true",
            PW_KEY_NODE_NAME, ("tolvan-test-monitor." + sink).c_str(), PW_KEY_APP_ID, "tolvan.test.monitor", PW_KEY_NODE_DONT_RECONNECT,
            "true", PW_KEY_NODE_LATENCY, "256/48000", nullptr);
        events_.version = PW_VERSION_STREAM_EVENTS;
        events_.process = [](void* data) { static_cast<PipeWireMonitor*>(data)->onProcess(); };
        pw_thread_loop_lock(loop_);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "monitor", props, &events_, this);
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[1] = {format(builder, channels_)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_start(loop_);
    }
    // The stream goes while its loop still runs, under the loop's lock. With
    // the loop stopped first, its destruction waited for the stream's data
    // thread, which kept calling the stream's process callback (a hang seen
    // on a loaded machine).
    ~PipeWireMonitor()
    {
        pw_thread_loop_lock(loop_);
        if (stream_ != nullptr) pw_stream_destroy(stream_);
        if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        // Its links go with its connection (they do not linger).
        if (filter_ != nullptr) pw_filter_destroy(filter_);
        if (relink_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), relink_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    PipeWireMonitor(const PipeWireMonitor&) = delete;
    PipeWireMonitor& operator=(const PipeWireMonitor&) = delete;

    // Waits for `seconds` of fresh audio, then answers the amplitude of
    // `frequency` (a multiple of 20 Hz) in the left channel (or another): the
    // median over blocks of 50 ms, each a whole number of its cycles, so a
    // cycle the loaded machine dropped spoils one block and not the answer.
    double level(double frequency, double seconds = 0.3, std::size_t channel = 0)
    {
        return levels({frequency}, seconds, channel).front();
    }

    // The amplitudes of several frequencies (see level) in the same stretch
    // of audio: each -1 when none came.
    std::vector<double> levels(const std::vector<double>& frequencies, double seconds = 0.3, std::size_t channel = 0)
    {
        const auto samples = fresh(std::max(seconds, 0.05), channel);
        std::vector<double> answers;
        for (const double frequency : frequencies)
            answers.push_back(samples.empty() ? -1 : median(blockAmplitudes(samples, frequency)));
        return answers;
    }

    // The amplitude (see level) of each channel's own frequency, the
    // first channel's first, all read from the same stretch of audio; each
    // -1 when none came.
    std::vector<double> channelLevels(const std::vector<double>& frequencies, double seconds = 0.3)
    {
        const auto samples = freshChannels(std::max(seconds, 0.05));
        std::vector<double> answers;
        for (std::size_t c = 0; c < frequencies.size(); ++c)
            answers.push_back(c >= samples.size() || samples[c].empty() ? -1
                                                                         : median(blockAmplitudes(samples[c], frequencies[c])));
        return answers;
    }

    // How far `frequency` (a multiple of 20 Hz) stands out of what is heard
    // around it in the left channel (or another), over `seconds` of fresh
    // audio: in each 50 ms block, its amplitude less the mean of the
    // amplitudes 20 Hz either side; the median
    // over blocks. A steady tone at another multiple of 20 Hz adds nothing to
    // any of the three, while a dropped cycle of it (a loaded machine drops
    // them often) adds about as much to each; only a tone at `frequency`
    // itself stands out.
    double standsOut(double frequency, double seconds, std::size_t channel = 0)
    {
        const auto samples = fresh(std::max(seconds, 0.05), channel);
        if (samples.empty()) return -1;
        const auto at = blockAmplitudes(samples, frequency);
        const auto below = blockAmplitudes(samples, frequency - 20);
        const auto above = blockAmplitudes(samples, frequency + 20);
        std::vector<double> excess(at.size());
        for (std::size_t i = 0; i < at.size(); ++i) excess[i] = at[i] - (below[i] + above[i]) / 2;
        return median(std::move(excess));
    }

    double rms(double seconds = 0.3)
    {
        const auto samples = fresh(seconds);
        if (samples.empty()) return -1;
        double sum = 0;
        for (const float x : samples) sum += static_cast<double>(x) * x;
        return std::sqrt(sum / static_cast<double>(samples.size()));
    }

    // The peak of everything heard since the last call (or since listening began).
    float peakSinceLastCall()
    {
        std::lock_guard guard(lock_);
        return std::exchange(peak_, 0.0f);
    }

    // The loudest sample of the graph cycles that began after `since`,
    // leaving out the first `skipped` of them (audio already on its way
    // then), until `frames` frames' time after `since`: judged by the
    // graph's own clock (a steady clock, as the graph's), so a test program
    // that reads late still hears each cycle at its time, and cycles a
    // loaded machine drops stretch no span past its end. Waits for a cycle
    // beyond that end; -1 when none came, or none within the span.
    float peakOfCyclesAfter(std::chrono::steady_clock::time_point since, std::size_t skipped, std::size_t frames)
    {
        const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
        const auto endNs = sinceNs + static_cast<std::int64_t>(static_cast<double>(frames) * 1e9 / rate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(double(frames) / rate + 10.0);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard guard(lock_);
                std::size_t passed = 0;
                float peak = -1;
                for (const Cycle& cycle : cycles_) {
                    if (cycle.startNs >= endNs) return peak;
                    if (cycle.startNs <= sinceNs || passed++ < skipped) continue;
                    peak = std::max(peak, cycle.peak);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // Whether a graph cycle that began after `until` (the graph's clock, see
    // peakOfCyclesAfter) is heard within `seconds` more than it is away:
    // everything played until then has reached the peaks and levels read
    // from here on, however late the machine woke this monitor. A check
    // that nothing is heard over a span waits for this, not for the span.
    bool heardUntil(std::chrono::steady_clock::time_point until, double seconds = 10.0)
    {
        const auto untilNs = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        const double away = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        return eventually([&] {
            std::lock_guard guard(lock_);
            return !cycles_.empty() && cycles_.back().startNs > untilNs;
        }, std::max(away, 0.0) + seconds);
    }

    // What a window's level is: the power of everything heard, or the
    // amplitude of the followed tone alone (see followTone). A drop-out of
    // a tone is a click whose energy reaches every frequency: where an
    // equaliser cuts the tone, a click a loaded machine makes passes at its
    // own strength and stands above the cut tone, which the tone's own
    // level leaves out.
    enum class Measure { everything, tone };

    // The frequency whose amplitude each window's tone level measures
    // (440 Hz until told); set before listening.
    void followTone(double frequency)
    {
        std::lock_guard guard(lock_);
        toneFrequency_ = frequency;
    }

    // The level of the loudest window of `windowSeconds` (whole graph
    // cycles, at least that long; 10 ms by default) heard on the left
    // channel in the `seconds` after `since` (the graph's clock, see
    // peakOfCyclesAfter), as the amplitude of a tone of that power (its RMS
    // times the square root of two), or of the followed tone (see Measure).
    // Waits for that much audio; -1 when it did not come.
    double loudestWindowAfter(std::chrono::steady_clock::time_point since, double seconds, double windowSeconds = 0.01,
        Measure measure = Measure::everything)
    {
        double loudest = -1;
        return windowsAfter(since, seconds, windowSeconds, measure, [&](double, double level) {
            loudest = std::max(loudest, level);
            return false;
        }) ? loudest : -1;
    }

    // How long after `since` began the first window (see loudestWindowAfter)
    // heard at `level` or above within `seconds`; nothing when none was.
    std::optional<double> firstWindowAtLeast(std::chrono::steady_clock::time_point since, double level, double seconds,
        double windowSeconds = 0.01, Measure measure = Measure::everything)
    {
        std::optional<double> at;
        windowsAfter(since, seconds, windowSeconds, measure, [&](double offset, double heard) {
            if (heard < level) return false;
            at = offset;
            return true;
        });
        return at;
    }

    // The amplitude of `frequency` (Goertzel) on the left channel in each
    // window of `windowSeconds` (10 ms by default) that begins with a graph
    // cycle in the `seconds` after `since` (the graph's clock, see
    // peakOfCyclesAfter), each with when it began (seconds after `since`).
    // One application's tone among others is heard apart from them this way
    // when their frequencies differ by a few times the window's bandwidth.
    // `wholeOnly` leaves out each window this monitor did not hear whole: one
    // across a graph cycle that does not follow on from the cycle before (a
    // cycle that never reached it, its own thread woken late on a loaded
    // machine), where the tone's phase jumps and the window sounds lower
    // than what was played. Waits for that much audio; empty when it did
    // not come.
    std::vector<std::pair<double, double>> toneWindowsAfter(std::chrono::steady_clock::time_point since, double seconds,
        double frequency, double windowSeconds = 0.01, bool wholeOnly = false)
    {
        const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
        const auto endNs = sinceNs + static_cast<std::int64_t>(seconds * 1e9);
        const auto windowFrames = static_cast<std::size_t>(windowSeconds * rate);
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
        std::vector<std::pair<double, double>> windows;
        if (!eventually([&] {
                std::lock_guard guard(lock_);
                return !cycles_.empty() && cycles_.back().startNs >= endNs;
            }, seconds + 10.0))
            return windows;
        std::lock_guard guard(lock_);
        for (auto first = cycles_.begin(); first != cycles_.end() && first->startNs < endNs; ++first) {
            if (first->startNs < sinceNs) continue;
            double s1 = 0, s2 = 0;
            std::size_t taken = 0;
            bool whole = true;
            for (auto c = first; c != cycles_.end() && taken < windowFrames; ++c) {
                if (c != first) whole = whole && followsOn(*std::prev(c), *c);
                for (std::size_t f = 0; f < c->left.size() && taken < windowFrames; ++f, ++taken) {
                    const double s0 = c->left[f] + coefficient * s1 - s2;
                    s2 = s1;
                    s1 = s0;
                }
            }
            if (taken < windowFrames) break;
            if (wholeOnly && !whole) continue;
            const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            windows.emplace_back(static_cast<double>(first->startNs - sinceNs) / 1e9,
                2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(windowFrames));
        }
        return windows;
    }

    // How long, from the first window (see loudestWindowAfter) heard at
    // `level` or above within `seconds` after `since` to the end of the last
    // one: 0 when none was; -1 when that much audio did not come.
    double secondsAtLeast(std::chrono::steady_clock::time_point since, double level, double seconds,
        double windowSeconds = 0.01, Measure measure = Measure::everything)
    {
        std::optional<double> first, last;
        const bool came = windowsAfter(since, seconds, windowSeconds, measure, [&](double offset, double heard) {
            if (heard < level) return false;
            if (!first) first = offset;
            last = offset;
            return false;
        });
        if (!came) return -1;
        return first ? *last - *first + windowSeconds : 0;
    }

private:
    // One graph cycle as heard: when it began (the graph's monotonic
    // clock), its length, its loudest sample, the sum of the squares of its
    // left channel, that channel's samples and its correlation with the
    // followed tone (in phase with every other cycle's, so the sum over a
    // window is the tone's part of that window).
    struct Cycle {
        std::int64_t startNs;
        std::size_t frames;
        float peak;
        double leftEnergy;
        std::vector<float> left;
        std::complex<double> tone;
    };

    // Calls `window(offset from since in seconds, level)` for each window
    // of whole cycles of at least `windowSeconds`, one starting at each
    // cycle, over the `seconds` of audio after `since`, until it answers
    // true; whether that much audio came (or `window` stopped early).
    template <class Window>
    bool windowsAfter(std::chrono::steady_clock::time_point since, double seconds, double windowSeconds, Measure measure,
        Window&& window)
    {
        const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
        const auto endNs = sinceNs + static_cast<std::int64_t>(seconds * 1e9);
        const auto windowFrames = static_cast<std::size_t>(windowSeconds * rate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds + 10.0);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<Cycle> cycles;
            {
                std::lock_guard guard(lock_);
                if (cycles_.empty() || cycles_.back().startNs < endNs) {
                    cycles.clear();
                } else {
                    for (const Cycle& cycle : cycles_)
                        if (cycle.startNs >= sinceNs) cycles.push_back(cycle);
                }
            }
            if (cycles.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            for (std::size_t first = 0; first < cycles.size() && cycles[first].startNs < endNs; ++first) {
                std::size_t frames = 0;
                double energy = 0;
                std::complex<double> tone;
                for (std::size_t c = first; c < cycles.size() && frames < windowFrames; ++c) {
                    frames += cycles[c].frames;
                    energy += cycles[c].leftEnergy;
                    tone += cycles[c].tone;
                }
                if (frames < windowFrames) break;
                const double level = measure == Measure::tone ? 2 * std::abs(tone) / static_cast<double>(frames)
                                                              : std::sqrt(2 * energy / static_cast<double>(frames));
                if (window(static_cast<double>(cycles[first].startNs - sinceNs) / 1e9, level)) return true;
            }
            return true;
        }
        return false;
    }
    static constexpr std::size_t keptCycles = 4096;

    // Whether `next` began where `cycle` ended, give or take half of it.
    static bool followsOn(const Cycle& cycle, const Cycle& next)
    {
        const double length = static_cast<double>(cycle.frames) * 1e9 / rate;
        return std::fabs(static_cast<double>(next.startNs - cycle.startNs) - length) < length / 2;
    }

    // The amplitude of `frequency` in each whole 50 ms block (Goertzel).
    static std::vector<double> blockAmplitudes(const std::vector<float>& samples, double frequency)
    {
        constexpr std::size_t block = rate / 20;
        const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
        std::vector<double> amplitudes;
        for (std::size_t start = 0; start + block <= samples.size(); start += block) {
            double s1 = 0, s2 = 0;
            for (std::size_t i = start; i < start + block; ++i) {
                const double s0 = samples[i] + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
            amplitudes.push_back(2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(block));
        }
        return amplitudes;
    }
    static double median(std::vector<double> values)
    {
        std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    std::vector<float> fresh(double seconds, std::size_t channel = 0)
    {
        auto samples = freshChannels(seconds, channel + 1);
        return channel < samples.size() ? std::move(samples[channel]) : std::vector<float>{};
    }

    // `seconds` of audio the graph plays from now on, of each of the first
    // `count` channels (all of them by default); empty when it did not come.
    std::vector<std::vector<float>> freshChannels(double seconds, std::size_t count = 0)
    {
        count = count == 0 ? channels_ : std::min(count, channels_);
        const auto wanted = static_cast<std::size_t>(seconds * rate);
        {
            std::lock_guard guard(lock_);
            for (auto& samples : heard_) samples.clear();
            // Only what the graph plays from now on: the monitor takes what
            // it hears on a thread of its own, which a loaded machine wakes
            // late, and what it takes first may have been played before.
            freshFromNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
        }
        std::vector<std::vector<float>> taken;
        eventually([&] {
            std::lock_guard guard(lock_);
            if (heard_.empty() || heard_.front().size() < wanted) return false;
            for (std::size_t c = 0; c < count; ++c)
                taken.emplace_back(heard_[c].begin(), heard_[c].begin() + static_cast<long>(wanted));
            return true;
        }, seconds + 3.0);
        return taken;
    }

    void onProcess()
    {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
        if (buffer == nullptr) return;
        const spa_data& d = buffer->buffer->datas[0];
        if (d.data != nullptr && d.chunk != nullptr) {
            const auto* samples = static_cast<const float*>(SPA_PTROFF(d.data, d.chunk->offset, void));
            pw_time time{};
            pw_stream_get_time_n(stream_, &time, sizeof time);
            hear(time.now, d.chunk->size / (channels_ * sizeof(float)),
                [&](std::size_t f, std::size_t c) { return samples[channels_ * f + c]; });
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    // Keeps one cycle's `frames` frames, `sample(frame, channel)` each.
    template <class Sample>
    void hear(std::int64_t startNs, std::size_t frames, Sample&& sample)
    {
        std::lock_guard guard(lock_);
        float cyclePeak = 0;
        double leftEnergy = 0;
        std::vector<float> left(frames);
        // The tone's phase runs on with the samples heard, from cycle to cycle.
        const double step = 2 * std::numbers::pi * toneFrequency_ / rate;
        std::complex<double> phasor = std::polar(1.0, -std::fmod(step * static_cast<double>(framesHeard_), 2 * std::numbers::pi));
        const std::complex<double> turn = std::polar(1.0, -step);
        std::complex<double> tone;
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t c = 0; c < channels_; ++c) {
                if (startNs >= freshFromNs_) heard_[c].push_back(sample(f, c));
                cyclePeak = std::max(cyclePeak, std::fabs(sample(f, c)));
            }
            left[f] = sample(f, 0);
            leftEnergy += static_cast<double>(left[f]) * left[f];
            tone += static_cast<double>(left[f]) * phasor;
            phasor *= turn;
        }
        framesHeard_ += frames;
        peak_ = std::max(peak_, cyclePeak);
        cycles_.push_back({startNs, frames, cyclePeak, leftEnergy, std::move(left), tone});
        if (cycles_.size() > keptCycles) cycles_.pop_front();
    }

    // ---- linked by hand: a filter node with an input port per channel,
    // which the monitor links to the sink's monitor port of that channel
    // as soon as both are in the graph, and again whenever its link went.

    static constexpr const char* stereoPositions[] = {"FL", "FR"};
    static constexpr const char* surroundPositions[] = {"FL", "FR", "FC", "LFE", "RL", "RR"};
    const char* position(std::size_t channel) const
    {
        return channels_ == 6 ? surroundPositions[channel] : stereoPositions[channel];
    }

    void listenByHand()
    {
        static const pw_filter_events filterEvents = [] {
            pw_filter_events events{};
            events.version = PW_VERSION_FILTER_EVENTS;
            events.process = [](void* data, spa_io_position* position) {
                static_cast<PipeWireMonitor*>(data)->onFilterProcess(position);
            };
            events.state_changed = [](void* data, pw_filter_state, pw_filter_state, const char*) {
                static_cast<PipeWireMonitor*>(data)->linkByHand();
            };
            return events;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                                const spa_dict* props) { static_cast<PipeWireMonitor*>(data)->onGlobal(id, type, props); };
            events.global_remove = [](void* data, std::uint32_t id) {
                static_cast<PipeWireMonitor*>(data)->onGlobalRemove(id);
            };
            return events;
        }();
        pw_thread_loop_lock(loop_);
        filter_ = pw_filter_new_simple(pw_thread_loop_get_loop(loop_), "monitor",
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "DSP",
                PW_KEY_NODE_NAME, ("tolvan-test-monitor." + sink_).c_str(), PW_KEY_APP_ID, "tolvan.test.monitor",
                PW_KEY_NODE_ALWAYS_PROCESS, "true", PW_KEY_NODE_LATENCY, "256/48000", nullptr),
            &filterEvents, this);
        for (std::size_t c = 0; c < channels_; ++c)
            ports_.push_back(pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                    (std::string("input_") + position(c)).c_str(), PW_KEY_AUDIO_CHANNEL, position(c), nullptr),
                nullptr, 0));
        relink_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_),
            [](void* data, std::uint64_t) { static_cast<PipeWireMonitor*>(data)->relinkStalled(); }, this);
        pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
        registry_ = pw_core_get_registry(pw_filter_get_core(filter_), PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_start(loop_);
    }

    void onFilterProcess(spa_io_position* position)
    {
        const auto frames = static_cast<std::uint32_t>(position->clock.duration);
        std::array<const float*, 6> buffers{};
        for (std::size_t c = 0; c < channels_; ++c)
            buffers[c] = static_cast<const float*>(pw_filter_get_dsp_buffer(ports_[c], frames));
        hear(static_cast<std::int64_t>(position->clock.nsec), frames,
            [&](std::size_t f, std::size_t c) { return buffers[c] != nullptr ? buffers[c][f] : 0.0f; });
    }

    // What the registry says of a port: its node, whether it is a monitor
    // output, and its channel.
    struct PortInfo {
        std::uint32_t node;
        bool monitorOutput;
        std::string channel;
    };

    void onGlobal(std::uint32_t id, const char* type, const spa_dict* props)
    {
        const auto value = [&](const char* key) {
            const char* v = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
            return std::string(v != nullptr ? v : "");
        };
        if (std::string(type) == PW_TYPE_INTERFACE_Node && value(PW_KEY_NODE_NAME) == sink_) sinkNode_ = id;
        else if (std::string(type) == PW_TYPE_INTERFACE_Port)
            graphPorts_[id] = {static_cast<std::uint32_t>(std::atoi(value(PW_KEY_NODE_ID).c_str())),
                value(PW_KEY_PORT_DIRECTION) == "out" && value(PW_KEY_PORT_MONITOR) == "true", value(PW_KEY_AUDIO_CHANNEL)};
        else if (std::string(type) == PW_TYPE_INTERFACE_Link) {
            const auto output = static_cast<std::uint32_t>(std::atoi(value(PW_KEY_LINK_OUTPUT_PORT).c_str()));
            const auto input = static_cast<std::uint32_t>(std::atoi(value(PW_KEY_LINK_INPUT_PORT).c_str()));
            for (auto& [channel, link] : links_)
                if (link.output == output && link.input == input) link.global = id;
        }
        linkByHand();
    }

    void onGlobalRemove(std::uint32_t id)
    {
        if (id == sinkNode_) sinkNode_ = SPA_ID_INVALID;
        graphPorts_.erase(id);
        // A link that went (with a port of its own, or destroyed by someone).
        dropLinks([&](const OwnLink& link) { return link.global == id || link.output == id || link.input == id; });
    }

    // Drops the links `gone` picks; each is made again once both its ports are there.
    template <class Picks>
    void dropLinks(Picks&& gone)
    {
        for (auto it = links_.begin(); it != links_.end();) {
            if (!gone(it->second)) {
                ++it;
                continue;
            }
            spa_hook_remove(&it->second.hook);
            pw_proxy_destroy(it->second.proxy);
            it = links_.erase(it);
        }
        linkByHand();
    }

    void linkByHand()
    {
        const std::uint32_t own = filter_ != nullptr ? pw_filter_get_node_id(filter_) : SPA_ID_INVALID;
        if (own == SPA_ID_INVALID || sinkNode_ == SPA_ID_INVALID) return;
        for (std::size_t c = 0; c < channels_; ++c) {
            if (links_.count(c) != 0) continue;
            std::uint32_t output = SPA_ID_INVALID, input = SPA_ID_INVALID;
            for (const auto& [id, port] : graphPorts_) {
                if (port.channel != position(c)) continue;
                if (port.node == sinkNode_ && port.monitorOutput) output = id;
                if (port.node == own && !port.monitorOutput) input = id;
            }
            if (output == SPA_ID_INVALID || input == SPA_ID_INVALID) continue;
            pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", sinkNode_);
            pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", own);
            pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input);
            auto* proxy = static_cast<pw_proxy*>(pw_core_create_object(pw_filter_get_core(filter_), "link-factory",
                PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
            pw_properties_free(props);
            if (proxy == nullptr) continue;
            OwnLink& link = links_[c] = {proxy, output, input, SPA_ID_INVALID, {}, this, false, false};
            static const pw_link_events linkEvents = [] {
                pw_link_events events{};
                events.version = PW_VERSION_LINK_EVENTS;
                events.info = [](void* data, const pw_link_info* info) {
                    auto& own = *static_cast<OwnLink*>(data);
                    if ((info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
                    own.stalled = false;
                    if (info->state == PW_LINK_STATE_ACTIVE) own.carried = true;
                    if (!own.carried || info->state != PW_LINK_STATE_PAUSED) return;
                    own.stalled = true;
                    // Made anew if it is still paused a second later (see relinkStalled).
                    timespec later{1, 0};
                    pw_loop_update_timer(pw_thread_loop_get_loop(own.monitor->loop_), own.monitor->relink_, &later,
                        nullptr, false);
                };
                return events;
            }();
            pw_proxy_add_object_listener(proxy, &link.hook, &linkEvents, &link);
        }
    }

    // PipeWire 0.3 can leave a link paused for good, carrying nothing, when
    // the sink's ports are configured again under it (a session manager
    // that starts does that to every device): a link that carried and has
    // stood paused for a second is made anew. A link passes through paused
    // on its way back to active too, and destroying it then crashed the
    // daemon (0.3.65).
    void relinkStalled()
    {
        dropLinks([](const OwnLink& link) { return link.stalled; });
    }

    const std::string sink_;

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};
    // Linked by hand (the loop's thread alone touches these but ports_).
    pw_filter* filter_ = nullptr;
    std::vector<void*> ports_; // port data, by channel
    pw_registry* registry_ = nullptr;
    spa_hook registryHook_{};
    std::uint32_t sinkNode_ = SPA_ID_INVALID;
    std::map<std::uint32_t, PortInfo> graphPorts_;
    struct OwnLink {
        pw_proxy* proxy;
        std::uint32_t output, input;
        std::uint32_t global; // its id in the graph, once listed
        spa_hook hook;
        PipeWireMonitor* monitor;
        bool carried, stalled;
    };
    spa_source* relink_ = nullptr;
    std::map<std::size_t, OwnLink> links_; // by channel
    const std::size_t channels_;
    std::mutex lock_;
    std::vector<std::vector<float>> heard_; // by channel
    std::int64_t freshFromNs_ = 0; // the graph's clock (see fresh)
    float peak_ = 0;
    std::deque<Cycle> cycles_; // the latest, oldest first
    double toneFrequency_ = 440; // see followTone
    std::uint64_t framesHeard_ = 0;

};
