#include "KelmarCore/CrossCorrelation.hpp"

#include <kissfft/kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace kelmar::CrossCorrelation {
namespace {

struct FreeConfig {
    void operator()(kiss_fftr_cfg config) const { std::free(config); }
};
using Plan = std::unique_ptr<std::remove_pointer_t<kiss_fftr_cfg>, FreeConfig>;

// The largest transform set up; beyond it the measurement gives up.
constexpr std::size_t largestTransform = std::size_t{1} << 30;

// The first n samples with their mean removed, zero-padded to size.
std::vector<float> centred(std::span<const float> block, std::size_t n, std::size_t size)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += block[i];
    const auto mean = static_cast<float>(sum / static_cast<double>(n));
    std::vector<float> out(size, 0.0f);
    for (std::size_t i = 0; i < n; ++i) out[i] = block[i] - mean;
    return out;
}

double energy(const std::vector<float>& samples)
{
    double sum = 0;
    for (const float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
    return sum;
}

} // namespace

Result measure(std::span<const float> a, std::span<const float> b, std::int64_t maxLag)
{
    const std::size_t n = std::min(a.size(), b.size());
    if (n < 17 || maxLag < 1) return {0, 0};
    const std::size_t reach = std::min(n - 1, static_cast<std::size_t>(maxLag));
    const auto L = static_cast<std::int64_t>(reach);

    // Large enough that the circular correlation equals the linear one for
    // every lag searched.
    std::size_t N = 1;
    while (N < n + reach + 1) {
        N <<= 1;
        if (N > largestTransform) return {0, 0};
    }

    Plan forward(kiss_fftr_alloc(static_cast<int>(N), 0, nullptr, nullptr));
    Plan inverse(kiss_fftr_alloc(static_cast<int>(N), 1, nullptr, nullptr));
    if (!forward || !inverse) return {0, 0};

    const std::vector<float> ca = centred(a, n, N);
    const std::vector<float> cb = centred(b, n, N);

    const std::size_t bins = N / 2 + 1;
    std::vector<kiss_fft_cpx> A(bins), B(bins), C(bins);
    kiss_fftr(forward.get(), ca.data(), A.data());
    kiss_fftr(forward.get(), cb.data(), B.data());
    // conj(A) x B. The DC and Nyquist bins of a real signal are real, so
    // this is the packed product with DC and Nyquist taken separately.
    for (std::size_t k = 0; k < bins; ++k) {
        C[k].r = A[k].r * B[k].r + A[k].i * B[k].i;
        C[k].i = A[k].r * B[k].i - A[k].i * B[k].r;
    }
    std::vector<float> R(N);
    kiss_fftri(inverse.get(), C.data(), R.data());
    // This transform pair gives N r(k); the convention the results keep is
    // R(k) = 4N r(k) (a packed real transform doubles each forward pass).
    for (float& value : R) value *= 4.0f;

    const auto at = [&](std::int64_t lag) {
        return R[static_cast<std::size_t>(lag >= 0 ? lag : lag + static_cast<std::int64_t>(N))];
    };

    std::int64_t best = -L;
    float bestValue = -std::numeric_limits<float>::infinity();
    for (std::int64_t k = -L; k <= L; ++k) {
        if (at(k) > bestValue) {
            bestValue = at(k);
            best = k;
        }
    }

    double offset = 0;
    if (best > -L && best < L) {
        const double y0 = at(best - 1);
        const double y1 = at(best);
        const double y2 = at(best + 1);
        const double d = y0 - 2 * y1 + y2;
        if (std::fabs(d) > 1e-12) {
            offset = 0.5 * (y0 - y2) / d;
            if (std::fabs(offset) > 1) offset = 0;
        }
    }

    double confidence = 0;
    const double norm = std::sqrt(energy(ca) * energy(cb));
    if (norm > 0) {
        // R carries 4N, so dividing by 4N leaves the correlation coefficient.
        confidence = static_cast<double>(at(best)) / (4.0 * static_cast<double>(N)) / norm;
        if (!(confidence > 0)) confidence = 0;
        else if (confidence > 1) confidence = 1;
    }
    return {static_cast<double>(best) + offset, confidence};
}

} // namespace kelmar::CrossCorrelation
