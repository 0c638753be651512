#pragma once

// The leveller ("Magic Boost"): lifts quiet material toward a target level
// measured over windows of a few tenths of a second, and catches the peaks
// the lift creates with its own 2 ms look-ahead limiter.
//
// The lift rises by at most 0.75 dB per window and falls by at most 2.25 dB;
// windows quieter than -55 dBFS leave it alone. One gain applies to a whole
// buffer (taken after that buffer's measurement), followed by the limiter.
//
// configure() allocates on the owner's control path; process() runs on the
// audio thread in place with no allocation or lock.

#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/OverdriveLimiter.hpp"
#include "KelmarCore/StereoSamples.hpp"

#include <cstdint>
#include <span>

namespace kelmar {

class MagicLeveler {
public:
    static constexpr double adjustPerBlockDB = 0.75;

    MagicLeveler() = default;

    // Active only when enabled with an amount above 0.001; an inactive
    // leveller leaves every buffer (peaks included) exactly as it was.
    // Keeps the current lift, drops the open window and clears the limiter.
    void configure(const LevelerSettings& settings, double sampleRate);

    // A stereo block (two channels of one length) in place; the window
    // counts its samples in frame order.
    void process(std::span<float> left, std::span<float> right) noexcept;

    // The limiter's look-ahead while the leveller and its limiter are active.
    std::int64_t latencySamples() const noexcept;

    // Forgets the lift and the open window and clears the limiter.
    void reset() noexcept;

    bool isActive() const noexcept { return active_; }
    double targetDB() const noexcept { return targetDB_; }
    double maxGainDB() const noexcept { return maxGainDB_; }
    // The lift now applied, dB (0 or more).
    double currentGainDB() const noexcept { return currentGainDB_; }
    // Window length in samples of both channels (two a frame).
    std::int64_t rmsWindow() const noexcept { return rmsWindow_; }

private:
    bool active_ = false;
    double targetDB_ = -18.0;
    double maxGainDB_ = 12.0;
    double currentGainDB_ = 0.0;
    double rmsAccum_ = 0.0;
    std::int64_t rmsWindow_ = 0;
    std::int64_t rmsCount_ = 0;
    OverdriveLimiter limiter_;

    void adjust(double levelDB) noexcept;
    void measureAndLift(StereoSamples samples) noexcept;
};

} // namespace kelmar
