#pragma once

// A queue with per-key coalescing. An entry under a key replaces the one
// queued under the same key since the last unkeyed entry (a barrier); the
// replacement goes to the tail. Unkeyed entries are never replaced, and
// nothing queued before a barrier is replaced by anything queued after it.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace tolvan {

template <class Value>
class MixerCommandBuffer {
public:
    MixerCommandBuffer() = default;

    std::size_t count() const { return entries_.size(); }

    void append(Value value, std::optional<std::string> key)
    {
        if (key) {
            // The coalescing window starts after the newest barrier.
            std::size_t start = entries_.size();
            while (start > 0 && entries_[start - 1].key) --start;
            for (std::size_t i = entries_.size(); i > start; --i) {
                if (*entries_[i - 1].key == *key) {
                    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i - 1));
                    break;
                }
            }
        }
        entries_.push_back({std::move(key), std::move(value)});
    }

    // The oldest value, removed; nothing when empty.
    std::optional<Value> popFirst()
    {
        if (entries_.empty()) return std::nullopt;
        std::optional<Value> out(std::move(entries_.front().value));
        entries_.pop_front();
        return out;
    }

private:
    struct Entry {
        std::optional<std::string> key;
        Value value;
    };
    std::deque<Entry> entries_;
};

} // namespace tolvan
