#pragma once

// The effect kinds as the application names and offers them: one row per
// kind, in the add menu's order, and the one place the application lists
// them. The engine's columns of each kind (stored name, initial settings,
// processor) are kelmar::EffectKindTable; the editor a kind opens under its
// slot is chosen by kind in SlotEditorView::showEditor.

#include "KelmarCore/EffectKind.hpp"

#include <array>
#include <string>
#include <string_view>

namespace kelmar {
struct EffectSlot;
}

namespace tolvan {

struct EffectKindTexts {
    // How the strip's add menu offers the kind.
    enum class Offer {
        // One entry, `menuKey` titled `menuTitle`, that adds a slot with the
        // kind's initial settings.
        menuEntry,
        // A section after a divider (`menuKey` + "-divider"): the heading
        // `menuTitle` (`menuKey` + "-heading"), one entry per bundled
        // headphone profile and the import of a profile file.
        headphoneProfiles,
        // After a divider (`menuKey` + "-divider"), the entry `menuKey`
        // titled `menuTitle`, which opens the plug-in browser.
        pluginBrowser,
    };

    kelmar::EffectKind kind;
    // The slot's title in the strip ("10-Band EQ").
    std::string_view label;
    // The slot's chip on the application's row ("EQ").
    std::string_view shortLabel;
    Offer offer;
    std::string_view menuKey;
    std::string_view menuTitle;
    // The title and the chip of a slot that names more than its kind (its
    // headphone profile, its plug-in); null: `label` and `shortLabel`.
    std::string (*slotLabel)(const EffectKindTexts& row, const kelmar::EffectSlot& slot) = nullptr;
    std::string (*slotShortLabel)(const EffectKindTexts& row, const kelmar::EffectSlot& slot) = nullptr;

    static const EffectKindTexts& of(kelmar::EffectKind kind);
    // Every row, in the add menu's order.
    static const std::array<EffectKindTexts, kelmar::effectKindCount>& inMenuOrder();

    // The slot's title in the strip; never its nickname.
    static std::string title(const kelmar::EffectSlot& slot);
    // The slot's chip on the application's row; never its nickname.
    static std::string chip(const kelmar::EffectSlot& slot);
};

} // namespace tolvan
