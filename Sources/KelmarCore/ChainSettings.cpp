#include "KelmarCore/ChainSettings.hpp"

#include "Support/JSONCoding.hpp"

#include <algorithm>
#include <utility>

namespace kelmar {

bool ChainSettings::isNeutral() const noexcept
{
    if (bypassed) return true;
    if (std::any_of(slots.begin(), slots.end(), [](const EffectSlot& s) { return !s.bypassed; })) return false;
    return overdrive.isNeutral();
}

void ChainSettings::move(const std::string& slotID, bool up)
{
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const EffectSlot& s) { return s.id == slotID; });
    if (it == slots.end()) return;
    const auto index = static_cast<std::size_t>(it - slots.begin());
    if (up) {
        if (index == 0) return;
        std::swap(slots[index], slots[index - 1]);
    } else {
        if (index + 1 >= slots.size()) return;
        std::swap(slots[index], slots[index + 1]);
    }
}

nlohmann::json ChainSettings::toJSON() const
{
    json::Json out = json::Json::object();
    out["slots"] = json::encodeArray(slots, [](const EffectSlot& s) { return s.toJSON(); });
    out["overdrive"] = overdrive.toJSON();
    out["bypassed"] = bypassed;
    return out;
}

ChainSettings ChainSettings::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "ChainSettings");
    ChainSettings out;
    out.slots = json::decodeArray(json::member(value, "slots"), "slots", EffectSlot::fromJSON);
    out.overdrive = json::requiredWith(value, "overdrive", OverdriveSettings::fromJSON);
    out.bypassed = json::required<bool>(value, "bypassed");
    return out;
}

} // namespace kelmar
