#include "TolvanAppModel/MixerPanelModel.hpp"

#include "TolvanAppModel/AudioDevicesModel.hpp"
#include "TolvanAppModel/JoinedText.hpp"
#include "TolvanAppModel/NumericConversion.hpp"
#include "TolvanAppModel/ServiceBootstrap.hpp"
#include "TolvanAppModel/Tokens.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "Platform/Bundles/MainBundle.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/SmartSettings.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tolvan {

namespace {

std::vector<MixerDevicePick> picks(const std::vector<DeviceLiveStatus>& devices)
{
    std::vector<MixerDevicePick> out;
    for (const auto& d : devices) out.push_back({d.id, d.name});
    return out;
}

StableMenuEntry action(std::string id, std::string title, bool selected = false)
{
    return {std::move(id), std::move(title), StableMenuEntry::Kind::action, selected, true};
}
StableMenuEntry separator(std::string id) { return {std::move(id), "", StableMenuEntry::Kind::separator, false, false}; }
StableMenuEntry heading(std::string id, std::string title)
{
    return {std::move(id), std::move(title), StableMenuEntry::Kind::heading, false, false};
}

} // namespace

// ---- Order mode

std::string_view AppOrderModes::rawValue(AppOrderMode mode)
{
    switch (mode) {
    case AppOrderMode::live: return "live";
    case AppOrderMode::custom: return "custom";
    }
    return "live";
}

std::optional<AppOrderMode> AppOrderModes::fromRawValue(std::string_view raw)
{
    if (raw == "live") return AppOrderMode::live;
    if (raw == "custom") return AppOrderMode::custom;
    return std::nullopt;
}

AppOrderMode AppOrderModes::fromStored(std::string_view stored)
{
    return stored == "custom" ? AppOrderMode::custom : AppOrderMode::live;
}

std::string AppOrderModes::stored(const UserDefaults& defaults)
{
    return defaults.stringForKey(modeKey).value_or("live");
}

void AppOrderModes::store(UserDefaults& defaults, const std::string& raw)
{
    defaults.set(modeKey, raw);
    defaults.synchronize();
}

void AppOrderModes::migrate(UserDefaults& defaults)
{
    if (defaults.integerForKey(generationKey) >= 2) return;
    defaults.set(modeKey, std::string("live"));
    defaults.set(generationKey, std::int64_t{2});
    defaults.synchronize();
}

// ---- Panel root

std::vector<std::string> favorites(const TolvanStatus& status, const TolvanConfig& config, AppOrderMode mode)
{
    std::vector<std::string> out;
    for (const auto& app : visibleApps(status, mode)) {
        const auto record = config.app(app.id);
        if (record && record->favorite) out.push_back(app.id);
    }
    return out;
}

std::optional<std::string> favoriteShortcut(const std::vector<std::string>& favorites, int n)
{
    if (n < 1 || static_cast<std::size_t>(n) > favorites.size()) return std::nullopt;
    return favorites[static_cast<std::size_t>(n - 1)];
}

std::optional<std::string> movedSelection(const std::vector<std::string>& listed,
                                          const std::optional<std::string>& selected, int step)
{
    if (listed.empty()) return std::nullopt;
    long long target = 0;
    if (selected) {
        const auto it = std::find(listed.begin(), listed.end(), *selected);
        if (it != listed.end()) target = (it - listed.begin()) + step;
    }
    target = std::clamp<long long>(target, 0, static_cast<long long>(listed.size()) - 1);
    return listed[static_cast<std::size_t>(target)];
}

kelmar::ChainSettings chainBypassToggled(const kelmar::ChainSettings& chain)
{
    auto out = chain;
    out.bypassed = !chain.bypassed;
    return out;
}

// ---- Banners

std::string errorBannerMessage(const std::string& lastError, const std::vector<AppLiveStatus>& apps)
{
    if (!lastError.empty()) return lastError;
    std::vector<std::string> names;
    for (const auto& app : apps)
        if (app.controlIssue) names.push_back(app.displayName);
    if (names.empty()) return {};
    return "Audio control unavailable for " + join(names, ", ") +
           ". Tolvan is retrying; these apps may play at their own volume.";
}

