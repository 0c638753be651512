#pragma once

// The system-wide listening stage in front of every controlled application's
// chain: a listening equaliser, a loudness balancer and up to two hosted
// plug-in slots, closed by a ceiling limiter (the processors are
// GlobalListeningProcessor's). Read leniently field by field.

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/ListeningBalancerSettings.hpp"
#include "KelmarCore/ListeningEQSettings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <vector>

namespace kelmar {

struct GlobalListeningSettings {
    static constexpr std::size_t maxAudioUnitSlots = 2;

    bool enabled = false;
    ListeningEQSettings equalizer;
    ListeningBalancerSettings balancer;
    // Validated by the constructor and the reader; an assigned list is
    // validated again by activeAudioUnitSlots and pluginChain.
    std::vector<EffectSlot> audioUnitSlots;

    // Same as off().
    GlobalListeningSettings() = default;
    GlobalListeningSettings(bool enabled, ListeningEQSettings equalizer, ListeningBalancerSettings balancer,
        std::vector<EffectSlot> audioUnitSlots);

    // Off, flat, the balancer's defaults, no slots.
    static GlobalListeningSettings off() { return {}; }

    // Plug-in slots whose component is an effect or a music effect, the
    // first of each id, at most two.
    static std::vector<EffectSlot> validatedSlots(const std::vector<EffectSlot>& slots);

    // The validated slots that are not bypassed; none while disabled.
    std::vector<EffectSlot> activeAudioUnitSlots() const;
    // The validated slots as a chain without boost, bypassed while disabled.
    ChainSettings pluginChain() const;
    // Enabled, and the equaliser is not neutral, the balancer changes audio,
    // or a plug-in slot is active.
    bool changesAudio() const;
    // Whether both need the same built-in processors (slots not compared).
    bool matchesDSP(const GlobalListeningSettings& other) const noexcept;

    friend bool operator==(const GlobalListeningSettings&, const GlobalListeningSettings&) = default;

    // Must be an object; each field reads leniently ("audioUnitSlots" whole:
    // one unreadable slot empties it), then the slots are validated.
    nlohmann::json toJSON() const;
    static GlobalListeningSettings fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
