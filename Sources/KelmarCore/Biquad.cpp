#include "KelmarCore/Biquad.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace kelmar {

namespace {

constexpr double twoPi = 2.0 * std::numbers::pi;

// Sample rate and q are usable for any design.
bool usableRateAndQ(double sampleRate, double q) noexcept
{
    return std::isfinite(sampleRate) && sampleRate > 0.0 && std::isfinite(q) && q > 0.0;
}

// A centre or corner frequency strictly inside (0, Nyquist): at Nyquist and
// above, sin(w0) is zero or negative and the design has poles on or outside
// the unit circle.
bool belowNyquist(double freqHz, double sampleRate) noexcept
{
    return freqHz > 0.0 && freqHz < 0.5 * sampleRate;
}

bool gainShapeUsable(double freqHz, double sampleRate, double gainDB, double q) noexcept
{
    return std::isfinite(gainDB) && std::fabs(gainDB) > 0.01 && usableRateAndQ(sampleRate, q) &&
           belowNyquist(freqHz, sampleRate);
}

// Stores coefficients divided by a0, or the identity when any of them came
// out infinite or not a number (an extreme gain can overflow the shelves).
void store(Biquad& f, double a0, double b0, double b1, double b2, double a1, double a2) noexcept
{
    const double n0 = b0 / a0, n1 = b1 / a0, n2 = b2 / a0, m1 = a1 / a0, m2 = a2 / a0;
    if (!(std::isfinite(n0) && std::isfinite(n1) && std::isfinite(n2) && std::isfinite(m1) && std::isfinite(m2))) {
        f.setPassthrough();
        return;
    }
    f.b0 = n0;
    f.b1 = n1;
    f.b2 = n2;
    f.a1 = m1;
    f.a2 = m2;
}

} // namespace

void Biquad::setPassthrough() noexcept
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

