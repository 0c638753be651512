#pragma once

// Listens to what a sink plays (its monitor) from inside the test, the way a
// person would hear it: the level of one frequency over the last stretch of
// audio (Goertzel) and the overall RMS. Stereo, or 5.1 (FL FR FC LFE RL RR)
// to hear each speaker of a surround sink.

#include "TestSupport/Eventually.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <numbers>
#include <utility>
#include <string>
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

    explicit PipeWireMonitor(const std::string& sink, std::uint32_t channels = 2)
        : channels_(channels == 6 ? 6 : 2), heard_(channels_)
    {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("tolvan-test-monitor", nullptr);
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
        pw_stream_destroy(stream_);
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
    // then), over `frames` frames of the cycles that follow: judged by the
    // graph's own clock (a steady clock, as the graph's), so a test program
    // that reads late still hears each cycle at its time. Waits for that
    // much audio; -1 when it did not come.
    float peakOfCyclesAfter(std::chrono::steady_clock::time_point since, std::size_t skipped, std::size_t frames)
    {
        const auto sinceNs = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(double(frames) / rate + 10.0);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard guard(lock_);
                std::size_t passed = 0, counted = 0;
                float peak = 0;
                for (const Cycle& cycle : cycles_) {
                    if (cycle.startNs <= sinceNs || passed++ < skipped) continue;
                    peak = std::max(peak, cycle.peak);
                    counted += cycle.frames;
                    if (counted >= frames) return peak;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    // One graph cycle as heard: when it began (the graph's monotonic
    // clock), its length and its loudest sample.
    struct Cycle {
        std::int64_t startNs;
        std::size_t frames;
        float peak;
    };
    static constexpr std::size_t keptCycles = 4096;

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
        const auto wanted = static_cast<std::size_t>(seconds * rate);
        {
            std::lock_guard guard(lock_);
            for (auto& samples : heard_) samples.clear();
        }
        std::vector<float> taken;
        eventually([&] {
            std::lock_guard guard(lock_);
            const auto& samples = heard_.at(channel);
            if (samples.size() < wanted) return false;
            taken.assign(samples.begin(), samples.begin() + static_cast<long>(wanted));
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
            const std::size_t frames = d.chunk->size / (channels_ * sizeof(float));
            pw_time time{};
            pw_stream_get_time_n(stream_, &time, sizeof time);
            std::lock_guard guard(lock_);
            float cyclePeak = 0;
            for (std::size_t f = 0; f < frames; ++f)
                for (std::size_t c = 0; c < channels_; ++c) {
                    heard_[c].push_back(samples[channels_ * f + c]);
                    cyclePeak = std::max(cyclePeak, std::fabs(samples[channels_ * f + c]));
                }
            peak_ = std::max(peak_, cyclePeak);
            cycles_.push_back({time.now, frames, cyclePeak});
            if (cycles_.size() > keptCycles) cycles_.pop_front();
        }
        pw_stream_queue_buffer(stream_, buffer);
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    pw_stream_events events_{};
    const std::size_t channels_;
    std::mutex lock_;
    std::vector<std::vector<float>> heard_; // by channel
    float peak_ = 0;
    std::deque<Cycle> cycles_; // the latest, oldest first

};
