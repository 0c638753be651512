#include "KelmarCore/EffectKindTable.hpp"

#include "KelmarCore/BalancePan.hpp"
#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/HeadphoneEQ.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/MagicLeveler.hpp"
#include "KelmarCore/NoiseSuppressor.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"
#include "KelmarCore/OneKnobCompressor.hpp"
#include "Support/JSONCoding.hpp"

#include <cassert>
#include <memory>
#include <optional>
#include <string>

namespace kelmar {

namespace {

using KindRow = EffectKindTable::Row;

// ---- Helpers of the rows

// A settings document read by `read`, or nothing when it does not decode.
template <class Read>
auto decodedSettings(const std::vector<std::uint8_t>& document, Read&& read)
    -> std::optional<decltype(read(json::Json()))>
{
    try {
        return read(json::parse(std::span<const std::uint8_t>(document)));
    } catch (...) {
        return std::nullopt;
    }
}

// The compact JSON document of a settings record.
template <class Settings>
std::vector<std::uint8_t> settingsDocument(const Settings& settings)
{
    const std::string text = json::dump(settings.toJSON());
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> noInitialSettings()
{
    return {};
}

// Drives `processor`, whose latency is 0 unless the row sets one.
template <class Processor>
EffectProcessor driven(std::shared_ptr<Processor> processor)
{
    return EffectProcessor{
        [processor](std::span<float> left, std::span<float> right) { processor->process(left, right); },
        [](void) -> std::int64_t { return 0; }};
}

// ---- Each kind's processor

EffectProcessor makeEQ10(const EffectSlot& slot, double sampleRate)
{
    auto eq = std::make_shared<EQ10>();
    const auto settingsOf = [](const EffectSlot& s) {
        return decodedSettings(s.settingsJSON, EQ10Settings::fromJSON).value_or(EQ10Settings::flat());
    };
    eq->configure(settingsOf(slot), sampleRate);
    auto processor = driven(eq);
    processor.retune = [eq, settingsOf, sampleRate](const EffectSlot& s) { eq->retune(settingsOf(s), sampleRate); };
    return processor;
}

EffectProcessor makeCompressor(const EffectSlot& slot, double sampleRate)
{
    auto compressor = std::make_shared<OneKnobCompressor>();
    compressor->configure(CompressorSettings::decodeOrDisabled(slot.settingsJSON), sampleRate);
    return driven(compressor);
}

EffectProcessor makeLeveler(const EffectSlot& slot, double sampleRate)
{
    auto leveler = std::make_shared<MagicLeveler>();
    leveler->configure(LevelerSettings::decodeOrDisabled(slot.settingsJSON), sampleRate);
    auto processor = driven(leveler);
    processor.latency = [leveler] { return leveler->latencySamples(); };
    return processor;
}

EffectProcessor makeHeadphoneEQ(const EffectSlot& slot, double sampleRate)
{
    auto headphone = std::make_shared<HeadphoneEQ>();
    const auto profile = decodedSettings(slot.settingsJSON, HeadphoneProfile::fromJSON);
    headphone->configure(profile, sampleRate, profile.has_value());
    return driven(headphone);
}

EffectProcessor makeBalancePan(const EffectSlot& slot, double)
{
    auto balance = std::make_shared<BalancePan>();
    balance->configure(BalancePanSettings::decodeOrDisabled(slot.settingsJSON));
    return driven(balance);
}

EffectProcessor makeNoiseSuppressor(const EffectSlot& slot, double sampleRate)
{
    auto suppressor = std::make_shared<NoiseSuppressor>();
    suppressor->configure(NoiseSuppressorSettings::decodeOrDisabled(slot.settingsJSON), sampleRate);
    return driven(suppressor);
}

// ---- The table

constexpr std::array<KindRow, effectKindCount> engineRows{{
    {EffectKind::eq10, "eq10", [] { return settingsDocument(EQ10Settings::flat()); }, makeEQ10},
    {EffectKind::compressor, "compressor",
        [] { return settingsDocument(CompressorSettings(0.35, CompressorVoicing::music, true)); }, makeCompressor},
    {EffectKind::magicBoost, "magicBoost", [] { return settingsDocument(LevelerSettings(0.5, true)); }, makeLeveler},
    {EffectKind::headphoneEQ, "headphoneEQ", noInitialSettings, makeHeadphoneEQ},
    {EffectKind::balancePan, "balancePan", [] { return settingsDocument(BalancePanSettings(0, true)); },
        makeBalancePan},
    {EffectKind::noiseSuppressor, "noiseSuppressor",
        [] { return settingsDocument(NoiseSuppressorSettings(0.5, true)); }, makeNoiseSuppressor},
    {EffectKind::audioUnit, "audioUnit", noInitialSettings, nullptr},
}};

// A kind left without a row shows as a row of the first kind out of place.
constexpr bool oneRowPerKindInOrder(const std::array<KindRow, effectKindCount>& rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind != static_cast<EffectKind>(i) || rows[i].rawValue.empty() || !rows[i].initialSettings)
            return false;
    return true;
}
static_assert(oneRowPerKindInOrder(engineRows), "EffectKindTable needs one row per effect kind, in the kinds' order");

} // namespace

const EffectKindTable::Row& EffectKindTable::row(EffectKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    assert(index < engineRows.size() && "an effect kind outside its cases");
    return engineRows[index];
}

const std::array<EffectKindTable::Row, effectKindCount>& EffectKindTable::rows()
{
    return engineRows;
}

} // namespace kelmar
