#include "KelmarCore/GlobalListeningSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

namespace kelmar {

namespace {

// 'aufx' and 'aumf': the component types that can run as an effect.
constexpr std::uint32_t effectType = 0x61756678;
constexpr std::uint32_t musicEffectType = 0x61756D66;

} // namespace

GlobalListeningSettings::GlobalListeningSettings(
    bool isEnabled, ListeningEQSettings eq, ListeningBalancerSettings levelBalancer, std::vector<EffectSlot> slots)
    : enabled(isEnabled)
    , equalizer(std::move(eq))
    , balancer(levelBalancer)
    , audioUnitSlots(validatedSlots(slots))
{
}

std::vector<EffectSlot> GlobalListeningSettings::validatedSlots(const std::vector<EffectSlot>& slots)
{
    std::vector<EffectSlot> kept;
    std::unordered_set<std::string> ids;
    for (const auto& slot : slots) {
        if (kept.size() == maxAudioUnitSlots) break;
        if (slot.kind != EffectKind::audioUnit || !slot.auComponent) continue;
        if (slot.auComponent->type != effectType && slot.auComponent->type != musicEffectType) continue;
        if (!ids.insert(slot.id).second) continue;
        kept.push_back(slot);
    }
    return kept;
}

std::vector<EffectSlot> GlobalListeningSettings::activeAudioUnitSlots() const
{
    if (!enabled) return {};
    auto slots = validatedSlots(audioUnitSlots);
    std::erase_if(slots, [](const EffectSlot& s) { return s.bypassed; });
    return slots;
}

ChainSettings GlobalListeningSettings::pluginChain() const
{
    ChainSettings chain;
    chain.slots = validatedSlots(audioUnitSlots);
    chain.overdrive = OverdriveSettings(1.0);
    chain.bypassed = !enabled;
    return chain;
}

bool GlobalListeningSettings::changesAudio() const
{
    if (!enabled) return false;
    return !equalizer.isNeutral() || balancer.changesAudio() || !activeAudioUnitSlots().empty();
}

bool GlobalListeningSettings::matchesDSP(const GlobalListeningSettings& other) const noexcept
{
    return enabled == other.enabled && equalizer.bands == other.equalizer.bands
        && balancer.enabled == other.balancer.enabled && balancer.targetDBFS == other.balancer.targetDBFS
        && balancer.strengthPercent == other.balancer.strengthPercent;
}

nlohmann::json GlobalListeningSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["enabled"] = enabled;
    out["equalizer"] = equalizer.toJSON();
    out["balancer"] = balancer.toJSON();
    out["audioUnitSlots"] = json::encodeArray(audioUnitSlots, [](const EffectSlot& s) { return s.toJSON(); });
    return out;
}

GlobalListeningSettings GlobalListeningSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "GlobalListeningSettings");
    auto readSlots = [](const json::Json& v) { return json::decodeArray(v, "audioUnitSlots", EffectSlot::fromJSON); };
    return GlobalListeningSettings(json::lenient<bool>(value, "enabled", false),
        json::lenientWith(value, "equalizer", ListeningEQSettings::flat(), ListeningEQSettings::fromJSON),
        json::lenientWith(value, "balancer", ListeningBalancerSettings::defaults(), ListeningBalancerSettings::fromJSON),
        json::lenientWith(value, "audioUnitSlots", std::vector<EffectSlot>{}, readSlots));
}

} // namespace kelmar
