#include "KelmarCore/EffectSlot.hpp"

#include "KelmarCore/PluginPreset.hpp"

#include "Support/JSONCoding.hpp"

#include <fmt/format.h>

namespace kelmar {

nlohmann::json EffectSlot::toJSON() const
{
    json::Json out = json::Json::object();
    out["id"] = id;
    out["kind"] = std::string(rawValue(kind));
    out["nickname"] = nickname;
    out["bypassed"] = bypassed;
    out["settingsJSON"] = json::encode(settingsJSON);
    json::putOptionalWith(out, "auComponent", auComponent, [](const AUComponentKey& k) { return k.toJSON(); });
    json::putOptional(out, "audioUnitPreset", audioUnitPreset);
    return out;
}

EffectSlot EffectSlot::fromJSON(const nlohmann::json& value)
{
    json::requireObject(value, "EffectSlot");
    const auto kindText = json::required<std::string>(value, "kind");
    const auto kind = effectKindFromRawValue(kindText);
    if (!kind) throw json::DecodingError(fmt::format("\"kind\": unknown effect kind \"{}\"", kindText));
    return {
        json::required<std::string>(value, "id"),
        *kind,
        json::required<std::string>(value, "nickname"),
        json::required<bool>(value, "bypassed"),
        json::required<json::Bytes>(value, "settingsJSON"),
        json::optionalWith(value, "auComponent", AUComponentKey::fromJSON),
        json::optional<json::Bytes>(value, "audioUnitPreset"),
    };
}

std::optional<std::string> EffectSlot::presetProblem() const
{
    // An empty preset is no saved state, not damaged state.
    if (!audioUnitPreset || audioUnitPreset->empty()) return std::nullopt;
    const auto preset = PluginPreset::read(*audioUnitPreset);
    if (const auto* problem = std::get_if<std::string>(&preset))
        return fmt::format("the plug-in state of slot \"{}\" cannot be read: {}", id, *problem);
    return std::nullopt;
}

std::optional<std::string> EffectSlot::firstPresetProblem(const std::vector<EffectSlot>& slots)
{
    for (const auto& slot : slots)
        if (auto problem = slot.presetProblem()) return problem;
    return std::nullopt;
}

std::vector<std::string> EffectSlot::dropUnreadablePresets(std::vector<EffectSlot>& slots)
{
    std::vector<std::string> dropped;
    std::erase_if(slots, [&](const EffectSlot& slot) {
        auto problem = slot.presetProblem();
        if (problem) dropped.push_back(std::move(*problem));
        return problem.has_value();
    });
    return dropped;
}

} // namespace kelmar
