#pragma once

// Counts what the calling thread allocates and frees through the global
// operator new and delete while a counter is alive: the proof that a
// real-time path does neither once it has warmed up. Other threads are not
// counted, so a test may let a control thread change the engine while the
// thread it watches renders.
//
// The suite that uses it links AllocationCounter.cpp, which replaces the
// global operators.

#include <cstddef>

namespace test {

class AllocationCounter {
public:
    // Starts counting on the calling thread, from zero. Counters do not nest.
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t allocations() const;
    std::size_t deallocations() const;

    // Whether the suite links the replaced operators, so that a count of
    // zero proves something.
    static bool replacesGlobalOperators();
};

} // namespace test
