// The panel's lists of applications: the live list in either order, the
// sound-onset trail, the strips of alerts and live chips, the active
// applications with their Solo texts, the arrange rows and the list of
// every application.

#include "TolvanAppModel/MixerPanelModel.hpp"

#include "TolvanAppModel/JoinedText.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/PanelTexts.hpp"

#include "TolvanCore/AppListPolicy.hpp"
#include "TolvanCore/AppSearchPolicy.hpp"
#include "TolvanCore/AudioOnsetPolicy.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tolvan {

namespace {

// Applications the panel lists in either order: those the list policy admits
// within three seconds of their last sound.
constexpr double recentWindow = 3.0;

const AppLiveStatus* findApp(const TolvanStatus& status, std::string_view id)
{
    for (const auto& app : status.apps)
        if (app.id == id) return &app;
    return nullptr;
}

std::set<std::string> mutedIDs(const TolvanStatus& status)
{
    std::set<std::string> out;
    for (const auto& app : status.apps)
        if (app.muted) out.insert(app.id);
    return out;
}

std::vector<AudioOnset> freshOnsets(const TolvanStatus& status, double now)
{
    const auto onsets = status.recentOnsets.value_or(std::vector<AudioOnset>{});
    return AudioOnsetPolicy::visible(onsets, mutedIDs(status), {}, now);
}

std::string lowercased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// ---- The live list

std::vector<AppLiveStatus> visibleApps(const TolvanStatus& status, AppOrderMode mode)
{
    std::vector<AppLiveStatus> shown;
    for (const auto& app : status.apps)
        if (AppListPolicy::shouldShow(app, recentWindow)) shown.push_back(app);
    switch (mode) {
    case AppOrderMode::custom: return AppListPolicy::ordered(std::move(shown));
    case AppOrderMode::live: return AppListPolicy::liveMixer(shown);
    }
    return shown;
}

std::vector<std::string> ids(const std::vector<AppLiveStatus>& apps)
{
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.id);
    return out;
}

// ---- Sound-onset trail

std::vector<AudioOnset> SoundTrail::entries(const TolvanStatus& status, double tick, bool hidingFreshApps)
{
    const auto onsets = status.recentOnsets.value_or(std::vector<AudioOnset>{});
    std::set<std::string> fresh;
    for (const auto& o : AudioOnsetPolicy::visible(onsets, mutedIDs(status), {}, tick)) fresh.insert(o.id);
    std::vector<AudioOnset> out;
    for (const auto& o : AudioOnsetPolicy::trail(onsets, tick)) {
        if (o.isApp()) {
            if (hidingFreshApps && fresh.count(o.id)) continue;
            if (!findApp(status, o.id)) continue;
        }
        out.push_back(o);
        if (out.size() == 4) break;
    }
    return out;
}

std::optional<DeviceLiveStatus> SoundTrail::speakers(const TolvanStatus& status)
{
    for (const auto& d : status.devices)
        if (d.isOutput && d.transport == DeviceLiveStatus::Transport::builtin && !d.hidden.value_or(false)) return d;
    return std::nullopt;
}

std::string SoundTrail::shortName(const std::string& bundleID)
{
    std::string last;
    std::size_t start = 0;
    while (start <= bundleID.size()) {
        const auto dot = bundleID.find('.', start);
        const auto piece = bundleID.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!piece.empty()) last = piece;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (last.empty()) last = bundleID;
    if (lowercased(last).rfind("claude", 0) == 0) return "Claude";
    if (!last.empty()) last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
    return last;
}

std::string SoundTrail::accessibility(std::size_t count)
{
    return fmt::format("What made that sound: {} recent source(s)", count);
}

