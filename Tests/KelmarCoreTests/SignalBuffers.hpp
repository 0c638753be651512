#pragma once

// Test buffers and signals for the audio processors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace testsignals {

// Interleaved samples with guard samples before and after, so that a
// processor writing outside the span it was given is caught.
class GuardedBuffer {
public:
    static constexpr std::size_t guardLength = 64;
    static constexpr float guardValue = 12345.0f;

    explicit GuardedBuffer(std::size_t length) : storage_(length + 2 * guardLength, guardValue), length_(length)
    {
        std::fill(begin(), begin() + length_, 0.0f);
    }
    GuardedBuffer(std::span<const float> samples) : GuardedBuffer(samples.size())
    {
        std::copy(samples.begin(), samples.end(), begin());
    }

    float* begin() { return storage_.data() + guardLength; }
    std::span<float> span() { return {begin(), length_}; }
    float& operator[](std::size_t i) { return begin()[i]; }
    std::size_t size() const { return length_; }
    std::vector<float> samples() const
    {
        return {storage_.begin() + guardLength, storage_.begin() + guardLength + length_};
    }

    bool guardsIntact() const
    {
        for (std::size_t i = 0; i < guardLength; ++i) {
            if (storage_[i] != guardValue) return false;
            if (storage_[guardLength + length_ + i] != guardValue) return false;
        }
        return true;
    }

private:
    std::vector<float> storage_;
    std::size_t length_;
};

// Runs `process(left, right)` over stereo samples written frame by frame
// (left, right, left, right ...: the order the tests state their figures
// in), handed over as two channels, as the graph's ports hand them, with
// guard samples around each; the channels are written back in place. A
// trailing odd sample is no frame and is left as it is.
template <class Process>
void asChannels(std::span<float> frames, Process&& process)
{
    const std::size_t n = frames.size() / 2;
    GuardedBuffer left(n), right(n);
    for (std::size_t f = 0; f < n; ++f) {
        left[f] = frames[2 * f];
        right[f] = frames[2 * f + 1];
    }
    process(left.span(), right.span());
    EXPECT_TRUE(left.guardsIntact() && right.guardsIntact()) << "a sample outside the channels was written";
    for (std::size_t f = 0; f < n; ++f) {
        frames[2 * f] = left[f];
        frames[2 * f + 1] = right[f];
    }
}

// `processor.process(left, right)` over stereo samples written frame by
// frame (see asChannels).
template <class Processor>
void processFrames(Processor&& processor, std::span<float> frames)
{
    asChannels(frames, [&processor](std::span<float> left, std::span<float> right) { processor.process(left, right); });
}

// Bit-for-bit comparison (NaN payloads and signed zeros included).
inline bool bitIdentical(std::span<const float> a, std::span<const float> b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

inline std::vector<float> constant(std::size_t samples, float value)
{
    return std::vector<float>(samples, value);
}

// A stereo sine (both channels alike) of `frames` frames.
inline std::vector<float> stereoSine(std::size_t frames, double amplitude, double freqHz, double sampleRate,
                                     std::size_t startFrame = 0)
{
    std::vector<float> out(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v =
            amplitude * std::sin(2.0 * std::numbers::pi * freqHz * double(startFrame + i) / sampleRate);
        out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
    }
    return out;
}

// Uniform noise in [-amplitude, amplitude], seeded so runs repeat.
inline std::vector<float> noise(std::size_t samples, double amplitude, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-amplitude, amplitude);
    std::vector<float> out(samples);
    for (auto& s : out) s = static_cast<float>(d(rng));
    return out;
}

inline double dbfs(double linear) { return 20.0 * std::log10(linear); }

inline double peakOf(std::span<const float> s)
{
    double p = 0.0;
    for (float v : s) p = std::max(p, double(std::fabs(v)));
    return p;
}

inline bool allFinite(std::span<const float> s)
{
    for (float v : s)
        if (!std::isfinite(v)) return false;
    return true;
}

// Runs `samples` through `process(span)` in consecutive chunks of `chunk`
// samples (the last one shorter), as a host delivering buffers would.
template <class Process>
void inChunks(std::vector<float>& samples, std::size_t chunk, Process&& process)
{
    for (std::size_t at = 0; at < samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, samples.size() - at);
        process(std::span<float>(samples.data() + at, n));
    }
}

} // namespace testsignals
