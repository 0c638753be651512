#pragma once

// A single-slot hand-off of a value from one control thread to one audio
// thread (a triple buffer). The writer publishes whole values; the reader
// takes the newest one published since its last take, or nothing. Neither
// side blocks, allocates or waits for the other, and a value is never read
// while it is being written: each side owns one of three slots and they
// swap the third, which holds the newest value, through one atomic.
//
// One writer and one reader at a time; the owner serialises writers.

#include <array>
#include <atomic>
#include <type_traits>

namespace kelmar {

template <class T>
class LatestValue {
    static_assert(std::is_trivially_copyable_v<T>, "taken on the audio thread, so copied without allocating");

public:
    // Writer side.
    void publish(const T& value) noexcept
    {
        slots_[back_] = value;
        back_ = middle_.exchange(back_ | fresh, std::memory_order_acq_rel) & index;
    }

    // Reader side: true and the value when one was published since the last take.
    bool take(T& out) noexcept
    {
        if ((middle_.load(std::memory_order_relaxed) & fresh) == 0) return false;
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & index;
        out = slots_[front_];
        return true;
    }

private:
    static constexpr unsigned index = 3;
    static constexpr unsigned fresh = 4;

    std::array<T, 3> slots_{};
    unsigned back_ = 0;            // the writer's
    std::atomic<unsigned> middle_{1};
    unsigned front_ = 2;           // the reader's
};

} // namespace kelmar
