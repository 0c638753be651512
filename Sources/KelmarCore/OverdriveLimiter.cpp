#include "KelmarCore/OverdriveLimiter.hpp"

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

// Whole samples in a duration given in samples (truncated toward zero); 0 for
// a negative, non-finite or absurdly large value.
std::int64_t sampleCount(double samples) noexcept
{
    if (!(samples > 0.0) || !(samples < 1e12)) return 0;
    return static_cast<std::int64_t>(samples);
}

// Instant attack, smoothed release.
inline double followTarget(double current, double target, double release) noexcept
{
    if (target < current) return target;
    return current * release + target * (1.0 - release);
}

inline double targetGain(double magnitude) noexcept
{
    return OverdriveLimiter::ceilingLinear < magnitude ? OverdriveLimiter::ceilingLinear / magnitude : 1.0;
}

// Not below 1.0 (NaN included) gives 1.0; otherwise at least -1.0.
inline double hardClip(double y) noexcept
{
    if (!(y < 1.0)) return 1.0;
    return y < -1.0 ? -1.0 : y;
}

} // namespace

OverdriveLimiter::OverdriveLimiter() : delayLine_(1, 0.0), windowGains_(1, 1.0), windowTimes_(1, 0) {}

void OverdriveLimiter::configure(const OverdriveSettings& settings, double sampleRate, double lookaheadMS,
                                 bool forceActive)
{
    gain_ = settings.multiplier;
    active_ = forceActive || settings.multiplier > 1.001;
    lookaheadFrames_ = active_ ? sampleCount(lookaheadMS * 0.001 * sampleRate) : 0;

    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(lookaheadFrames_, 1));
    delayLine_.assign(length, 0.0);
    windowGains_.assign(length + 1, 1.0);
    windowTimes_.assign(length + 1, 0);
    releaseCoeff_ = std::exp(-1.0 / (sampleRate * 0.06));
    reset();
}

void OverdriveLimiter::reset() noexcept
{
    std::fill(delayLine_.begin(), delayLine_.end(), 0.0);
    writeIndex_ = 0;
    currentGainReduction_ = 1.0;
    windowHead_ = 0;
    windowCount_ = 0;
    sampleTime_ = 0;
}

void OverdriveLimiter::process(std::span<float> left, std::span<float> right) noexcept
{
    const StereoSamples samples = StereoSamples::of(left, right);
    if (!active_ || samples.size() == 0) return;
    if (lookaheadFrames_ > 0) {
        processWithLookahead(samples);
    } else {
        processWithoutLookahead(samples);
    }
}

void OverdriveLimiter::processWithoutLookahead(StereoSamples samples) noexcept
{
    const double gain = gain_;
    const double release = releaseCoeff_;
    double current = currentGainReduction_;
    samples.each([&](float& sample) {
        const double x = gain * double(sample);
        current = followTarget(current, targetGain(std::fabs(x)), release);
        sample = static_cast<float>(hardClip(x * current));
    });
    currentGainReduction_ = current;
}

double OverdriveLimiter::windowMinimum(double gain) noexcept
{
    const std::size_t capacity = windowGains_.size();
    const std::int64_t now = sampleTime_++;
    const auto wrap = [capacity](std::size_t i) { return i >= capacity ? i - capacity : i; };

    // The window holds the gains of the last lookaheadFrames + 1 samples; one
    // step in time expires at most one entry.
    if (windowCount_ > 0 && windowTimes_[windowHead_] < now - lookaheadFrames_) {
        windowHead_ = wrap(windowHead_ + 1);
        --windowCount_;
    }
    // Entries not smaller than the new gain can never be the minimum again.
    while (windowCount_ > 0 && !(windowGains_[wrap(windowHead_ + windowCount_ - 1)] < gain)) --windowCount_;

    const std::size_t slot = wrap(windowHead_ + windowCount_);
    windowGains_[slot] = gain;
    windowTimes_[slot] = now;
    ++windowCount_;
    return windowGains_[windowHead_];
}

void OverdriveLimiter::processWithLookahead(StereoSamples samples) noexcept
{
    const double gain = gain_;
    const double release = releaseCoeff_;
    const auto length = static_cast<std::size_t>(lookaheadFrames_);
    double* const delay = delayLine_.data();
    auto write = static_cast<std::size_t>(writeIndex_);
    double current = currentGainReduction_;

    samples.each([&](float& sample) {
        const double x = gain * double(sample);
        current = followTarget(current, targetGain(std::fabs(x)), release);
        const double applied = windowMinimum(current);

        // The sample leaving the delay line entered `length` samples ago; the
        // window minimum includes the gain computed at its arrival.
        const double delayed = delay[write];
        delay[write] = x;
        write = write + 1 == length ? 0 : write + 1;
        sample = static_cast<float>(hardClip(delayed * applied));
    });

    writeIndex_ = static_cast<std::int64_t>(write);
    currentGainReduction_ = current;
}

} // namespace kelmar