std::optional<ServiceBanner> serviceBanner(bool connected, ServicePresence::State state, bool heldMuted)
{
    if (connected) return std::nullopt;
    const auto banner = [](const char* title, const char* body, bool repair) {
        return ServiceBanner{title, body, std::string(title) + ". " + body, repair};
    };
    switch (state) {
    case ServicePresence::State::answering: return std::nullopt;
    case ServicePresence::State::restarting: return banner(BannerTexts::restartingTitle, BannerTexts::restartingBody, false);
    case ServicePresence::State::holding: return banner(BannerTexts::holdingTitle, BannerTexts::holdingBody, true);
    case ServicePresence::State::gone:
        if (heldMuted) return banner(BannerTexts::offlineTitle, BannerTexts::offlineMutedBody, true);
        return ServiceBanner{BannerTexts::offlineTitle, BannerTexts::offlineBody, BannerTexts::offlineAccessibility, true};
    }
    return std::nullopt;
}

std::optional<RestartDueNotice> restartDueNotice(bool connected, bool restartDue, bool restartable)
{
    if (!connected || !restartDue) return std::nullopt;
    const char* body = restartable ? BannerTexts::restartDueBody : BannerTexts::restartDueElsewhereBody;
    return RestartDueNotice{BannerTexts::restartDueTitle, body,
                            std::string(BannerTexts::restartDueTitle) + ". " + body, restartable};
}

bool restartsService(const std::filesystem::path& bundlePath)
{
    // The same copies whose Repair restarts it (see repairOutcome).
    return platform::bundles::isPackagedCopy(bundlePath) && !isEphemeralLocation(bundlePath.string());
}

std::string restartReport(RepairOutcome outcome)
{
    switch (outcome) {
    case RepairOutcome::started: return "Restarted the audio service.";
    case RepairOutcome::noAnswer: return "Restarted the audio service, but it does not answer yet. Tolvan keeps checking.";
    case RepairOutcome::answering:
    case RepairOutcome::notPackaged:
    case RepairOutcome::notInstalled: return repairReport(outcome);
    }
    return {};
}

std::string repairReport(RepairOutcome outcome)
{
    switch (outcome) {
    case RepairOutcome::started: return "Started the audio service.";
    case RepairOutcome::answering: return "The audio service answers again.";
    case RepairOutcome::notPackaged:
        return "Could not start the audio service: this copy of Tolvan runs from its build folder and installs no "
               "service. Start TolvanService beside it, then try again.";
    case RepairOutcome::notInstalled:
        return "Could not start the audio service: this copy of Tolvan runs from a mounted volume or an AppImage and "
               "installs no service. Install Tolvan's package first, then try again.";
    case RepairOutcome::noAnswer:
        return "Reinstalled and restarted the audio service, but it does not answer yet. Tolvan keeps checking.";
    }
    return {};
}

RepairOutcome repairOutcome(const std::filesystem::path& bundlePath, bool answers)
{
    // The same order ServiceBootstrap::ensureRunning decides in.
    if (!platform::bundles::isPackagedCopy(bundlePath)) return answers ? RepairOutcome::answering : RepairOutcome::notPackaged;
    if (isEphemeralLocation(bundlePath.string())) return answers ? RepairOutcome::answering : RepairOutcome::notInstalled;
    return answers ? RepairOutcome::started : RepairOutcome::noAnswer;
}

// ---- Header

StatusPill statusPill(ServicePresence::State state, const TolvanStatus& status)
{
    switch (state) {
    case ServicePresence::State::answering: break;
    // The status of a next run taking the apps over says it controls none
    // yet, while the last run's workers still hold them.
    case ServicePresence::State::restarting: return {Tokens::meterAmber(), "restarting"};
    case ServicePresence::State::holding:
    case ServicePresence::State::gone: return {Tokens::meterRed(), "offline"};
    }
    if (!status.anyEngaged) return {Tokens::meterGreen(), "all direct"};
    return {Tokens::signal(), fmt::format("{} active", status.engagedCount)};
}

bool isBypassed(const std::optional<bool>& pendingTarget, bool stageMode) { return pendingTarget.value_or(stageMode); }

