#include "KelmarCore/SourceChain.hpp"

#include <cmath>

namespace kelmar {
namespace {

constexpr double bandQ = 0.9;
constexpr double highpassQ = 0.707;

} // namespace

void SourceChain::configure(const EQSettings& eq, double gainDB, double sampleRate) noexcept
{
    hpf.setHighpass(eq.highpassHz, sampleRate, highpassQ);
    low.setPeaking(120, sampleRate, eq.lowDB, bandQ);
    mid.setPeaking(1000, sampleRate, eq.midDB, bandQ);
    high.setPeaking(8000, sampleRate, eq.highDB, bandQ);
    gainLinear = gainDB <= -120 ? 0.0 : std::pow(10.0, gainDB / 20.0);
}

void SourceChain::process(std::span<float> buffer) noexcept
{
    if (buffer.empty()) return;
    for (float& sample : buffer) {
        double x = sample;
        x = hpf.process(x);
        x = low.process(x);
        x = mid.process(x);
        x = high.process(x);
        sample = static_cast<float>(x * gainLinear);
    }
    hpf.settleState();
    low.settleState();
    mid.settleState();
    high.settleState();
}

} // namespace kelmar
