#pragma once

// Everything an application's row shows and offers, derived from the
// application's live status, the shown status and the stored configuration:
// its state lines and accessibility summary, the texts and states of its
// buttons, its pinned chips, meter, mute speaker and latency badge, its
// icon tile colour, the redirect and boost menus, and the row menu. Plain
// functions, so each rule is tested without a display; the views only draw.

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "KelmarCore/EffectSlot.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

// ---- Layout and redraws

// Two lines when the configuration asks for the compact window or the panel
// asks for compact rows; one line otherwise.
bool rowUsesCompactLayout(bool compactWindow, bool adaptiveCompact);

// Everything a row shows of its application, the status and the stored
// configuration, as one text: the panel rebuilds a row only when its text
// changed. Meter levels move the row's own meter and are left out.
std::string rowSignature(const AppLiveStatus& app, const TolvanStatus& status, const TolvanConfig& config);
// The part of it that decides which controls and lines the row lays out:
// while it stays the same, a changed level, mute or state text is drawn in
// place, so the row keeps its widgets and its focused control.
std::string rowLayoutSignature(const AppLiveStatus& app, const TolvanStatus& status, const TolvanConfig& config);

// ---- Control styles

// How a tapped control is drawn while pressed: icon buttons fade a little
// and shrink to 92 %, pill buttons shrink to 97 %; both sink half a point.
// `pressed` runs from 0 (up) to 1 (down); a spring may carry it past either.
enum class TapStyle { icon, pill };
struct TapLook {
    double opacity = 1;
    double scale = 1;
    double offsetY = 0;
    bool operator==(const TapLook&) const = default;
};
TapLook tapLook(TapStyle style, double pressed);
// The spring a press and a release move by (response 0.22 s, damping
// fraction 0.65): how far it has gone, `seconds` after it set off, from 0
// towards its target at 1; it overshoots a little, then settles.
double tapSpring(double seconds);
// When the spring is within a thousandth of its target for good.
inline constexpr double tapSpringSettleSeconds = 0.39;

// The well behind an icon control: lit when the control is on, faintly
// shaded under the pointer otherwise (darker on the light palette).
Color chromeWellColor(bool active, bool hovering, bool light);
// The mute speaker's well: red while muted, the hover shade otherwise.
Color muteSpeakerFill(bool muted, bool hovering, bool light);

// ---- Identity and state texts

struct RowLine {
    enum class Kind { heard, bypassBadge, solo, controlIssue, subline };
    Kind kind = Kind::heard;
    std::string text;
    std::string symbol; // empty: no glyph
    Color color;
    std::string help;
    bool operator==(const RowLine&) const = default;
};

namespace AppRowTexts {
// Solo list present, not empty and without this application.
bool soloExcludes(const AppLiveStatus& app, const TolvanStatus& status);
// Muted, turned down, boosted or redirected: a tap must carry the setting.
bool needsTap(const AppLiveStatus& app);
// The lines under the name, top to bottom (the meter line aside).
std::vector<RowLine> stateLines(const AppLiveStatus& app, const TolvanStatus& status);
std::optional<RowLine> subline(const AppLiveStatus& app);
// Whether the meter line shows, and the latency badge with it.
bool showsMeter(const AppLiveStatus& app);
std::string accessibilitySummary(const AppLiveStatus& app, const TolvanStatus& status);
} // namespace AppRowTexts

// ---- Buttons

struct RowButton {
    std::string symbol;
    std::string help;
    std::string accessibility;
    bool active = false;
    bool enabled = true;
    bool operator==(const RowButton&) const = default;
};

namespace AppRowButtons {
RowButton favorite(const AppLiveStatus& app, bool pinned);
RowButton dragHandle(const AppLiveStatus& app);
// Present only while the status carries a Solo list.
std::optional<RowButton> solo(const AppLiveStatus& app, const TolvanStatus& status);
RowButton bypass(const AppLiveStatus& app);
RowButton effects(const AppLiveStatus& app, const AppAudioState& stored, bool stripOpen);
RowButton remove(const AppLiveStatus& app);
RowButton muteSpeaker(bool muted, double level);
// The mute speaker is disabled for a bypassed row unless a Solo list shows.
bool muteEnabled(const AppLiveStatus& app, const TolvanStatus& status);
bool faderEnabled(const AppLiveStatus& app);
std::string faderHelp(const AppLiveStatus& app);

// The favourite request: the rank is the number of favourites now.
TolvanRequest favoriteRequest(const AppLiveStatus& app, bool pinned, const TolvanConfig& config);
} // namespace AppRowButtons

