#pragma once

// The natural logarithm and the exponential over whole blocks of doubles,
// for the dynamics processors' detectors and gains: a per-sample call into
// the C library costs more than the rest of such a processor, and these run
// two or four values at once. Both are within one unit in the last place of
// the exact result (the classic reductions and polynomials that most C
// libraries start from), so a float sample computed from them is the one
// the C library's functions give, but for the rare value that lies on a
// rounding boundary. Every value takes the same path whatever its position
// in the block, so the same input gives bit for bit the same output however
// a buffer is split.
//
// Real-time safe: no allocation, lock or branch into the C library. `in` and
// `out` may be the same array.

#include <cstddef>

namespace kelmar::blockmath {

// out[i] = ln(in[i]) for positive normal inputs; infinity and NaN are passed
// through unchanged. (The detectors add a small offset to a magnitude, so
// they never ask for the logarithm of zero, a negative or a subnormal.)
void naturalLog(const double* in, double* out, std::size_t count) noexcept;

// out[i] = e^in[i] for -708 <= in[i] <= 709 (a normal result).
void exponential(const double* in, double* out, std::size_t count) noexcept;

// a < b ? x : y, chosen without a branch: for a recursion such as an
// envelope follower whose choice changes from sample to sample, where a
// mispredicted branch costs more than working out both sides.
inline double whenLess(double a, double b, double x, double y) noexcept
{
    using Pair = double __attribute__((vector_size(16)));
    const Pair chosen = Pair{a} < Pair{b} ? Pair{x} : Pair{y};
    return chosen[0];
}

} // namespace kelmar::blockmath
