#include "KelmarCore/RenderChain.hpp"

#include "KelmarCore/EffectKindTable.hpp"

#include <limits>

namespace kelmar {

RenderChain::Entry RenderChain::makeEntry(const EffectSlot& slot, double sampleRate)
{
    const auto& row = EffectKindTable::row(slot.kind);
    if (!row.makeProcessor) return Entry{slot.id, slot.kind, hostedPlugin(slot.id)};
    return Entry{slot.id, slot.kind, row.makeProcessor(slot, sampleRate)};
}

EffectProcessor RenderChain::hostedPlugin(const std::string& slotID)
{
    // The plug-in lives outside; the hooks are looked up at each call so a
    // new hook takes effect without a rebuild. The entry lives inside the
    // chain, so the chain outlives every call.
    return EffectProcessor{
        [this, id = slotID](std::span<float> left, std::span<float> right) {
            if (externalAURender) externalAURender(id, left, right);
        },
        [this, id = slotID]() -> std::int64_t { return externalAULatencySamples ? externalAULatencySamples(id) : 0; }};
}

void RenderChain::configure(const ChainSettings& settings, double sampleRate)
{
    if (matches(settings, sampleRate)) return;
    appliedSettings_ = settings;
    appliedSampleRate_ = sampleRate;
    ++rebuildCount_;

    processors_.clear();
    slotIDs_.clear();
    for (const auto& slot : settings.slots) slotIDs_.push_back(slot.id);
    chainBypassed_ = settings.bypassed;
    for (const auto& slot : settings.slots) {
        if (slot.bypassed) continue;
        processors_.push_back(makeEntry(slot, sampleRate));
    }

    overdriveActive_ = !(settings.overdrive.multiplier <= 1.001);
    overdrive_.configure(settings.overdrive, sampleRate, 0.0, false);
}

bool RenderChain::retune(const ChainSettings& settings, double sampleRate)
{
    if (!appliedSettings_ || appliedSampleRate_ != sampleRate) return false;
    const ChainSettings& applied = *appliedSettings_;
    if (applied.bypassed != settings.bypassed || !(applied.overdrive == settings.overdrive)
        || applied.slots.size() != settings.slots.size())
        return false;
    std::vector<std::pair<const Entry*, const EffectSlot*>> changes;
    auto entry = processors_.begin();
    for (std::size_t i = 0; i < settings.slots.size(); ++i) {
        const EffectSlot& was = applied.slots[i];
        const EffectSlot& now = settings.slots[i];
        if (was.id != now.id || was.kind != now.kind || was.bypassed != now.bypassed
            || was.auComponent != now.auComponent || was.audioUnitPreset != now.audioUnitPreset)
            return false;
        if (now.bypassed) continue; // no processor to tell
        if (was.settingsJSON != now.settingsJSON) {
            if (!entry->processor.retune) return false;
            changes.emplace_back(&*entry, &now);
        }
        ++entry;
    }
    for (const auto& [changed, slot] : changes) changed->processor.retune(*slot);
    appliedSettings_ = settings;
    return true;
}

bool RenderChain::matches(const ChainSettings& settings, double sampleRate) const
{
    return appliedSettings_.has_value() && *appliedSettings_ == settings && appliedSampleRate_ == sampleRate;
}

void RenderChain::process(std::span<float> left, std::span<float> right) noexcept
{
    if (chainBypassed_) return;
    for (const auto& entry : processors_) entry.processor.process(left, right);
    if (overdriveActive_) overdrive_.process(left, right);
}

std::int64_t RenderChain::latencySamples() const noexcept
{
    if (chainBypassed_) return 0;
    std::int64_t total = 0;
    for (const auto& entry : processors_) total += entry.processor.latency();
    if (overdriveActive_ && overdrive_.isActive()) total += overdrive_.lookaheadFrames();
    return total;
}

namespace LatencyMath {

double ms(std::int64_t samples, double sampleRate) noexcept
{
    if (!(sampleRate > 0.0)) return 0.0;
    return static_cast<double>(samples) / sampleRate * 1000.0;
}

std::int64_t engagedPathSamples(
    std::int64_t tapBufferFrames, std::int64_t chainSamples, std::int64_t outputBufferFrames) noexcept
{
    std::int64_t sum = 0;
    for (const std::int64_t part : {tapBufferFrames, chainSamples, outputBufferFrames})
        if (__builtin_add_overflow(sum, part, &sum))
            sum = part > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

} // namespace LatencyMath

} // namespace kelmar
