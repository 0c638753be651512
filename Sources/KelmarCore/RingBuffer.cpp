#include "KelmarCore/RingBuffer.hpp"

#include "CAtomics/CAtomics.h"

#include <algorithm>
#include <new>

namespace kelmar {
namespace {
std::int64_t powerOfTwoAtLeast(std::int64_t minimum)
{
    std::int64_t capacity = 1;
    while (capacity < minimum) capacity <<= 1;
    return capacity;
}
} // namespace

RingBuffer::RingBuffer(std::int64_t minimumCapacity)
    : capacity_(powerOfTwoAtLeast(std::max<std::int64_t>(minimumCapacity, 1))),
      mask_(capacity_ - 1),
      storage_(new float[static_cast<std::size_t>(capacity_)]())
{
    writeIndex_ = kelmar_atomic_int_create(0);
    readIndex_ = kelmar_atomic_int_create(0);
    overrunCount_ = kelmar_atomic_int_create(0);
    if (writeIndex_ == nullptr || readIndex_ == nullptr || overrunCount_ == nullptr) {
        kelmar_atomic_int_destroy(writeIndex_);
        kelmar_atomic_int_destroy(readIndex_);
        kelmar_atomic_int_destroy(overrunCount_);
        throw std::bad_alloc();
    }
}

RingBuffer::~RingBuffer()
{
    kelmar_atomic_int_destroy(writeIndex_);
    kelmar_atomic_int_destroy(readIndex_);
    kelmar_atomic_int_destroy(overrunCount_);
}

std::int64_t RingBuffer::write(const float* source, std::int64_t count) noexcept
{
    if (count <= 0) return 0;
    const std::int64_t w = kelmar_atomic_int_load_relaxed(writeIndex_);
    const std::int64_t r = kelmar_atomic_int_load_acquire(readIndex_);
    const std::int64_t free = capacity_ - (w - r);
    const std::int64_t n = std::min(free, count);
    if (count > n) kelmar_atomic_int_fetch_add_relaxed(overrunCount_, count - n);
    for (std::int64_t i = 0; i < n; ++i) storage_[(w + i) & mask_] = source[i];
    kelmar_atomic_int_store_release(writeIndex_, w + n);
    return n;
}

std::int64_t RingBuffer::read(float* destination, std::int64_t count) noexcept
{
    if (count <= 0) return 0;
    const std::int64_t r = kelmar_atomic_int_load_relaxed(readIndex_);
    const std::int64_t w = kelmar_atomic_int_load_acquire(writeIndex_);
    const std::int64_t n = std::min(w - r, count);
    for (std::int64_t i = 0; i < n; ++i) destination[i] = storage_[(r + i) & mask_];
    kelmar_atomic_int_store_release(readIndex_, r + n);
    return n;
}

void RingBuffer::reset() noexcept
{
    kelmar_atomic_int_store_release(readIndex_, kelmar_atomic_int_load_acquire(writeIndex_));
}

std::int64_t RingBuffer::available() const noexcept
{
    // The read index first: the write index only grows, so the difference
    // can never come out negative whichever thread asks.
    const std::int64_t r = kelmar_atomic_int_load_acquire(readIndex_);
    return kelmar_atomic_int_load_acquire(writeIndex_) - r;
}

std::int64_t RingBuffer::freeSpace() const noexcept { return capacity_ - available(); }

std::int64_t RingBuffer::overruns() const noexcept { return kelmar_atomic_int_load_relaxed(overrunCount_); }

} // namespace kelmar