std::optional<ConsequenceLine> bypassConsequence(const TolvanStatus& status)
{
    if (!status.stageMode) return std::nullopt;
    std::vector<std::string> names;
    std::size_t count = 0;
    for (const auto& app : status.apps) {
        if (!app.muted) continue;
        ++count;
        if (names.size() < 3) names.push_back(app.displayName);
    }
    if (count == 0) return std::nullopt;
    const std::string suffix = count >= 4 ? fmt::format(" and {} more", count - 3) : std::string();
    return ConsequenceLine{"Bypassed: " + join(names, ", ") + suffix + " can be heard until you turn bypass off.",
                           fmt::format("Warning: while bypassed, {} muted app(s) can be heard.", count)};
}

ButtonLook muteAllLook(bool outputMuted)
{
    if (outputMuted)
        return {"UNMUTE ALL", "speaker.wave.2.fill", Color{1, 1, 1, 1}, Tokens::meterRed(), std::nullopt,
                "Everything is muted. Click to bring the sound back.", "Unmute all", true};
    auto stroke = Tokens::meterRed();
    stroke.opacity = 0.55;
    return {"MUTE ALL", "speaker.slash.fill", Tokens::meterRed(), Tokens::node(), stroke,
            "Mute everything coming out of this computer at once.", "Mute all", false};
}

ButtonLook bypassAllLook(bool bypassed)
{
    if (bypassed)
        return {"BYPASSED", "shield.checkered", Tokens::bg(), Tokens::meterGreen(), std::nullopt,
                "Resume Tolvan. Every app's saved settings, mutes included, come straight back.", "Resume Tolvan",
                true};
    return {"BYPASS ALL", "power", Tokens::dim(), Tokens::node(), Tokens::panelEdge(),
            "True bypass: releases every tap and restores the untouched OS audio path with zero added latency and no "
            "CPU cost. Tolvan stops doing anything at all, so apps you have muted become audible until you turn "
            "bypass off.",
            "Bypass all apps", false};
}

ButtonLook pinLook(bool pinned)
{
    ButtonLook look;
    look.symbol = pinned ? "pin.fill" : "pin";
    look.foreground = pinned ? Tokens::tint() : Tokens::faint();
    look.help = pinned ? "Collapse back into the system tray"
                       : "Keep Tolvan open. As a menu it closes the moment you click another app; pinned, it stays on "
                         "screen while you work and is remembered next time.";
    look.accessibility = pinned ? "Collapse Tolvan into the system tray" : "Open Tolvan as a floating window";
    look.active = pinned;
    return look;
}

ButtonLook fullScreenLook(bool fullScreen)
{
    ButtonLook look;
    look.symbol = fullScreen ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right";
    look.foreground = fullScreen ? Tokens::tint() : Tokens::faint();
    look.help = fullScreen ? "Exit full screen (Ctrl+Super+F)"
                           : "Full screen: Tolvan fills the screen (Ctrl+Super+F)";
    look.accessibility = fullScreen ? "Exit full screen" : "Full screen";
    look.active = fullScreen;
    return look;
}

// ---- Footer

bool anySmartOn(const SmartSettings& smart)
{
    return smart.followMe || smart.loudnessGuard || smart.autoDuck || smart.micFollow;
}

std::vector<StableMenuEntry> sceneEntries(const std::vector<QuickConfig>& quickConfigs,
                                          const std::vector<std::string>& configNames)
{
    std::vector<std::string> names;
    if (!quickConfigs.empty()) {
        for (const auto& q : quickConfigs) names.push_back(q.name);
    } else {
        names = configNames;
    }
    std::vector<StableMenuEntry> out{heading("scenes-heading", names.empty() ? "No Scenes saved yet" : "Load a Scene")};
    for (const auto& name : names) out.push_back(action("scene:" + name, name));
    out.push_back(separator("scenes-divider"));
    out.push_back(action("organize", "Save or Organise Scenes\u2026"));
    return out;
}

std::string versionLabel(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build)
{
    return "Tolvan " + shortVersion.value_or("-") + " (" + build.value_or("-") + ")";
}

