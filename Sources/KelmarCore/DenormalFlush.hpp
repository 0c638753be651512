#pragma once

// Numbers below the smallest normal float or double take a slow path
// through the processor, tens of times slower than any other arithmetic: a
// filter or an effect (a hosted plug-in's among them) decaying towards
// silence can spend most of a cycle on them. While a DenormalFlush lives,
// the calling thread's arithmetic gives zero for such results and reads such
// inputs as zero; the thread's former mode comes back when it ends. Cheap
// enough for every audio cycle (two writes of the control register); real-
// time safe.

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace kelmar {

class DenormalFlush {
public:
#if defined(__SSE2__)
    // Flush to zero (bit 15) and denormals are zero (bit 6).
    static constexpr unsigned int flushBits = 0x8040;

    DenormalFlush() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | flushBits); }
    ~DenormalFlush() { _mm_setcsr(saved_); }
#else
    DenormalFlush() noexcept = default;
#endif
    DenormalFlush(const DenormalFlush&) = delete;
    DenormalFlush& operator=(const DenormalFlush&) = delete;

private:
#if defined(__SSE2__)
    unsigned int saved_;
#endif
};

} // namespace kelmar
