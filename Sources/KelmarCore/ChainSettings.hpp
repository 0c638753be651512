#pragma once

// An effect chain as stored and sent: the slots in processing order, the
// output boost applied after them, and a switch for the whole chain. Plain
// values; the render chain turns them into running processors.

#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/OverdriveSettings.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace kelmar {

struct ChainSettings {
    std::vector<EffectSlot> slots;
    OverdriveSettings overdrive;
    bool bypassed = false;

    // No slots, no boost, not bypassed.
    static ChainSettings empty() { return {}; }

    // Whether running the chain leaves the audio as it is: a bypassed chain,
    // or one whose slots are all bypassed (or absent) and whose boost is
    // neutral. Any slot that is not bypassed counts, whatever its settings.
    bool isNeutral() const noexcept;

    // Swaps the first slot with id `slotID` with its neighbour towards the
    // start (`up`) or the end. An unknown id, or a move past either end,
    // changes nothing.
    void move(const std::string& slotID, bool up);

    friend bool operator==(const ChainSettings&, const ChainSettings&) = default;

    // {"slots": [...], "overdrive": {"multiplier": n}, "bypassed": b}, all
    // required; any slot that fails to read fails the chain.
    nlohmann::json toJSON() const;
    static ChainSettings fromJSON(const nlohmann::json& value);
};

} // namespace kelmar
