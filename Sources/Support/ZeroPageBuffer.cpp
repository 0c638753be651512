#include "Support/ZeroPageBuffer.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

// Older headers than the kernels that have it.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kelmar {

namespace {
std::size_t pageSize()
{
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}
} // namespace

ZeroPageBuffer::ZeroPageBuffer(std::size_t count) { assign(count, 0.0f); }

ZeroPageBuffer::~ZeroPageBuffer() { release(); }

ZeroPageBuffer::ZeroPageBuffer(ZeroPageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mappedBytes_(std::exchange(other.mappedBytes_, 0))
{
}

ZeroPageBuffer& ZeroPageBuffer::operator=(ZeroPageBuffer&& other) noexcept
{
    if (this == &other) return *this;
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    return *this;
}

void ZeroPageBuffer::assign(std::size_t count, float value)
{
    release();
    if (count == 0) return;
    if (count > static_cast<std::size_t>(-1) / sizeof(float) - pageSize()) throw std::bad_alloc();
    const std::size_t page = pageSize();
    const std::size_t bytes = (count * sizeof(float) + page - 1) / page * page;
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<float*>(mapped);
    size_ = count;
    mappedBytes_ = bytes;
    if (value != 0.0f) std::fill_n(data_, size_, value);
}

void ZeroPageBuffer::touch(std::size_t count)
{
    const std::size_t samples = std::min(count, size_);
    if (samples == 0) return;
    // The system writes the pages in, touching no sample (Linux 5.14 on).
    const std::size_t page = pageSize();
    const std::size_t bytes = (samples * sizeof(float) + page - 1) / page * page;
    if (::madvise(data_, bytes, MADV_POPULATE_WRITE) == 0) return;
    // Otherwise one write a page that adds nothing, made whole at once, so
    // that a sample another thread writes meanwhile is never written back
    // over.
    const std::size_t stride = page / sizeof(float);
    auto* const words = reinterpret_cast<std::uint32_t*>(data_);
    for (std::size_t i = 0; i < samples; i += stride) __atomic_fetch_add(words + i, 0u, __ATOMIC_RELAXED);
    __atomic_fetch_add(words + samples - 1, 0u, __ATOMIC_RELAXED);
}

void ZeroPageBuffer::release() noexcept
{
    if (data_ != nullptr) ::munmap(data_, mappedBytes_);
    data_ = nullptr;
    size_ = 0;
    mappedBytes_ = 0;
}

} // namespace kelmar