std::vector<StableMenuEntry> moreEntries(bool stageMode, const std::optional<std::string>& availableVersion,
                                         const std::string& version, bool updatedByPackageManager)
{
    std::vector<StableMenuEntry> entries{
        action("bypass", stageMode ? "Turn off Bypass All (restore every setting)"
                                   : "Bypass All (Tolvan stops completely; muted apps become audible)"),
        action("groups", "Output Groups\u2026"),
        action("setup", "Setup Assistant\u2026"),
        action("help", "Help and Support\u2026"),
        separator("updates-divider"),
    };
    // A copy the package manager updates checks for nothing itself.
    if (!updatedByPackageManager)
        entries.push_back(action("updates", availableVersion ? "Update available \u2014 " + *availableVersion + "\u2026"
                                                             : std::string("Check for Updates\u2026")));
    entries.push_back(heading("version", version));
    entries.push_back(separator("quit-divider"));
    entries.push_back(action("quit", "Quit Tolvan & Stop Audio Service"));
    return entries;
}

ButtonLook smartLook(bool lit)
{
    auto stroke = Tokens::tint();
    stroke.opacity = 0.4;
    return {"Smart", "wand.and.stars", lit ? Tokens::tint() : Tokens::dim(), lit ? Tokens::tintSoft() : Tokens::node(),
            lit ? stroke : Tokens::panelEdge(),
            "Follow-Me Audio, Loudness Guard, Auto-Duck: Tolvan's automatic features", "Smart", lit};
}

ButtonLook globalEQLook(bool lit)
{
    return {"Global EQ", "slider.horizontal.3", lit ? Tokens::tint() : Tokens::dim(),
            lit ? Tokens::tintSoft() : Tokens::node(), std::nullopt,
            "Global EQ, installed LV2 plug-ins and volume balancing", "Global EQ", lit};
}

ButtonLook addAppLook(bool showingAllApps)
{
    return {showingAllApps ? "Done" : "Add App", showingAllApps ? "checkmark" : "plus", Tokens::tint(), Tokens::node(),
            Tokens::panelEdge(), "Find, add or restore audio apps. Removed apps remain available here.",
            showingAllApps ? "Done" : "Add App", false};
}

FooterChoice sceneChoice(const std::string& id)
{
    if (id.rfind("scene:", 0) == 0) return {FooterCommand::loadScene, id.substr(6)};
    if (id == "organize") return {FooterCommand::organize, {}};
    return {};
}

FooterChoice moreChoice(const std::string& id)
{
    static const std::vector<std::pair<std::string, FooterCommand>> table{
        {"bypass", FooterCommand::bypass}, {"groups", FooterCommand::groups},   {"setup", FooterCommand::setup},
        {"help", FooterCommand::help},     {"updates", FooterCommand::updates}, {"quit", FooterCommand::quit},
    };
    for (const auto& [known, command] : table)
        if (known == id) return {command, {}};
    return {};
}

// ---- Device menus

std::vector<StableMenuEntry> SystemDeviceMenuSnapshot::entries() const
{
    std::vector<StableMenuEntry> out;
    if (devices.empty() && !emptyText.empty()) out.push_back(heading("devices-empty", emptyText));
    for (const auto& d : devices) out.push_back(action("device:" + d.id, d.name, d.id == selectedUID));
    return out;
}

std::string SystemDeviceMenuSnapshot::accessibilityText() const
{
    return accessibilityNoun + ", currently " + selectedName;
}

std::vector<StableMenuEntry> SoundEffectsMenuSnapshot::entries() const
{
    std::vector<StableMenuEntry> out{action("follow", "Follows Output", followsOutput), separator("follow-divider")};
    for (const auto& d : devices)
        out.push_back(action("device:" + d.id, d.name, d.id == selectedUID && d.id != defaultOutputUID));
    return out;
}

std::string SoundEffectsMenuSnapshot::accessibilityText() const
{
    return "Sound effects device, currently " + selectedName;
}

std::optional<std::string> deviceFromEntry(const std::string& id)
{
    if (id.rfind("device:", 0) != 0) return std::nullopt;
    return id.substr(7);
}

// ---- System output row

std::string sampleRateLabel(double sampleRate)
{
    const double k = sampleRate / 1000.0;
    if (!std::isfinite(k)) return "0 kHz";
    if (k == std::round(k)) return fmt::format("{:.0f} kHz", k);
    return fmt::format("{:.1f} kHz", k);
}

