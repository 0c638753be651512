#include "Support/ZeroPageBuffer.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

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
    // One write a page: the value it holds, so the samples stay as they are.
    const std::size_t stride = pageSize() / sizeof(float);
    volatile float* const at = data_;
    for (std::size_t i = 0; i < samples; i += stride) at[i] = at[i];
    at[samples - 1] = at[samples - 1];
}

void ZeroPageBuffer::release() noexcept
{
    if (data_ != nullptr) ::munmap(data_, mappedBytes_);
    data_ = nullptr;
    size_ = 0;
    mappedBytes_ = 0;
}

} // namespace kelmar
