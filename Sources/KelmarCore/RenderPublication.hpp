#pragma once

// One object the control side publishes and real-time threads read without
// a lock, a reference count or an allocation.
//
// A render pass brackets its use with `read()`: it counts itself in one of
// two reader counters and loads the published pointer. `exchange` swaps the
// pointer, turns new readers to the other counter and waits until every
// pass that began before the swap has left, so the object it returns is no
// longer seen by any real-time thread and may be freed or changed by the
// caller. Only the control side waits (for at most the passes under way);
// a reader never does.
//
// Control calls (`exchange`, `current`) are serialised by a lock of their own
// that readers never take.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kelmar {

template <class T>
class RenderPublication {
public:
    class Reading {
    public:
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        ~Reading() { counter_->fetch_sub(1, std::memory_order_release); }

        // The published object, or nullptr; valid while this reading lasts.
        T* get() const noexcept { return value_; }
        T* operator->() const noexcept { return value_; }
        explicit operator bool() const noexcept { return value_ != nullptr; }

    private:
        friend class RenderPublication;
        Reading(std::atomic<std::uint32_t>* counter, T* value) : counter_(counter), value_(value) {}
        std::atomic<std::uint32_t>* counter_;
        T* value_;
    };

    RenderPublication() = default;
    explicit RenderPublication(std::shared_ptr<T> initial) { exchange(std::move(initial)); }
    RenderPublication(const RenderPublication&) = delete;
    RenderPublication& operator=(const RenderPublication&) = delete;

    // Real-time side.
    Reading read() const noexcept
    {
        auto* counter = &readers_[epoch_.load(std::memory_order_seq_cst) & 1u];
        counter->fetch_add(1, std::memory_order_seq_cst);
        return Reading(counter, published_.load(std::memory_order_seq_cst));
    }

    // Control side: publishes `next` and returns what was published before,
    // once no render pass can still be using it.
    std::shared_ptr<T> exchange(std::shared_ptr<T> next)
    {
        std::lock_guard guard(writers_);
        published_.store(next.get(), std::memory_order_seq_cst);
        std::shared_ptr<T> previous = std::exchange(owned_, std::move(next));
        // Passes that start from now on count in the other counter and see
        // the new object; wait out both counters' passes of the old one.
        for (int turn = 0; turn < 2; ++turn) {
            const std::uint32_t old = epoch_.fetch_add(1, std::memory_order_seq_cst) & 1u;
            while (readers_[old].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
        }
        return previous;
    }

    // Control side: the published object.
    std::shared_ptr<T> current() const
    {
        std::lock_guard guard(writers_);
        return owned_;
    }

private:
    mutable std::mutex writers_;
    std::shared_ptr<T> owned_;
    std::atomic<T*> published_{nullptr};
    std::atomic<std::uint32_t> epoch_{0};
    mutable std::array<std::atomic<std::uint32_t>, 2> readers_{};
};

} // namespace kelmar