std::string outputPercent(double volume, bool muted)
{
    const auto n = muted ? 0 : mixerPercent(volume);
    return fmt::format("{}%", n);
}

std::optional<std::string> switchingText(const TolvanStatus& status, const std::optional<std::string>& pendingUID)
{
    if (!pendingUID) return std::nullopt;
    const auto device = status.device(*pendingUID);
    return "Switching to " + (device ? device->name : *pendingUID) + "\u2026";
}

SystemOutputModel systemOutput(const TolvanStatus& status, const std::optional<std::string>& pendingOutputUID,
                               bool superVolumeKeys, bool accessibilityTrusted)
{
    SystemOutputModel m;
    const auto device = status.device(status.defaultOutputUID);
    m.adjustable = !device || device->hasVolume || status.outputVolumeIsSoft;
    m.muted = status.outputMuted;
    m.volume = status.outputVolume;
    m.faderDisabled = m.muted || !m.adjustable;
    m.faderHelp = status.outputVolumeIsSoft ? SystemOutputTexts::softHelp : "";
    if (m.adjustable) {
        m.readout = outputPercent(status.outputVolume, status.outputMuted);
    } else {
        m.readout = "fixed";
        m.readoutHelp = SystemOutputTexts::fixedHelp;
    }
    m.readoutSignal = status.outputVolumeIsSoft;
    m.menu.selectedUID = status.defaultOutputUID;
    m.menu.selectedName = device ? device->name : "None";
    m.menu.devices = picks(outputDevices(status));
    m.menu.accessibilityNoun = "Output device";
    m.menu.emptyText = AudioDevicesModel::noOutputsText();
    if (device) m.sampleRate = sampleRateLabel(device->sampleRate);
    m.switching = switchingText(status, pendingOutputUID);
    if (status.outputVolumeIsSoft && !(superVolumeKeys && accessibilityTrusted))
        m.volumeKeyTitle = accessibilityTrusted ? "Enable keys" : "Allow keys";
    return m;
}

// ---- System capture row

SystemDeviceMenuSnapshot inputMenu(const TolvanStatus& status)
{
    SystemDeviceMenuSnapshot s;
    s.selectedUID = status.defaultInputUID;
    const auto device = status.device(status.defaultInputUID);
    s.selectedName = device ? device->name : "None";
    s.devices = picks(inputDevices(status));
    s.accessibilityNoun = "Input device";
    s.emptyText = AudioDevicesModel::noInputsText();
    return s;
}

SoundEffectsMenuSnapshot soundEffectsMenu(const TolvanStatus& status)
{
    SoundEffectsMenuSnapshot s;
    std::string name = "Follows Output";
    if (!status.soundEffectsUID.empty() && status.soundEffectsUID != status.defaultOutputUID) {
        if (const auto device = status.device(status.soundEffectsUID)) name = device->name;
    }
    s.followsOutput = name == "Follows Output";
    s.selectedUID = status.soundEffectsUID;
    s.selectedName = name;
    s.defaultOutputUID = status.defaultOutputUID;
    s.devices = picks(outputDevices(status));
    return s;
}

bool columnHeaderCompact(bool compactWindow, bool adaptiveCompact) { return compactWindow || adaptiveCompact; }

// ---- Resize grip

void ResizeGripTracker::press(double x, double y, int clickCount)
{
    if (clickCount == 2) {
        if (actions_ && actions_->fit) actions_->fit();
        start_.reset();
        return;
    }
    start_ = Point{x, y};
}

void ResizeGripTracker::drag(double x, double y)
{
    if (!start_) return;
    if (actions_ && actions_->changed) actions_->changed(x - start_->x, start_->y - y);
}

void ResizeGripTracker::release()
{
    if (start_ && actions_ && actions_->ended) actions_->ended();
    start_.reset();
}

void ResizeGripTracker::accessibilityPress()
{
    if (actions_ && actions_->fit) actions_->fit();
}

void ResizeGripTracker::leftWindow()
{
    if (start_ && actions_ && actions_->ended) actions_->ended();
    start_.reset();
}

} // namespace tolvan
