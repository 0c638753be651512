#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

namespace platform::audio {

// The world's time. Guarded by the world's lock.
class WorldClock {
public:
    enum class Mode {
        manual,   // time moves only when the owner runs cycles or advances it
        realTime, // host time is the monotonic clock
    };

    explicit WorldClock(Mode mode) : mode_(mode) {}

    Mode mode() const { return mode_; }

    // Seconds since an origin of the clock's own.
    double now() const
    {
        if (mode_ == Mode::manual) return manualTime_;
        return static_cast<double>(monotonicNanoseconds()) / 1e9;
    }

    // Nanoseconds, as a cycle's time stamps give them.
    std::uint64_t hostTime() const
    {
        if (mode_ == Mode::manual)
            return manualHostTimeOrigin + static_cast<std::uint64_t>(std::llround(manualTime_ * 1e9));
        return monotonicNanoseconds();
    }

    // Manual mode: time moves on by `seconds`; real time moves by itself.
    void advance(double seconds)
    {
        if (mode_ == Mode::manual) manualTime_ += seconds;
    }

private:
    static constexpr std::uint64_t manualHostTimeOrigin = 1'000'000'000ull;

    static std::uint64_t monotonicNanoseconds()
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    Mode mode_;
    double manualTime_ = 0;
};

} // namespace platform::audio
