#pragma once

// A lock-free single-producer, single-consumer queue of float samples for
// handing audio between two real-time threads. `write` and `read` allocate
// nothing and never block.

#include <cstdint>
#include <memory>

struct kelmar_atomic_int;

namespace kelmar {

class RingBuffer {
public:
    // Capacity is the smallest power of two at least `minimumCapacity` (>= 1).
    // Throws std::bad_alloc when the storage or a counter cannot be had.
    explicit RingBuffer(std::int64_t minimumCapacity);
    ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Producer: stores up to `count` samples; what does not fit is dropped
    // from the end of the source and counted as overruns.
    std::int64_t write(const float* source, std::int64_t count) noexcept;
    // Consumer: delivers up to `count` samples.
    std::int64_t read(float* destination, std::int64_t count) noexcept;
    // Consumer: drops every unread sample. Overruns are kept.
    void reset() noexcept;

    std::int64_t available() const noexcept;
    std::int64_t freeSpace() const noexcept;
    std::int64_t overruns() const noexcept;
    std::int64_t capacity() const noexcept { return capacity_; }

private:
    std::int64_t capacity_;
    std::int64_t mask_;
    std::unique_ptr<float[]> storage_;
    kelmar_atomic_int* writeIndex_ = nullptr;
    kelmar_atomic_int* readIndex_ = nullptr;
    kelmar_atomic_int* overrunCount_ = nullptr;
};

} // namespace kelmar