void Biquad::setHighpass(double cutoffHz, double sampleRate, double q) noexcept
{
    if (!(cutoffHz > 0.0) || !usableRateAndQ(sampleRate, q)) {
        setPassthrough();
        return;
    }
    const double f = cutoffHz >= 0.5 * sampleRate ? 0.45 * sampleRate : cutoffHz;
    const double w0 = twoPi * f / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    store(*this, 1.0 + alpha, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setLowpass(double cutoffHz, double sampleRate, double q) noexcept
{
    if (!(cutoffHz > 0.0) || !usableRateAndQ(sampleRate, q)) {
        setPassthrough();
        return;
    }
    const double f = std::fmin(cutoffHz, 0.45 * sampleRate);
    const double w0 = twoPi * f / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    store(*this, 1.0 + alpha, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeaking(double freqHz, double sampleRate, double gainDB, double q) noexcept
{
    if (!gainShapeUsable(freqHz, sampleRate, gainDB, q)) {
        setPassthrough();
        return;
    }
    const double A = std::pow(10.0, gainDB / 40.0);
    const double w0 = twoPi * freqHz / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    store(*this, 1.0 + alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c, 1.0 - alpha / A);
}

void Biquad::setLowShelf(double freqHz, double sampleRate, double gainDB, double q) noexcept
{
    if (!gainShapeUsable(freqHz, sampleRate, gainDB, q)) {
        setPassthrough();
        return;
    }
    const double A = std::pow(10.0, gainDB / 40.0);
    const double w0 = twoPi * freqHz / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    store(*this, (A + 1) + (A - 1) * c + beta, A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c),
          A * ((A + 1) - (A - 1) * c - beta), -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - beta);
}

void Biquad::setHighShelf(double freqHz, double sampleRate, double gainDB, double q) noexcept
{
    if (!gainShapeUsable(freqHz, sampleRate, gainDB, q)) {
        setPassthrough();
        return;
    }
    const double A = std::pow(10.0, gainDB / 40.0);
    const double w0 = twoPi * freqHz / sampleRate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double beta = 2.0 * std::sqrt(A) * alpha;
    store(*this, (A + 1) - (A - 1) * c + beta, A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c),
          A * ((A + 1) + (A - 1) * c - beta), 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - beta);
}

double Biquad::magnitudeDB(double at, double sampleRate) const noexcept
{
    if (!(sampleRate > 0.0)) return 0.0;
    const double w = twoPi * at / sampleRate;
    const double c1 = std::cos(w), s1 = std::sin(w);
    const double c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    const double nr = b0 + b1 * c1 + b2 * c2, ni = -b1 * s1 - b2 * s2;
    const double dr = 1.0 + a1 * c1 + a2 * c2, di = -a1 * s1 - a2 * s2;
    const double num = nr * nr + ni * ni;
    const double den = std::fmax(dr * dr + di * di, 1e-20);
    return 10.0 * std::log10(std::fmax(num / den, 1e-20));
}

void Biquad::settleState() noexcept
{
    if (!std::isfinite(z1) || !std::isfinite(z2)) {
        z1 = z2 = 0.0;
        return;
    }
    // Far below anything audible in float output; keeps the recursion out of
    // the slow denormal range while a section decays towards silence.
    constexpr double tiny = 1e-30;
    if (std::fabs(z1) < tiny) z1 = 0.0;
    if (std::fabs(z2) < tiny) z2 = 0.0;
}

namespace {

// The left and right channel of one frame, side by side in one SIMD register:
// both channels run the same recursion, so each operation serves both.
using Pair = double __attribute__((vector_size(16)));

struct PairSection {
    Pair b0, b1, b2, a1, a2, z1, z2;
};

// Frames per pass over one group of sections, and sections per group: the
// signal between groups is kept in double precision in a small scratch block
// on the stack, so any buffer length and any cascade length run without
// allocating and give exactly the result of running each sample through every
// section in turn.
constexpr std::size_t chunkFrames = 256;
constexpr std::size_t groupSections = 12;

// One section's step, written once for every vector width: Biquad::process,
// with its c1 and c2 worked out once per block and held where b1 and b2
// would be. Only multiplies and adds in the order of Biquad::process, never
// fused, so every path gives bit for bit the result of the plain per-sample
// recursion.
template <class Vector>
__attribute__((always_inline)) inline void step(Vector& x, const Vector& b0, const Vector& c1, const Vector& c2,
                                                const Vector& a1, const Vector& a2, Vector& z1, Vector& z2) noexcept
{
    const Vector y = b0 * x + z1;
    const Vector next = (z2 + c1 * x) - a1 * z1;
    z2 = c2 * x - a2 * z1;
    z1 = next;
    x = y;
}

// One group of `Count` sections over a block of frames, two lanes wide. The
// count is fixed at compile time so the sections live in registers (or at
// worst on the stack) for the whole block instead of being read and written
// through memory for every frame.
template <std::size_t Count>
void runGroup(PairSection* sections, Pair* signal, std::size_t frames) noexcept
{
    PairSection s[Count];
    for (std::size_t k = 0; k < Count; ++k) s[k] = sections[k];
    for (std::size_t i = 0; i < frames; ++i) {
        Pair x = signal[i];
#pragma GCC unroll 12
        for (std::size_t k = 0; k < Count; ++k) step(x, s[k].b0, s[k].b1, s[k].b2, s[k].a1, s[k].a2, s[k].z1, s[k].z2);
        signal[i] = x;
    }
    for (std::size_t k = 0; k < Count; ++k) sections[k] = s[k];
}

// ---- four lanes: the group split in two halves, pipelined ------------------
//
// Where the processor has 256-bit vectors, the first half of a group's
// sections runs in lanes 0-1 (left, right) and the second half in lanes 2-3,
// on frames `lag` apart: while the first half filters frame i, the second
// filters frame i - lag, which the first half finished `lag` frames ago. Each
// operation then serves four filters instead of two. The lag keeps the halves
// independent within a step, so one step never waits for the step before it
// to come out of the whole first half.

using Quad = double __attribute__((vector_size(32)));
using QuadMask = long long __attribute__((vector_size(32)));

struct QuadSection {
    Quad b0, b1, b2, a1, a2, z1, z2;
};

constexpr std::size_t lag = 4;

// One step through the group: the first half on lanes 0-1, the second on 2-3.
template <std::size_t Half>
__attribute__((target("avx"), always_inline)) inline Quad runStep(QuadSection* s, Pair front, Pair back) noexcept
{
    Quad x = {front[0], front[1], back[0], back[1]};
#pragma GCC unroll 6
    for (std::size_t k = 0; k < Half; ++k) step(x, s[k].b0, s[k].b1, s[k].b2, s[k].a1, s[k].a2, s[k].z1, s[k].z2);
    return x;
}

// At the block's edges only one half has a frame: the other half's state is
// put back as it was.
template <std::size_t Half>
__attribute__((target("avx"), always_inline)) inline Quad runOneHalf(QuadSection* s, Pair front, Pair back,
                                                                     QuadMask keep) noexcept
{
    Quad z1[Half], z2[Half];
    for (std::size_t k = 0; k < Half; ++k) {
        z1[k] = s[k].z1;
        z2[k] = s[k].z2;
    }
    const Quad x = runStep<Half>(s, front, back);
    for (std::size_t k = 0; k < Half; ++k) {
        s[k].z1 = keep ? z1[k] : s[k].z1;
        s[k].z2 = keep ? z2[k] : s[k].z2;
    }
    return x;
}

// The first half's result overwrites frame i; the second half's, the
// group's output, overwrites frame i - lag.
template <std::size_t Half>
__attribute__((target("avx"))) void runPipelined(QuadSection* sections, Pair* signal, std::size_t frames) noexcept
{
    QuadSection s[Half];
    for (std::size_t k = 0; k < Half; ++k) s[k] = sections[k];
    constexpr QuadMask keepBack = {0, 0, -1, -1};
    constexpr QuadMask keepFront = {-1, -1, 0, 0};
    const Pair none = {0.0, 0.0};

    const std::size_t lead = frames < lag ? frames : lag;
    for (std::size_t i = 0; i < lead; ++i) {
        const Quad x = runOneHalf<Half>(s, signal[i], none, keepBack);
        signal[i] = Pair{x[0], x[1]};
    }
    for (std::size_t i = lag; i < frames; ++i) {
        const Quad x = runStep<Half>(s, signal[i], signal[i - lag]);
        signal[i] = Pair{x[0], x[1]};
        signal[i - lag] = Pair{x[2], x[3]};
    }
    for (std::size_t i = frames - lead; i < frames; ++i) {
        const Quad x = runOneHalf<Half>(s, none, signal[i], keepFront);
        signal[i] = Pair{x[2], x[3]};
    }

    for (std::size_t k = 0; k < Half; ++k) sections[k] = s[k];
}

using GroupRunner = void (*)(PairSection*, Pair*, std::size_t) noexcept;
using PipelinedRunner = void (*)(QuadSection*, Pair*, std::size_t) noexcept;

template <std::size_t... Index>
constexpr std::array<GroupRunner, sizeof...(Index)> makeGroupRunners(std::index_sequence<Index...>)
{
    return {&runGroup<Index + 1>...};
}

template <std::size_t... Index>
constexpr std::array<PipelinedRunner, sizeof...(Index)> makePipelinedRunners(std::index_sequence<Index...>)
{
    return {&runPipelined<Index + 1>...};
}

// groupRunners[n - 1] runs a group of n sections; pipelinedRunners[h - 1] a
// group of up to 2h sections.
constexpr auto groupRunners = makeGroupRunners(std::make_index_sequence<groupSections>{});
constexpr auto pipelinedRunners = makePipelinedRunners(std::make_index_sequence<groupSections / 2>{});

bool hasQuadLanes() noexcept
{
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

// One section of each channel side by side, c1 and c2 in the places of b1
// and b2 (see step()).
PairSection pairOf(const Biquad& l, const Biquad& r) noexcept
{
    return PairSection{{l.b0, r.b0}, {l.c1(), r.c1()}, {l.c2(), r.c2()}, {l.a1, r.a1}, {l.a2, r.a2}, {l.z1, r.z1},
                       {l.z2, r.z2}};
}

// Sections [first, first + count) of both channels over one block of frames.
void runSections(std::span<Biquad> left, std::span<Biquad> right, std::size_t first, std::size_t count, Pair* signal,
                 std::size_t frames, bool quadLanes) noexcept
{
    if (!quadLanes) {
        PairSection group[groupSections];
        for (std::size_t k = 0; k < count; ++k) group[k] = pairOf(left[first + k], right[first + k]);
        groupRunners[count - 1](group, signal, frames);
        for (std::size_t k = 0; k < count; ++k) {
            left[first + k].z1 = group[k].z1[0];
            left[first + k].z2 = group[k].z2[0];
            right[first + k].z1 = group[k].z1[1];
            right[first + k].z2 = group[k].z2[1];
        }
        return;
    }
    // The first half takes the extra section of an odd count; the second
    // half is completed by an identity section whose state starts at zero
    // each block and is dropped after it.
    const std::size_t half = (count + 1) / 2;
    QuadSection group[groupSections / 2];
    for (std::size_t k = 0; k < half; ++k) {
        const PairSection front = pairOf(left[first + k], right[first + k]);
        const PairSection back = k + half < count ? pairOf(left[first + half + k], right[first + half + k])
                                                  : PairSection{{1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
        group[k] = QuadSection{{front.b0[0], front.b0[1], back.b0[0], back.b0[1]},
                               {front.b1[0], front.b1[1], back.b1[0], back.b1[1]},
                               {front.b2[0], front.b2[1], back.b2[0], back.b2[1]},
                               {front.a1[0], front.a1[1], back.a1[0], back.a1[1]},
                               {front.a2[0], front.a2[1], back.a2[0], back.a2[1]},
                               {front.z1[0], front.z1[1], back.z1[0], back.z1[1]},
                               {front.z2[0], front.z2[1], back.z2[0], back.z2[1]}};
    }
    pipelinedRunners[half - 1](group, signal, frames);
    for (std::size_t k = 0; k < count; ++k) {
        const QuadSection& q = group[k < half ? k : k - half];
        const std::size_t lane = k < half ? 0 : 2;
        left[first + k].z1 = q.z1[lane];
        left[first + k].z2 = q.z2[lane];
        right[first + k].z1 = q.z1[lane + 1];
        right[first + k].z2 = q.z2[lane + 1];
    }
}

} // namespace

void processStereoSection(Biquad& left, Biquad& right, double* frames, std::size_t count) noexcept
{
    PairSection s = pairOf(left, right);
    for (std::size_t i = 0; i < count; ++i) {
        Pair x;
        std::memcpy(&x, frames + 2 * i, sizeof x);
        step(x, s.b0, s.b1, s.b2, s.a1, s.a2, s.z1, s.z2);
        std::memcpy(frames + 2 * i, &x, sizeof x);
    }
    left.z1 = s.z1[0];
    left.z2 = s.z2[0];
    right.z1 = s.z1[1];
    right.z2 = s.z2[1];
}

void processStereoCascade(double gain, std::span<Biquad> left, std::span<Biquad> right, std::span<float> leftSamples,
                          std::span<float> rightSamples) noexcept
{
    const std::size_t sections = left.size() < right.size() ? left.size() : right.size();
    const std::size_t frames = leftSamples.size() < rightSamples.size() ? leftSamples.size() : rightSamples.size();
    const bool quadLanes = hasQuadLanes();
    Pair signal[chunkFrames];

    for (std::size_t start = 0; start < frames; start += chunkFrames) {
        const std::size_t n = frames - start < chunkFrames ? frames - start : chunkFrames;
        const float* const l = leftSamples.data() + start;
        const float* const r = rightSamples.data() + start;
        for (std::size_t i = 0; i < n; ++i)
            signal[i] = Pair{gain * static_cast<double>(l[i]), gain * static_cast<double>(r[i])};
        for (std::size_t first = 0; first < sections; first += groupSections) {
            const std::size_t count = sections - first < groupSections ? sections - first : groupSections;
            runSections(left, right, first, count, signal, n, quadLanes);
        }
        float* const lo = leftSamples.data() + start;
        float* const ro = rightSamples.data() + start;
        for (std::size_t i = 0; i < n; ++i) {
            lo[i] = static_cast<float>(signal[i][0]);
            ro[i] = static_cast<float>(signal[i][1]);
        }
    }
    for (std::size_t k = 0; k < sections; ++k) {
        left[k].settleState();
        right[k].settleState();
    }
}

} // namespace kelmar
