#pragma once

// One effect in a chain. The slot carries its processor's settings as an
// encoded JSON document (`settingsJSON`) that only the processor's kind
// interprets; reading a chain never parses it.

#include "KelmarCore/AUComponentKey.hpp"
#include "KelmarCore/EffectKind.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelmar {

struct EffectSlot {
    std::string id;
    EffectKind kind = EffectKind::eq10;
    std::string nickname;
    bool bypassed = false;
    // UTF-8 bytes of the settings record's JSON document (Base64 in JSON).
    std::vector<std::uint8_t> settingsJSON;
    // For an `audioUnit` slot: the plug-in to host and its saved state.
    std::optional<AUComponentKey> auComponent;
    std::optional<std::vector<std::uint8_t>> audioUnitPreset;

    EffectSlot() = default;
    EffectSlot(std::string id, EffectKind kind, std::string nickname, bool bypassed,
               std::vector<std::uint8_t> settingsJSON, std::optional<AUComponentKey> auComponent = std::nullopt,
               std::optional<std::vector<std::uint8_t>> audioUnitPreset = std::nullopt)
        : id(std::move(id)), kind(kind), nickname(std::move(nickname)), bypassed(bypassed),
          settingsJSON(std::move(settingsJSON)), auComponent(std::move(auComponent)),
          audioUnitPreset(std::move(audioUnitPreset))
    {
    }

    friend bool operator==(const EffectSlot&, const EffectSlot&) = default;

    // Why the plug-in state the slot carries cannot be restored, or none
    // (also when it carries none, or an empty one).
    std::optional<std::string> presetProblem() const;
    // The first slot's problem in `slots`, or none.
    static std::optional<std::string> firstPresetProblem(const std::vector<EffectSlot>& slots);
    // Removes the slots whose plug-in state cannot be read and says why each went.
    static std::vector<std::string> dropUnreadablePresets(std::vector<EffectSlot>& slots);

    // Required: "id", "kind" (a kind's stored name, exactly),
    // "nickname", "bypassed", "settingsJSON" (standard Base64). Optional and
    // written only when present: "auComponent", "audioUnitPreset" (absent or
    // null reads as none). Throws json::DecodingError on anything else.
    nlohmann::json toJSON() const;
    static EffectSlot fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
