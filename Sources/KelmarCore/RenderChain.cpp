#include "KelmarCore/RenderChain.hpp"

#include "KelmarCore/BalancePan.hpp"
#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/MagicLeveler.hpp"
#include "KelmarCore/NoiseSuppressor.hpp"
#include "KelmarCore/OneKnobCompressor.hpp"

#include <limits>
#include <memory>

namespace kelmar {

namespace {

// A settings document read by `read`, or nothing when it does not decode.
template <class Read>
auto decoded(const std::vector<std::uint8_t>& document, Read&& read) -> std::optional<decltype(read(json::Json()))>
{
    try {
        return read(json::parse(std::span<const std::uint8_t>(document)));
    } catch (...) {
        return std::nullopt;
    }
}

// An entry driving `processor`, whose latency is 0 unless the caller sets
// one.
template <class Processor>
RenderChain::Entry entryFor(const EffectSlot& slot, std::shared_ptr<Processor> processor)
{
    return RenderChain::Entry{slot.id, slot.kind,
        [processor](std::span<float> left, std::span<float> right) { processor->process(left, right); },
        [](void) -> std::int64_t { return 0; }};
}

} // namespace

RenderChain::Entry RenderChain::makeEntry(const EffectSlot& slot, double sampleRate)
{
    const auto& document = slot.settingsJSON;
    switch (slot.kind) {
    case EffectKind::eq10: {
        auto eq = std::make_shared<EQ10>();
        const auto settingsOf = [](const EffectSlot& s) {
            return decoded(s.settingsJSON, EQ10Settings::fromJSON).value_or(EQ10Settings::flat());
        };
        eq->configure(settingsOf(slot), sampleRate);
        auto entry = entryFor(slot, eq);
        entry.retune = [eq, settingsOf, sampleRate](const EffectSlot& s) { eq->retune(settingsOf(s), sampleRate); };
        return entry;
    }
    case EffectKind::compressor: {
        auto compressor = std::make_shared<OneKnobCompressor>();
        compressor->configure(CompressorSettings::decodeOrDisabled(document), sampleRate);
        return entryFor(slot, compressor);
    }
    case EffectKind::magicBoost: {
        auto leveler = std::make_shared<MagicLeveler>();
        leveler->configure(LevelerSettings::decodeOrDisabled(document), sampleRate);
        auto entry = entryFor(slot, leveler);
        entry.latency = [leveler] { return leveler->latencySamples(); };
        return entry;
    }
    case EffectKind::headphoneEQ: {
        auto headphone = std::make_shared<HeadphoneEQ>();
        const auto profile = decoded(document, HeadphoneProfile::fromJSON);
        headphone->configure(profile, sampleRate, profile.has_value());
        return entryFor(slot, headphone);
    }
    case EffectKind::balancePan: {
        auto balance = std::make_shared<BalancePan>();
        balance->configure(BalancePanSettings::decodeOrDisabled(document));
        return entryFor(slot, balance);
    }
    case EffectKind::noiseSuppressor: {
        auto suppressor = std::make_shared<NoiseSuppressor>();
        suppressor->configure(NoiseSuppressorSettings::decodeOrDisabled(document), sampleRate);
        return entryFor(slot, suppressor);
    }
    case EffectKind::audioUnit: {
        // The plug-in lives outside; the hooks are looked up at each call so
        // a new hook takes effect without a rebuild. The entry lives inside
        // the chain, so the chain outlives every call.
        const std::string id = slot.id;
        return Entry{id, slot.kind,
            [this, id](std::span<float> left, std::span<float> right) {
                if (externalAURender) externalAURender(id, left, right);
            },
            [this, id]() -> std::int64_t { return externalAULatencySamples ? externalAULatencySamples(id) : 0; }};
    }
    }
    return Entry{slot.id, slot.kind, [](std::span<float>, std::span<float>) {}, [] { return std::int64_t{0}; }};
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
            if (!entry->retune) return false;
            changes.emplace_back(&*entry, &now);
        }
        ++entry;
    }
    for (const auto& [changed, slot] : changes) changed->retune(*slot);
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
    for (const auto& entry : processors_) entry.process(left, right);
    if (overdriveActive_) overdrive_.process(left, right);
}

std::int64_t RenderChain::latencySamples() const noexcept
{
    if (chainBypassed_) return 0;
    std::int64_t total = 0;
    for (const auto& entry : processors_) total += entry.latency();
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