// ---- Pinned chips

namespace PinnedChips {
// The pinned slots that still exist, in pinned order.
std::vector<kelmar::EffectSlot> slots(const AppAudioState& stored);
std::string label(const kelmar::EffectSlot& slot);
std::string accessibility(const kelmar::EffectSlot& slot);
// The chain with that slot's bypass flipped; none when the slot is gone.
std::optional<kelmar::ChainSettings> toggled(const kelmar::ChainSettings& chain, const std::string& slotID);
} // namespace PinnedChips

// ---- Meter, speaker and latency badge

namespace RowMeter {
inline constexpr int capsules = 10;
std::array<Color, capsules> capsuleColors(int segments, bool measured);
std::string accessibility(int segments, bool measured);
std::string speakerSymbol(bool muted, double level);
std::string latencyText(double ms);
std::string latencyHelp(std::int64_t samples);
std::string latencyAccessibility(double ms);
} // namespace RowMeter

// The tint of an application's icon tile, by kind of application.
Color appTileColor(const std::string& bundleID);

// ---- Redirect and boost menus

struct DeviceRedirectSnapshot {
    std::string appID;
    std::string appName;
    std::string redirectUID;
    bool isDefault = true;
    bool isDisconnected = false;
    std::string label;
    std::string labelGlyph;
    std::string helpText;
    std::string defaultItemTitle;
    std::vector<MixerDevicePick> devices;

    DeviceRedirectSnapshot() = default;
    DeviceRedirectSnapshot(const AppLiveStatus& app, const TolvanStatus& status,
                           const std::optional<std::string>& nickname);
    bool operator==(const DeviceRedirectSnapshot&) const = default;

    std::vector<StableMenuEntry> entries() const;
    std::string accessibilityText() const;
    // The picker's tool tip: the device's whole name (the picker may show
    // it shortened), then what the picker does.
    std::string toolTip() const;
    // The UID a choice names ("" for Default); none for other ids.
    static std::optional<std::string> choice(const std::string& id);
};

// The nickname the configuration gives the redirect device, if any.
std::optional<std::string> redirectNickname(const AppLiveStatus& app, const TolvanConfig& config);

struct BoostMenuSnapshot {
    std::string appID;
    double boost = 1.0;
    bool operator==(const BoostMenuSnapshot&) const = default;

    std::vector<StableMenuEntry> entries() const;
    std::string label() const;
    bool boosted() const;
    std::string accessibilityText() const;
    static std::string helpText();
    static std::optional<double> choice(const std::string& id);
};

// A boost chosen on the row, as a chain edit carrying the new overdrive,
// so the next effects edit keeps it.
kelmar::ChainSettings boostedChain(const AppAudioState& stored, double multiplier);

// ---- Row menu

struct RowMenuItem {
    enum class Kind { button, toggle, submenu, divider };
    Kind kind = Kind::button;
    std::string id;
    std::string title;
    bool enabled = true;
    bool checked = false;
    bool destructive = false;
    std::string toolTip = {};
    std::vector<RowMenuItem> children = {};
    bool operator==(const RowMenuItem&) const = default;
};

struct RowMenuInputs {
    AppLiveStatus app;
    bool pinned = false;
    bool canMoveToTop = false;
    bool canMoveUp = false;
    bool canMoveDown = false;
};

namespace RowMenu {
std::vector<RowMenuItem> items(const RowMenuInputs& in, const TolvanStatus& status, const TolvanConfig& config);
// The request an item sends by itself; none for items that call the client,
// the panel or the row.
std::optional<TolvanRequest> request(const std::string& itemID, const RowMenuInputs& in, const TolvanConfig& config,
                                     bool toggleValue);
// Leave Alone set on or off: every entry of the app removed, then appended
// when on.
SmartSettings leaveAlone(SmartSettings smart, const std::string& bundleID, bool on);
} // namespace RowMenu

} // namespace tolvan
