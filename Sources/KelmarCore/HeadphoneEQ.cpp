#include "KelmarCore/HeadphoneEQ.hpp"

#include "KelmarCore/Audio.hpp"

#include <cmath>

namespace kelmar {

void HeadphoneEQ::configure(const std::optional<HeadphoneProfile>& profile, double sampleRate, bool enabled)
{
    if (!profile || !enabled) {
        active_ = false;
        return;
    }
    // Stored profiles are not clamped: a preamp whose gain is not a finite
    // number (NaN, or so many dB that the gain overflows) would turn silence
    // into NaN, so it counts as no gain.
    const double linear = Audio::linear(profile->preampDB);
    const double preamp = std::isfinite(linear) ? linear : 1.0;

    const std::size_t n = profile->filters.size();
    std::vector<Biquad> cascade(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const ParametricFilter& f = profile->filters[i];
        Biquad& section = cascade[i];
        switch (f.kind) {
        case ParametricFilter::Kind::peaking: section.setPeaking(f.freqHz, sampleRate, f.gainDB, f.q); break;
        case ParametricFilter::Kind::lowShelf: section.setLowShelf(f.freqHz, sampleRate, f.gainDB, f.q); break;
        case ParametricFilter::Kind::highShelf: section.setHighShelf(f.freqHz, sampleRate, f.gainDB, f.q); break;
        }
        cascade[n + i] = section;
    }
    // Everything that can fail is done; now switch over.
    cascade_ = std::move(cascade);
    preampLinear_ = preamp;
    active_ = true;
}

void HeadphoneEQ::process(std::span<float> left, std::span<float> right) noexcept
{
    if (!active_ || left.empty()) return;
    const std::size_t n = cascade_.size() / 2;
    processStereoCascade(preampLinear_, std::span(cascade_).first(n), std::span(cascade_).last(n), left, right);
}

} // namespace kelmar