std::vector<SoundTrail::Row> SoundTrail::rows(const TolvanStatus& status, double tick, bool hidingFreshApps)
{
    std::vector<Row> out;
    const auto speakerDevice = speakers(status);
    for (const auto& o : entries(status, tick, hidingFreshApps)) {
        Row row;
        row.id = o.id;
        const std::string ago = AudioOnsetPolicy::agoText(tick - o.startedAt);
        const auto kind = o.kind.value_or(AudioOnset::Kind::app);
        switch (kind) {
        case AudioOnset::Kind::app: {
            const auto* app = findApp(status, o.id);
            row.symbol = "waveform";
            row.title = app ? app->displayName : o.id;
            const bool muted = app && app->muted;
            row.detail = muted ? ago + " \u00b7 already muted in Tolvan" : ago;
            row.action = muted ? Action::unmute : Action::mute;
            row.actionTitle = muted ? "Unmute" : "Mute";
            row.target = o.id;
            break;
        }
        case AudioOnset::Kind::alert: {
            std::string front = "an unknown app";
            if (o.frontmostAppID) {
                const auto* app = findApp(status, *o.frontmostAppID);
                front = app ? app->displayName : shortName(*o.frontmostAppID);
            }
            row.symbol = "bell.badge";
            row.title = "System alert sound";
            row.detail = ago + " \u00b7 " + front +
                         " was in front. A system sound, not the app's own audio, so Tolvan's mutes do not apply.";
            row.action = Action::alertVolume;
            row.actionTitle = "Alert volume\u2026";
            break;
        }
        case AudioOnset::Kind::output: {
            row.symbol = "arrow.triangle.swap";
            row.title = "Output moved to " + o.label.value_or("another device");
            row.detail = ago + " \u00b7 it reconnected and the system's sound followed it.";
            if (speakerDevice && status.defaultOutputUID != speakerDevice->id) {
                row.action = Action::backToSpeakers;
                row.actionTitle = "Back to speakers";
                row.target = speakerDevice->id;
            }
            break;
        }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// ---- Strips

std::vector<AppLiveStatus> alertApps(const TolvanStatus& status, double now)
{
    std::vector<AppLiveStatus> out;
    for (const auto& o : freshOnsets(status, now))
        if (const auto* app = findApp(status, o.id)) out.push_back(*app);
    return out;
}

std::vector<AppLiveStatus> liveChipApps(const TolvanStatus& status, double now)
{
    std::set<std::string> fresh;
    for (const auto& o : freshOnsets(status, now)) fresh.insert(o.id);
    std::vector<AppLiveStatus> out;
    for (const auto& app : status.apps)
        if (app.isPlayingAudio && AppListPolicy::shouldShow(app, recentWindow) && !fresh.count(app.id))
            out.push_back(app);
    return AppListPolicy::ordered(std::move(out));
}

ChipTexts chipTexts(const AppLiveStatus& app)
{
    const auto& name = app.displayName;
    return {"Show " + name + "'s volume and controls", "Show controls for " + name,
            (app.muted ? "Unmute " : "Mute ") + name, app.muted ? "speaker.slash.fill" : "speaker.wave.2.fill"};
}

std::optional<std::string> chipDrop(const std::vector<std::string>& items, const std::string& chipID)
{
    if (items.empty() || items.front() == chipID) return std::nullopt;
    return items.front();
}

// ---- Active applications list

std::string listTitle(AppOrderMode mode, bool arranging)
{
    switch (mode) {
    case AppOrderMode::live: return arranging ? "LIVE ORDER" : "LIVE APPS";
    case AppOrderMode::custom: return arranging ? "MY ORDER" : "APPLICATIONS";
    }
    return {};
}

std::string emptyListText(bool connected, AppOrderMode mode)
{
    if (!connected) return PanelTexts::waitingForService;
    if (mode == AppOrderMode::live) return "No app is playing sound. Play something in any app and it appears here.";
    return "No apps in your list yet. Choose Add App to add one, or play something in any app.";
}

std::string recencyLabel(const std::optional<double>& seconds)
{
    auto s = truncatedInteger(seconds.value_or(0.0));
    if (s < 0) s = 0;
    if (s > 59) return fmt::format("{}m", s / 60);
    return fmt::format("{}s", s == 0 ? 1 : s);
}

namespace {
std::vector<AppLiveStatus> without(std::vector<AppLiveStatus> apps, const std::vector<std::string>& shown)
{
    std::erase_if(apps, [&](const AppLiveStatus& a) { return std::find(shown.begin(), shown.end(), a.id) != shown.end(); });
    return apps;
}
} // namespace

std::vector<AppLiveStatus> recordingApps(const TolvanStatus& status, const std::vector<std::string>& shown)
{
    return without(AppListPolicy::recordingAudio(status.apps), shown);
}

std::vector<AppLiveStatus> recentApps(const TolvanStatus& status, const std::vector<std::string>& shown)
{
    return without(AppListPolicy::recentlyHeard(status.apps, 3600), shown);
}

std::optional<std::vector<std::string>> rowDrop(const std::vector<std::string>& items, const std::string& target,
                                                const std::vector<std::string>& order)
{
    if (items.empty()) return std::nullopt;
    auto moved = AppListPolicy::movingItem(items.front(), target, order);
    if (moved == order) return std::nullopt;
    return moved;
}

bool showsClearSolo(const TolvanStatus& status)
{
    return status.soloAppIDs && !status.soloAppIDs->empty();
}

std::optional<std::string> soloBarText(const TolvanStatus& status)
{
    if (!status.soloAppIDs || status.soloAppIDs->empty()) return std::nullopt;
    const auto n = status.soloAppIDs->size();
    return fmt::format("Solo: {} app{} selected", n, n == 1 ? "" : "s");
}

std::optional<std::string> mainStageWarning(const TolvanStatus& status)
{
    if (!status.soloAppIDs || status.soloAppIDs->empty()) return std::nullopt;
    for (const auto& app : status.apps) {
        if (!app.isRunning || lowercased(app.id).find("mainstage") == std::string::npos) continue;
        const auto& solo = *status.soloAppIDs;
        if (std::find(solo.begin(), solo.end(), app.id) != solo.end()) return std::nullopt;
        return "MainStage is outside this Solo group and will be silenced if its tap connects.";
    }
    return std::nullopt;
}

std::optional<std::string> incompleteSoloWarning(const TolvanStatus& status)
{
    if (!status.soloAppIDs || status.soloAppIDs->empty()) return std::nullopt;
    if (!status.soloUnmutedAppIDs || status.soloUnmutedAppIDs->empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& id : *status.soloUnmutedAppIDs) {
        const auto* app = findApp(status, id);
        names.push_back(app ? app->displayName : id);
    }
    return "Solo incomplete: " + join(names, ", ") + " may still be audible. Mute in the source app or end Solo.";
}

std::string arrangeSubtitle(AppOrderMode mode)
{
    return mode == AppOrderMode::live ? "Arrange open audio apps. Other apps keep their saved places."
                                      : "Use Top, Up or Down. Every move saves automatically.";
}

// ---- Arrange rows

ArrangeRowTexts arrangeRow(const AppLiveStatus& app, std::int64_t position, std::int64_t total)
{
    ArrangeRowTexts t;
    t.positionAccessibility = fmt::format("Position {} of {}", position, total);
    t.playing = app.isPlayingAudio;
    t.statusLine = app.isPlayingAudio ? "PLAYING NOW" : fmt::format("Saved position {}", position);
    t.canMoveUp = position > 1;
    t.canMoveDown = position < total;
    t.removeHelp = "Remove " + app.displayName + " from Tolvan; Undo and Add App can restore it";
    t.removeAccessibility = "Remove " + app.displayName + " from Tolvan";
    return t;
}

std::pair<std::string, std::string> arrangeButtonTexts(const std::string& title, bool enabled)
{
    const auto lower = lowercased(title);
    return {enabled ? "Move " + lower : "Already at this edge", "Move app " + lower};
}

// ---- All-applications list

AllAppsModel allApps(const std::vector<InstalledApp>& installed, const TolvanStatus& status,
                     const std::string& search, const TolvanConfig& config, bool removedOnly)
{
    const auto& hidden = config.hiddenAppIDs;
    const auto isHidden = [&](const std::string& id) { return std::find(hidden.begin(), hidden.end(), id) != hidden.end(); };
    auto candidates = AppSearchPolicy::candidates(installed, status.apps, search, config.apps, hidden);
    if (removedOnly) std::erase_if(candidates, [&](const InstalledApp& a) { return !isHidden(a.id); });

    AllAppsModel model;
    model.removedSegment = fmt::format("Removed ({})", hidden.size());
    for (std::size_t i = 0; i < candidates.size() && i < 50; ++i) {
        const auto& c = candidates[i];
        AllAppsRow row;
        row.id = c.id;
        row.name = c.name;
        const auto* live = findApp(status, c.id);
        const bool removed = isHidden(c.id);
        if (live) {
            if (live->isPlayingAudio) {
                row.tag = "LIVE";
                row.tagSignal = true;
            } else {
                row.tag = live->engaged ? "CONTROLLED" : "AVAILABLE";
            }
        } else if (removed) {
            row.tag = "REMOVED";
        }
        if (removed) {
            row.action = AllAppsRow::Action::restore;
            row.actionTitle = "Restore";
            row.actionHelp = "Restore " + c.name + " to Tolvan";
        } else if (live) {
            row.action = AllAppsRow::Action::remove;
            row.actionTitle = "Remove";
            row.actionHelp = "Remove " + c.name + " from Tolvan";
        } else {
            row.action = AllAppsRow::Action::add;
            row.actionTitle = "Add";
            row.actionHelp = "Add " + c.name + " to Tolvan";
        }
        model.rows.push_back(std::move(row));
    }
    if (candidates.empty()) {
        if (!search.empty())
            model.emptyText = "No playback app matches \"" + search + "\".";
        else if (removedOnly)
            model.emptyText = "No removed apps. Apps you remove will stay available here.";
        else
            model.emptyText = "No audio apps found. An app appears here once it is installed with a menu entry, or "
                              "as soon as it plays sound.";
    }
    if (candidates.size() > 50)
        model.moreText = fmt::format("{} more. Keep typing to narrow.", candidates.size() - 50);
    return model;
}

} // namespace tolvan
