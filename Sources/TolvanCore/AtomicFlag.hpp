#pragma once

// A Boolean that several threads read and write, the real-time render thread
// among them: reading it never blocks and never allocates.

#include <atomic>

namespace tolvan {

class AtomicFlag {
public:
    AtomicFlag() = default;
    AtomicFlag(const AtomicFlag&) = delete;
    AtomicFlag& operator=(const AtomicFlag&) = delete;

    bool get() const noexcept;
    void set(bool value) noexcept;

private:
    std::atomic<bool> value_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

} // namespace tolvan
