#pragma once

// An audio buffer with sentinel samples on both sides, so a processor that
// reads or writes past the span it was given is caught.

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace kelmar::testing {

class GuardedBuffer {
public:
    static constexpr std::size_t guard = 16;
    static constexpr float sentinel = 1234.5f;

    explicit GuardedBuffer(std::size_t samples, float fill = 0.0f)
        : storage_(samples + 2 * guard, sentinel), size_(samples)
    {
        for (float& s : span()) s = fill;
    }

    std::span<float> span() { return {storage_.data() + guard, size_}; }
    std::span<const float> span() const { return {storage_.data() + guard, size_}; }
    float& operator[](std::size_t i) { return storage_[guard + i]; }
    float operator[](std::size_t i) const { return storage_[guard + i]; }
    std::size_t size() const { return size_; }

    bool guardsIntact() const
    {
        for (std::size_t i = 0; i < guard; ++i) {
            if (storage_[i] != sentinel || storage_[guard + size_ + i] != sentinel) return false;
        }
        return true;
    }

    // Bit-for-bit equality of the samples (NaN payloads included).
    bool sameBits(const GuardedBuffer& other) const
    {
        return size_ == other.size_ && std::memcmp(storage_.data(), other.storage_.data(),
                                                   storage_.size() * sizeof(float)) == 0;
    }

private:
    std::vector<float> storage_;
    std::size_t size_;
};

} // namespace kelmar::testing
