#include "TolvanAppModel/EffectKindTexts.hpp"

#include "KelmarCore/EffectSlot.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "Support/JSONCoding.hpp"

#include <cassert>
#include <exception>
#include <span>

namespace tolvan {

namespace {

using kelmar::EffectKind;
using Offer = EffectKindTexts::Offer;

// "Headphone EQ: " and the profile's name, or the label alone when the
// slot's profile does not read.
std::string headphoneLabel(const EffectKindTexts& row, const kelmar::EffectSlot& slot)
{
    try {
        const auto profile =
            kelmar::HeadphoneProfile::fromJSON(kelmar::json::parse(std::span<const std::uint8_t>(slot.settingsJSON)));
        return std::string(row.label) + ": " + profile.name;
    } catch (const std::exception&) {
        return std::string(row.label);
    }
}

// The plug-in's name and maker; the label for a slot that names none.
std::string pluginLabel(const EffectKindTexts& row, const kelmar::EffectSlot& slot)
{
    if (!slot.auComponent) return std::string(row.label);
    return slot.auComponent->name + " (" + slot.auComponent->manufacturerName + ")";
}

std::string pluginShortLabel(const EffectKindTexts& row, const kelmar::EffectSlot& slot)
{
    return slot.auComponent ? slot.auComponent->name : std::string(row.shortLabel);
}

constexpr std::array<EffectKindTexts, kelmar::effectKindCount> textRows{{
    {EffectKind::eq10, "10-Band EQ", "EQ", Offer::menuEntry, "eq10", "10-Band EQ"},
    {EffectKind::compressor, "Compressor", "Comp", Offer::menuEntry, "compressor", "Compressor"},
    {EffectKind::noiseSuppressor, "Noise Suppressor", "Denoise", Offer::menuEntry, "noise-suppressor",
        "Noise Suppressor"},
    {EffectKind::magicBoost, "Magic Boost", "Boost", Offer::menuEntry, "magic-boost", "Magic Boost"},
    {EffectKind::headphoneEQ, "Headphone EQ", "HP EQ", Offer::headphoneProfiles, "headphone", "Headphone EQ",
        headphoneLabel},
    {EffectKind::balancePan, "Balance", "Bal", Offer::menuEntry, "balance-pan", "Balance and Pan"},
    {EffectKind::audioUnit, "Plug-in", "Plug-in", Offer::pluginBrowser, "audio-unit", "LV2 Plug-in\u2026",
        pluginLabel, pluginShortLabel},
}};

// Each kind has exactly one row, with its names.
constexpr bool oneTextRowPerKind(const std::array<EffectKindTexts, kelmar::effectKindCount>& rows)
{
    std::array<bool, kelmar::effectKindCount> seen{};
    for (const auto& row : rows) {
        const auto index = static_cast<std::size_t>(row.kind);
        if (index >= seen.size() || seen[index]) return false;
        if (row.label.empty() || row.shortLabel.empty() || row.menuKey.empty() || row.menuTitle.empty()) return false;
        seen[index] = true;
    }
    return true;
}
static_assert(oneTextRowPerKind(textRows), "EffectKindTexts needs one row per effect kind");

// Each kind's row in `textRows`.
constexpr std::array<std::size_t, kelmar::effectKindCount> textRowOfKind = [] {
    std::array<std::size_t, kelmar::effectKindCount> index{};
    for (std::size_t i = 0; i < textRows.size(); ++i) index[static_cast<std::size_t>(textRows[i].kind)] = i;
    return index;
}();

} // namespace

const EffectKindTexts& EffectKindTexts::of(kelmar::EffectKind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    assert(index < textRowOfKind.size() && "an effect kind outside its cases");
    return textRows[textRowOfKind[index]];
}

const std::array<EffectKindTexts, kelmar::effectKindCount>& EffectKindTexts::inMenuOrder()
{
    return textRows;
}

std::string EffectKindTexts::title(const kelmar::EffectSlot& slot)
{
    const auto& row = of(slot.kind);
    return row.slotLabel ? row.slotLabel(row, slot) : std::string(row.label);
}

std::string EffectKindTexts::chip(const kelmar::EffectSlot& slot)
{
    const auto& row = of(slot.kind);
    return row.slotShortLabel ? row.slotShortLabel(row, slot) : std::string(row.shortLabel);
}

} // namespace tolvan
