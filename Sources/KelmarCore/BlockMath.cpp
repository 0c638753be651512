#include "KelmarCore/BlockMath.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace kelmar::blockmath {

namespace {

// Two lanes are the baseline's SSE2 registers; four need AVX2 for the
// integer half of the work (taking a double's exponent apart).
// (Spelled out per width: GCC ignores a vector size that depends on a
// template parameter.)
template <std::size_t Lanes>
struct Vec;
template <>
struct Vec<2> {
    using D = double __attribute__((vector_size(16)));
    using I = std::uint64_t __attribute__((vector_size(16)));
};
template <>
struct Vec<4> {
    using D = double __attribute__((vector_size(32)));
    using I = std::uint64_t __attribute__((vector_size(32)));
};

// ln 2 split so that k x ln2Hi is exact for every exponent k of a double.
constexpr double ln2Hi = 6.93147180369123816490e-01;
constexpr double ln2Lo = 1.90821492927058770002e-10;

// x = 2^k (1 + f) with sqrt(2)/2 < 1 + f < sqrt(2); then with s = f / (2 + f),
// ln(1 + f) = f - f^2/2 + s (f^2/2 + R(s^2)), R a minimax polynomial.
template <std::size_t Lanes>
__attribute__((always_inline)) inline void logOf(typename Vec<Lanes>::D& x) noexcept
{
    using D = typename Vec<Lanes>::D;
    using I = typename Vec<Lanes>::I;
    constexpr std::uint64_t shift = std::uint64_t(0x3ff00000 - 0x3fe6a09e) << 32;
    const I u = __builtin_bit_cast(I, x) + shift;
    // The exponent, as a double: its bits under 2^52's exponent, less 2^52.
    const I exponentBits = (u >> 52) | std::uint64_t(0x4330000000000000);
    const D k = __builtin_bit_cast(D, exponentBits) - (4503599627370496.0 + 1023.0);
    const I mantissa = (u & std::uint64_t(0x000fffffffffffff)) + (std::uint64_t(0x3fe6a09e) << 32);
    const D f = __builtin_bit_cast(D, mantissa) - 1.0;

    const D hfsq = 0.5 * f * f;
    const D s = f / (2.0 + f);
    const D z = s * s;
    const D w = z * z;
    const D t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
    const D t2 = z * (6.666666666666735130e-01
                      + w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
    const D r = t2 + t1;
    const D result = s * (hfsq + r) + k * ln2Lo - hfsq + f + k * ln2Hi;
    // Infinity and NaN (not below infinity) stay what they are.
    const auto finite = x < __builtin_inf();
    x = finite ? result : x;
}

// x = k ln2 + r with |r| <= ln2 / 2; e^r = 1 + r + r c / (2 - c), c a
// minimax polynomial in r^2; then 2^k goes into the exponent's bits.
template <std::size_t Lanes>
__attribute__((always_inline)) inline void expOf(typename Vec<Lanes>::D& x) noexcept
{
    using D = typename Vec<Lanes>::D;
    using I = typename Vec<Lanes>::I;
    // Adding 1.5 x 2^52 rounds to a whole number, which then sits in the
    // low bits of the sum.
    constexpr double roundingBias = 6755399441055744.0;
    const D biased = 1.44269504088896338700e+00 * x + roundingBias;
    const D k = biased - roundingBias;
    const I kBits = __builtin_bit_cast(I, biased) - std::bit_cast<std::uint64_t>(roundingBias);

    const D hi = x - k * ln2Hi;
    const D lo = k * ln2Lo;
    const D r = hi - lo;
    const D rr = r * r;
    const D c = r
                - rr * (1.66666666666666019037e-01
                        + rr * (-2.77777777770155933842e-03
                                + rr * (6.61375632143793436117e-05
                                        + rr * (-1.65339022054652515390e-06 + rr * 4.13813679705723846039e-08))));
    const D y = 1.0 + (r * c / (2.0 - c) - lo + hi);
    x = __builtin_bit_cast(D, __builtin_bit_cast(I, y) + (kBits << 52));
}

template <std::size_t Lanes, bool Exponential>
__attribute__((always_inline)) inline void apply(typename Vec<Lanes>::D& v) noexcept
{
    if constexpr (Exponential) {
        expOf<Lanes>(v);
    } else {
        logOf<Lanes>(v);
    }
}

template <std::size_t Lanes, bool Exponential>
__attribute__((always_inline)) inline void run(const double* in, double* out, std::size_t count) noexcept
{
    using D = typename Vec<Lanes>::D;
    std::size_t i = 0;
    for (; i + Lanes <= count; i += Lanes) {
        D v;
        std::memcpy(&v, in + i, sizeof v);
        apply<Lanes, Exponential>(v);
        std::memcpy(out + i, &v, sizeof v);
    }
    if (i == count) return;
    // The rest in a vector padded with ones, which either function takes.
    double rest[Lanes];
    for (std::size_t j = 0; j < Lanes; ++j) rest[j] = i + j < count ? in[i + j] : 1.0;
    D v;
    std::memcpy(&v, rest, sizeof v);
    apply<Lanes, Exponential>(v);
    std::memcpy(rest, &v, sizeof v);
    for (std::size_t j = 0; i + j < count; ++j) out[i + j] = rest[j];
}

__attribute__((target("avx2"))) void logWide(const double* in, double* out, std::size_t count) noexcept
{
    run<4, false>(in, out, count);
}

__attribute__((target("avx2"))) void expWide(const double* in, double* out, std::size_t count) noexcept
{
    run<4, true>(in, out, count);
}

bool hasWideLanes() noexcept
{
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

} // namespace

void naturalLog(const double* in, double* out, std::size_t count) noexcept
{
    if (hasWideLanes()) return logWide(in, out, count);
    run<2, false>(in, out, count);
}

void exponential(const double* in, double* out, std::size_t count) noexcept
{
    if (hasWideLanes()) return expWide(in, out, count);
    run<2, true>(in, out, count);
}

} // namespace kelmar::blockmath
