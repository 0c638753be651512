#include "TolvanAppModel/AppRowModel.hpp"

#include "TolvanAppModel/AudioDevicesModel.hpp"
#include "TolvanAppModel/EffectKindTexts.hpp"
#include "TolvanAppModel/JoinedText.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/VolumeLaw.hpp"

#include "TolvanCore/AudioOnsetPolicy.hpp"

#include "KelmarCore/OverdriveSettings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>

namespace tolvan {

namespace {

bool isTrue(const std::optional<bool>& value) { return value.value_or(false); }

bool hasPrefix(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

// ---- Layout and redraws

bool rowUsesCompactLayout(bool compactWindow, bool adaptiveCompact) { return compactWindow || adaptiveCompact; }

std::string rowLayoutSignature(const AppLiveStatus& app, const TolvanStatus& status, const TolvanConfig& config)
{
    // Whether the row is soloed is drawn in place (its S and its shade),
    // so a Solo that begins or ends keeps the row's controls where they are.
    std::string sig = fmt::format("{}|{}|{}|{}|{}|{:.0f}|{}|{:.6f}|{}|{}", app.id, app.displayName,
                                  app.isPlayingAudio, app.engaged, app.directLocked, app.addedLatencyMS,
                                  app.addedLatencySamples, app.boost, app.redirectUID, isTrue(app.steadyVolume));
    // Which lines show, not what they say: their texts change in place.
    for (const auto& line : AppRowTexts::stateLines(app, status))
        sig += fmt::format("|l{}{}{}", static_cast<int>(line.kind), line.symbol, line.help.empty());
    sig += fmt::format("|s{}", status.soloAppIDs.has_value());
    sig += fmt::format("|m{}", status.stageMode);
    const DeviceRedirectSnapshot redirect(app, status, redirectNickname(app, config));
    sig += "|r" + redirect.label + redirect.labelGlyph + redirect.helpText + redirect.defaultItemTitle;
    for (const auto& d : redirect.devices) sig += "|d" + d.id + "\x1f" + d.name;
    const auto stored = config.app(app.id);
    if (stored) {
        sig += fmt::format("|f{}|o{:.6f}|b{}", stored->favorite, stored->chain.overdrive.multiplier,
                           stored->chain.bypassed);
        for (const auto& slot : stored->chain.slots)
            sig += fmt::format("|e{}\x1f{}\x1f{}\x1f{}", slot.id, PinnedChips::label(slot), slot.bypassed,
                               static_cast<int>(slot.kind));
        for (const auto& id : stored->pinnedEffectIDs) sig += "|p" + id;
    }
    sig += fmt::format("|c{}", config.ui.compactWindow);
    return sig;
}

std::string rowSignature(const AppLiveStatus& app, const TolvanStatus& status, const TolvanConfig& config)
{
    std::string sig = rowLayoutSignature(app, status, config) + fmt::format("|v{:.6f}|{}", app.volume, app.muted);
    for (const auto& line : AppRowTexts::stateLines(app, status))
        sig += "|t" + line.text + line.help;
    return sig + "|" + AppRowTexts::accessibilitySummary(app, status);
}

// ---- Control styles

TapLook tapLook(TapStyle style, double pressed)
{
    if (!std::isfinite(pressed)) pressed = 0;
    TapLook look;
    if (style == TapStyle::icon) look.opacity = 1 - 0.12 * pressed;
    look.scale = 1 - (style == TapStyle::icon ? 0.08 : 0.03) * pressed;
    look.offsetY = 0.5 * pressed;
    return look;
}

double tapSpring(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    // An underdamped spring released at rest: angular frequency from the
    // response (its undamped period), decaying by the damping fraction.
    constexpr double response = 0.22, damping = 0.65;
    const double natural = 2 * std::numbers::pi / response;
    const double decay = damping * natural;
    const double ringing = natural * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * seconds)
        * (std::cos(ringing * seconds) + decay / ringing * std::sin(ringing * seconds));
}

Color chromeWellColor(bool active, bool hovering, bool light)
{
    if (active) return Tokens::signalSoft();
    if (hovering) return light ? Color{0, 0, 0, 0.04} : Color{1, 1, 1, 0.05};
    return Color{0, 0, 0, 0};
}

Color muteSpeakerFill(bool muted, bool hovering, bool light)
{
    if (muted) {
        Color red = Tokens::meterRed();
        red.opacity *= 0.14;
        return red;
    }
    return chromeWellColor(false, hovering, light);
}

// ---- Identity and state texts

namespace AppRowTexts {

bool soloExcludes(const AppLiveStatus& app, const TolvanStatus& status)
{
    if (!status.soloAppIDs || status.soloAppIDs->empty()) return false;
    const auto& ids = *status.soloAppIDs;
    return std::find(ids.begin(), ids.end(), app.id) == ids.end();
}

bool needsTap(const AppLiveStatus& app)
{
    // The row of an application nobody controls names the device it was put
    // on; only an output the user chose in Tolvan needs a tap.
    const bool chosenOutput = !app.redirectUID.empty() && app.userControlled.value_or(true);
    return app.muted || app.volume < 0.9999 || app.boost > 1.001 || chosenOutput;
}

std::optional<RowLine> subline(const AppLiveStatus& app)
{
    if (!(needsTap(app) && !app.engaged && (app.muted || !app.directLocked))) return std::nullopt;
    if (app.isPlayingAudio)
        return RowLine{RowLine::Kind::subline, "Connecting controls\u2026", "arrow.triangle.2.circlepath",
                       Tokens::meterAmber(),
                       "The audio system is attaching Tolvan's volume and mute path to " + app.displayName + "."};
    return RowLine{RowLine::Kind::subline, "Waiting for audio", "play.circle", Tokens::dim(),
                   app.displayName + " is silent. Tolvan will attach this setting when it starts producing audio."};
}

// The device the application plays to is muted: the default output, or the
// device it is redirected to.
static bool playsToMutedOutput(const AppLiveStatus& app, const TolvanStatus& status)
{
    if (app.redirectUID.empty() || app.redirectUID == status.defaultOutputUID) return status.outputMuted;
    const auto device = std::find_if(status.devices.begin(), status.devices.end(),
                                     [&](const DeviceLiveStatus& d) { return d.id == app.redirectUID; });
    return device != status.devices.end() && device->muted;
}

std::vector<RowLine> stateLines(const AppLiveStatus& app, const TolvanStatus& status)
{
    std::vector<RowLine> lines;
    const bool excluded = soloExcludes(app, status);
    if (!app.isPlayingAudio && app.secondsSinceAudio && *app.secondsSinceAudio <= 300)
        lines.push_back({RowLine::Kind::heard, "Heard " + AudioOnsetPolicy::agoText(*app.secondsSinceAudio), "",
                         Tokens::faint(), ""});
    if (app.directLocked) {
        RowLine badge{RowLine::Kind::bypassBadge, "", "shield.checkered", Tokens::meterGreen(), ""};
        if (app.muted) badge.text = app.engaged ? "Bypassed \u00b7 muted" : "Bypassed \u00b7 mute pending";
        else if (excluded) badge.text = app.engaged ? "Bypassed \u00b7 Solo silence" : "Bypassed \u00b7 Solo pending";
        else badge.text = "Bypassed \u00b7 0 ms";
        if (!app.engaged && (app.muted || excluded)) badge.color = Tokens::meterAmber();
        if (app.engaged) badge.help = "A silence-only tap is active. Unmute or end Solo to restore the direct path.";
        else if (app.muted || excluded) badge.help = "Waiting for a silence-only tap; audio may still be audible.";
        else badge.help = "Tolvan is fully out of this app's audio path. Click power to resume saved settings.";
        lines.push_back(badge);
    }
    if (excluded && !app.directLocked)
        lines.push_back({RowLine::Kind::solo, app.engaged ? "Silenced by Solo" : "Solo pending", "speaker.slash",
                         app.engaged ? Tokens::meterRed() : Tokens::meterAmber(), ""});
    if (playsToMutedOutput(app, status))
        lines.push_back({RowLine::Kind::subline, "Output muted", "speaker.slash.fill", Tokens::meterRed(),
                         "The output " + app.displayName + " plays to is muted. Turn off MUTE ALL to hear it."});
    if (app.controlIssue)
        lines.push_back({RowLine::Kind::controlIssue, "Audio control unavailable", "exclamationmark.triangle.fill",
                         Tokens::meterRed(), *app.controlIssue});
    else if (status.stageMode && needsTap(app))
        // Nothing is connecting while Bypass All holds every setting back.
        lines.push_back({RowLine::Kind::subline, "Bypass All is on", "shield.checkered", Tokens::dim(),
                         "Bypass All released " + app.displayName +
                             "'s audio: it plays untouched. Its settings return when Bypass All is turned off."});
    else if (auto line = subline(app))
        lines.push_back(*line);
    return lines;
}

bool showsMeter(const AppLiveStatus& app) { return !app.directLocked && (app.engaged || app.isPlayingAudio); }

std::string accessibilitySummary(const AppLiveStatus& app, const TolvanStatus& status)
{
    std::vector<std::string> parts{app.displayName};
    parts.push_back(app.muted ? "muted" : "volume " + VolumeLaw::displayDBFromFader(app.volume));
    if (app.boost > 1.001) parts.push_back(fmt::format("boost {} percent", truncatedInteger(app.boost * 100)));
    if (app.isPlayingAudio) parts.push_back("making sound now");
    else if (app.secondsSinceAudio && *app.secondsSinceAudio <= 15)
        parts.push_back(
            fmt::format("last heard {} seconds ago", std::max<std::int64_t>(1, roundedInteger(*app.secondsSinceAudio))));
    if (isTrue(app.soloed)) parts.push_back("soloed");
    else if (soloExcludes(app, status)) parts.push_back(app.engaged ? "silenced by Solo" : "Solo pending");
    if (app.engaged) parts.push_back("engaged");
    else if (app.directLocked) parts.push_back("true bypass, zero latency");
    else parts.push_back("direct path");
    return join(parts, ", ");
}

} // namespace AppRowTexts

// ---- Buttons

namespace AppRowButtons {

RowButton favorite(const AppLiveStatus& app, bool pinned)
{
    const std::string& name = app.displayName;
    if (pinned) return {"star.fill", "Remove " + name + " from favorites", "Remove " + name + " from favorites", true};
    return {"star", "Favorite " + name + " for keyboard shortcuts while it is active", "Add " + name + " to favorites",
            false};
}

RowButton dragHandle(const AppLiveStatus& app)
{
    // Only a drag: Arrange has its own button, so a click on the handle does nothing.
    return {"line.3.horizontal", "Drag " + app.displayName + " onto another app to reorder",
            "Drag " + app.displayName + " to reorder"};
}

std::optional<RowButton> solo(const AppLiveStatus& app, const TolvanStatus& status)
{
    if (!status.soloAppIDs) return std::nullopt;
    const auto& ids = *status.soloAppIDs;
    const bool soloed = std::find(ids.begin(), ids.end(), app.id) != ids.end();
    const std::string& name = app.displayName;
    RowButton b;
    b.symbol = "S";
    b.active = soloed;
    b.enabled = !status.stageMode;
    b.help = soloed ? "Remove " + name + " from Solo; tap another S to keep it playing"
                    : "Solo " + name + " with the selected apps. Alt-click to solo only this app.";
    b.accessibility = soloed ? "Remove " + name + " from Solo" : "Solo " + name;
    return b;
}

RowButton bypass(const AppLiveStatus& app)
{
    if (app.directLocked)
        return {"power", "Resume Tolvan with this app's saved settings", "Resume Tolvan for " + app.displayName, true};
    return {"power", "True bypass this app: untouched OS audio path, zero added latency",
            "True bypass " + app.displayName, false};
}

RowButton effects(const AppLiveStatus& app, const AppAudioState& stored, bool stripOpen)
{
    const bool active = !stored.chain.slots.empty() || app.boost > 1.001 || stripOpen;
    return {"FX", "Effects for " + app.displayName + ": EQ, Compressor, Boost, Headphone EQ, your plugins",
            "Effects for " + app.displayName, active};
}

RowButton remove(const AppLiveStatus& app)
{
    return {"xmark", "Remove " + app.displayName + " from Tolvan. Restore from Add App or Undo.",
            "Remove " + app.displayName + " from Tolvan"};
}

RowButton muteSpeaker(bool muted, double level)
{
    const std::string text = muted ? "Unmute" : "Mute";
    return {RowMeter::speakerSymbol(muted, level), text, text, muted};
}

bool muteEnabled(const AppLiveStatus& app, const TolvanStatus& status)
{
    return !(app.directLocked && !status.soloAppIDs);
}

bool faderEnabled(const AppLiveStatus& app) { return !(app.directLocked || app.muted); }

std::string faderHelp(const AppLiveStatus& app)
{
    return app.directLocked ? "Resume Tolvan to change this app's level." : "";
}

TolvanRequest favoriteRequest(const AppLiveStatus& app, bool pinned, const TolvanConfig& config)
{
    const auto count = std::count_if(config.apps.begin(), config.apps.end(), [](const auto& a) { return a.favorite; });
    return TolvanRequest{TolvanRequest::SetFavorite{app.id, !pinned, static_cast<std::int64_t>(count)}};
}

} // namespace AppRowButtons

// ---- Pinned chips

namespace PinnedChips {

std::vector<kelmar::EffectSlot> slots(const AppAudioState& stored)
{
    std::vector<kelmar::EffectSlot> out;
    for (const auto& id : stored.pinnedEffectIDs) {
        const auto& all = stored.chain.slots;
        auto it = std::find_if(all.begin(), all.end(), [&](const auto& s) { return s.id == id; });
        if (it != all.end()) out.push_back(*it);
    }
    return out;
}

std::string label(const kelmar::EffectSlot& slot)
{
    if (!slot.nickname.empty()) return slot.nickname;
    return EffectKindTexts::chip(slot);
}

std::string accessibility(const kelmar::EffectSlot& slot)
{
    return label(slot) + ", " + (slot.bypassed ? "bypassed" : "enabled");
}

std::optional<kelmar::ChainSettings> toggled(const kelmar::ChainSettings& chain, const std::string& slotID)
{
    auto copy = chain;
    auto it = std::find_if(copy.slots.begin(), copy.slots.end(), [&](const auto& s) { return s.id == slotID; });
    if (it == copy.slots.end()) return std::nullopt;
    it->bypassed = !it->bypassed;
    return copy;
}

} // namespace PinnedChips

// ---- Meter, speaker and latency badge

namespace RowMeter {

std::array<Color, capsules> capsuleColors(int segments, bool measured)
{
    std::array<Color, capsules> out;
    for (int i = 0; i < capsules; ++i) {
        if (measured && i < segments) out[i] = i < 8 ? Tokens::meterGreen() : Tokens::meterAmber();
        else out[i] = Tokens::nodeEdge();
    }
    return out;
}

std::string accessibility(int segments, bool measured)
{
    if (!measured) return "Playback active; level is unmeasured on the direct path";
    return fmt::format("Output level {} percent", static_cast<std::int64_t>(segments) * 10);
}

std::string speakerSymbol(bool muted, double level)
{
    if (muted) return "speaker.slash.fill";
    if (level < 0.01) return "speaker.fill";
    if (level < 0.34) return "speaker.wave.1.fill";
    if (level < 0.67) return "speaker.wave.2.fill";
    return "speaker.wave.3.fill";
}

std::string latencyText(double ms) { return fmt::format("+{:.0f} ms", ms); }

std::string latencyHelp(std::int64_t samples)
{
    return fmt::format("{} samples of added latency while this app is controlled. Direct apps pay zero.", samples);
}

std::string latencyAccessibility(double ms) { return fmt::format("added latency {:.0f} milliseconds", ms); }

} // namespace RowMeter

Color appTileColor(const std::string& bundleID)
{
    std::string id = bundleID;
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct Group {
        std::vector<std::string_view> words;
        Color color;
    };
    static const std::vector<Group> groups{
        {{"spotify"}, Color::rgb255(29, 185, 84)},
        {{"chrome", "safari", "thebrowser", "firefox", "edge", "brave"}, Color::rgb255(79, 142, 247)},
        {{"pianoteq", "reaper", "logic", "mainstage", "musescore", "ableton", "protools", "cubase", "garageband"},
         Color::rgb255(155, 124, 246)},
        {{"anthropic", "openai", "chatgpt", "claude"}, Color::rgb255(240, 111, 84)},
        {{"apple.music", "apple.tv", "quicktime"}, Color::rgb255(116, 128, 145)},
    };
    for (const auto& group : groups)
        for (auto word : group.words)
            if (id.find(word) != std::string::npos) return group.color;
    return Color::rgb255(49, 166, 166);
}

// ---- Redirect and boost menus

namespace {

std::string transportGlyph(DeviceLiveStatus::Transport transport)
{
    using T = DeviceLiveStatus::Transport;
    switch (transport) {
    case T::builtin: return "laptopcomputer";
    case T::usb: return "hifispeaker.fill";
    case T::bluetooth: return "airpods.gen3";
    case T::airplay: return "airplay.audio";
    case T::aggregate:
    case T::virtual_:
    case T::other: return "hifispeaker";
    }
    return "hifispeaker";
}

} // namespace

DeviceRedirectSnapshot::DeviceRedirectSnapshot(const AppLiveStatus& app, const TolvanStatus& status,
                                               const std::optional<std::string>& nickname)
    : appID(app.id), appName(app.displayName), redirectUID(app.redirectUID), isDefault(app.redirectUID.empty())
{
    if (isDefault) {
        label = "Default";
        labelGlyph = "arrow.triangle.branch";
    } else if (auto device = status.device(redirectUID)) {
        label = device->name;
        labelGlyph = transportGlyph(device->transport);
    } else {
        label = "Disconnected";
        labelGlyph = "hifispeaker";
        isDisconnected = true;
    }
    if (!isDisconnected) {
        helpText = "Where " + appName + " plays. Default follows your system output; or pin it to one device.";
    } else {
        helpText = appName + " is pinned to a device that is not connected right now";
        if (nickname && !nickname->empty()) helpText += " (" + *nickname + ")";
        helpText += ". Device ID: " + redirectUID + ". Reconnect it, or pick another output.";
    }
    defaultItemTitle = "Default output";
    if (auto device = status.device(status.defaultOutputUID)) defaultItemTitle += " (" + device->name + ")";
    for (const auto& device : outputDevices(status)) devices.push_back({device.id, device.name});
}

std::vector<StableMenuEntry> DeviceRedirectSnapshot::entries() const
{
    using K = StableMenuEntry::Kind;
    std::vector<StableMenuEntry> out{
        {"default", defaultItemTitle, K::action, isDefault, true},
        {"default-divider", "", K::separator, false, false},
        {"device-heading", "Play only on", K::heading, false, false},
    };
    if (devices.empty()) out.push_back({"devices-empty", AudioDevicesModel::noOutputsText(), K::heading, false, false});
    for (const auto& d : devices) out.push_back({"device:" + d.id, d.name, K::action, d.id == redirectUID, true});
    return out;
}

std::string DeviceRedirectSnapshot::accessibilityText() const { return appName + " plays on " + label; }

std::string DeviceRedirectSnapshot::toolTip() const
{
    if (isDefault || isDisconnected) return helpText;
    return "Output: " + label + ". " + helpText;
}

std::optional<std::string> DeviceRedirectSnapshot::choice(const std::string& id)
{
    if (id == "default") return std::string();
    if (hasPrefix(id, "device:")) return id.substr(7);
    return std::nullopt;
}

std::optional<std::string> redirectNickname(const AppLiveStatus& app, const TolvanConfig& config)
{
    for (const auto& device : config.devices)
        if (device.id == app.redirectUID) return device.nickname;
    return std::nullopt;
}

std::vector<StableMenuEntry> BoostMenuSnapshot::entries() const
{
    std::vector<StableMenuEntry> out;
    for (double step : kelmar::OverdriveSettings::steps)
        out.push_back({fmt::format("boost:{:.1f}", step), fmt::format("{}\u00d7", truncatedInteger(step)),
                       StableMenuEntry::Kind::action, std::fabs(boost - step) < 0.01, true});
    return out;
}

// A boost that is not a finite number reads as no boost (1×).
std::string BoostMenuSnapshot::label() const
{
    return fmt::format("{}\u00d7", std::isfinite(boost) ? roundedInteger(boost) : 1);
}

bool BoostMenuSnapshot::boosted() const { return boost > 1.001; }

std::string BoostMenuSnapshot::accessibilityText() const
{
    return fmt::format("Level Boost {} times", std::isfinite(boost) ? roundedInteger(boost) : 1);
}

std::string BoostMenuSnapshot::helpText() { return "Level Boost: choose 1\u00d7, 2\u00d7, 3\u00d7 or 4\u00d7. A limiter prevents clipping."; }

std::optional<double> BoostMenuSnapshot::choice(const std::string& id)
{
    if (!hasPrefix(id, "boost:")) return std::nullopt;
    const std::string rest = id.substr(6);
    double value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
    return value;
}

kelmar::ChainSettings boostedChain(const AppAudioState& stored, double multiplier)
{
    auto chain = stored.chain;
    chain.overdrive = kelmar::OverdriveSettings(multiplier);
    return chain;
}

// ---- Row menu

namespace RowMenu {

std::vector<RowMenuItem> items(const RowMenuInputs& in, const TolvanStatus& status, const TolvanConfig& config)
{
    using K = RowMenuItem::Kind;
    const auto& app = in.app;
    std::vector<RowMenuItem> out;
    out.push_back({K::button, "mute", app.muted ? "Unmute" : "Mute"});
    if (status.soloAppIDs)
        out.push_back({K::button, "solo", isTrue(app.soloed) ? "Remove from Solo" : "Add to Solo", !status.stageMode});
    out.push_back({K::toggle, "steady", "Steady Volume: tame loud ads", true, isTrue(app.steadyVolume), false,
                   "Rides sudden loud material (ad breaks, channel jumps) back down to this app's normal loudness. "
                   "Quiet passages are never pumped up."});
    const bool timed = !app.directLocked;
    out.push_back({K::submenu, "timed", "Timed Mute", timed, false, false, "",
                   {{K::button, "timed:30", "30 seconds", timed},
                    {K::button, "timed:60", "1 minute", timed},
                    {K::button, "timed:120", "2 minutes", timed},
                    {K::button, "timed:cancel", "Cancel timer", timed}}});
    out.push_back({K::button, "add-plugin", "Add a plugin\u2026"});
    const auto& leave = config.smart.leaveAloneBundleIDs;
    out.push_back({K::toggle, "leave-alone", "Smart: Leave This App Alone", true,
                   std::find(leave.begin(), leave.end(), app.id) != leave.end(), false,
                   "Follow-Me and Auto-Duck will never lower this app"});
    out.push_back({K::divider, "divider-1", ""});
    out.push_back({K::button, "favorite", in.pinned ? "Remove from favorites" : "Add to favorites"});
    out.push_back({K::submenu, "order", "Order", true, false, false, "",
                   {{K::button, "order:top", "Move to Top", in.canMoveToTop},
                    {K::button, "order:up", "Move Up", in.canMoveUp},
                    {K::button, "order:down", "Move Down", in.canMoveDown}}});
    out.push_back({K::button, "bypass",
                   app.directLocked ? "Resume Tolvan (keep settings)" : "True Bypass (keep settings)"});
    out.push_back({K::button, "disengage", "Reset controls and return to direct"});
    out.push_back({K::button, "reset", "Reset app"});
    out.push_back({K::divider, "divider-2", ""});
    out.push_back({K::button, "remove", "Remove from Tolvan", true, false, true});
    return out;
}

std::optional<TolvanRequest> request(const std::string& id, const RowMenuInputs& in, const TolvanConfig& config,
                                     bool toggleValue)
{
    const std::string& bundleID = in.app.id;
    using R = TolvanRequest;
    if (id == "mute") return R{R::SetAppMuted{bundleID, !in.app.muted}};
    if (id == "solo") return R{R::SetAppSolo{bundleID, !isTrue(in.app.soloed)}};
    if (id == "steady") return R{R::SetAppSteadyVolume{bundleID, toggleValue}};
    if (id == "timed:30") return R{R::SetTimedMute{bundleID, 30.0}};
    if (id == "timed:60") return R{R::SetTimedMute{bundleID, 60.0}};
    if (id == "timed:120") return R{R::SetTimedMute{bundleID, 120.0}};
    if (id == "timed:cancel") return R{R::CancelTimedMute{bundleID}};
    if (id == "disengage") return R{R::DisengageApp{bundleID}};
    if (id == "reset") return R{R::ResetApp{bundleID}};
    if (id == "favorite") return AppRowButtons::favoriteRequest(in.app, in.pinned, config);
    return std::nullopt;
}

SmartSettings leaveAlone(SmartSettings smart, const std::string& bundleID, bool on)
{
    auto& ids = smart.leaveAloneBundleIDs;
    ids.erase(std::remove(ids.begin(), ids.end(), bundleID), ids.end());
    if (on) ids.push_back(bundleID);
    return smart;
}

} // namespace RowMenu

} // namespace tolvan
