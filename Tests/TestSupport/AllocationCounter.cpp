#include "TestSupport/AllocationCounter.hpp"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-local words: reading them allocates nothing, so the
// operators below may touch them on any thread.
thread_local bool armed = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t deallocationCount = 0;

void* allocate(std::size_t size)
{
    if (armed) ++allocationCount;
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (armed) ++allocationCount;
    const auto align = static_cast<std::size_t>(alignment);
    void* memory = nullptr;
    if (::posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return memory;
}

void release(void* memory) noexcept
{
    if (memory == nullptr) return;
    if (armed) ++deallocationCount;
    std::free(memory);
}

void* allocateOrThrow(std::size_t size)
{
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    if (void* memory = allocateAligned(size, alignment)) return memory;
    throw std::bad_alloc();
}

} // namespace

namespace test {

AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    deallocationCount = 0;
    armed = true;
}

AllocationCounter::~AllocationCounter() { armed = false; }

std::size_t AllocationCounter::allocations() const { return allocationCount; }
std::size_t AllocationCounter::deallocations() const { return deallocationCount; }

bool AllocationCounter::replacesGlobalOperators()
{
    const AllocationCounter counter;
    // Through a volatile pointer, so the compiler cannot drop the pair.
    int* volatile probe = new int(1);
    delete probe;
    return counter.allocations() == 1 && counter.deallocations() == 1;
}

} // namespace test

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned(size, alignment);
}

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { release(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release(memory); }
