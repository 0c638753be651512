#pragma once

// What the mixer panel shows, worked out from the client's status and
// configuration: which applications it lists and in which order, the texts
// and states of the header, banners, system rows, strips, lists and footer,
// and the menus. Plain functions of their arguments, so each rule is tested
// without a display; the widgets only draw these values.

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/ServicePresence.hpp"
#include "TolvanAppModel/StableMenuEntry.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"

#include "KelmarCore/ChainSettings.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct AppAudioState;
struct InstalledApp;
struct QuickConfig;
struct SmartSettings;
struct TolvanConfig;
struct TolvanStatus;
class UserDefaults;

// ---- Order mode and the listed applications

enum class AppOrderMode { live, custom };

struct AppOrderModes {
    static constexpr const char* modeKey = "tolvan.appOrderMode";
    static constexpr const char* generationKey = "tolvan.appListModeGeneration";

    static std::string_view rawValue(AppOrderMode mode);
    static std::optional<AppOrderMode> fromRawValue(std::string_view raw);
    // A stored string: only exactly "custom" is the custom order.
    static AppOrderMode fromStored(std::string_view stored);

    // The stored string, "live" when absent.
    static std::string stored(const UserDefaults& defaults);
    static void store(UserDefaults& defaults, const std::string& raw);
    // Resets the order to live once per installation (generation 2).
    static void migrate(UserDefaults& defaults);
};

// The applications the panel lists, in display order.
std::vector<AppLiveStatus> visibleApps(const TolvanStatus& status, AppOrderMode mode);
std::vector<std::string> ids(const std::vector<AppLiveStatus>& apps);

// ---- Panel root: favourites and keyboard commands

// The favourite applications among the listed ones, in listed order.
std::vector<std::string> favorites(const TolvanStatus& status, const TolvanConfig& config, AppOrderMode mode);
// Command-n: the n-th favourite (from 1), none beyond the count.
std::optional<std::string> favoriteShortcut(const std::vector<std::string>& favorites, int n);
// Command-Up/Down: the listed application `step` places from the selected
// one, clamped to the list; the first when nothing listed is selected.
std::optional<std::string> movedSelection(const std::vector<std::string>& listed,
                                          const std::optional<std::string>& selected, int step);
// The chain with its bypass switched and slots and boost kept.
kelmar::ChainSettings chainBypassToggled(const kelmar::ChainSettings& chain);

// ---- Banners

// The error banner's text; empty shows no banner.
std::string errorBannerMessage(const std::string& lastError, const std::vector<AppLiveStatus>& apps);

struct BannerTexts {
    static constexpr const char* offlineTitle = "Tolvan's audio service isn't running";
    static constexpr const char* offlineBody = "Your apps are playing on the system's normal audio path. Nothing is muted, "
                                               "boosted or processed until the service is back.";
    // Once the service that held muted apps has gone: let go, they stay muted.
    static constexpr const char* offlineMutedBody =
        "Your apps are playing on the system's normal audio path. Nothing is boosted or processed until the service is "
        "back; the apps you muted stay muted until you unmute them in the system's sound settings.";
    static constexpr const char* offlineHelp =
        "Reinstall and restart Tolvan's background audio service. Your settings are not touched.";
    static constexpr const char* offlineAccessibility =
        "Tolvan's audio service is not running. Your apps are on the system's normal audio path.";
    // While the last run's workers still hold the apps it controlled.
    static constexpr const char* restartingTitle = "Tolvan's audio service is restarting";
    static constexpr const char* restartingBody = "Your apps stay as you set them, muted ones muted, while it restarts.";
    static constexpr const char* holdingTitle = "Tolvan's audio service stopped";
    static constexpr const char* holdingBody =
        "Your apps stay as you set them, muted ones muted, for a few seconds in case it restarts.";
    // The installed programs were replaced under a service that runs (an
    // upgrade): it runs the version it started with until it restarts.
    static constexpr const char* restartDueTitle = "Tolvan was updated";
    static constexpr const char* restartDueBody =
        "Restart the service to use the new version. Your apps stay as you set them while it restarts.";
    static constexpr const char* restartDueElsewhereBody =
        "Restart the service to use the new version. This copy of Tolvan does not run the service, so restart "
        "TolvanService where it was started.";
    static constexpr const char* restartHelp = "Restart Tolvan's background audio service. Your settings are not touched.";
    static constexpr const char* audioSystemGoneTitle = "The audio system has gone away";
    static constexpr const char* audioSystemGoneBody =
        "It stopped, crashed or is restarting. Until it is back Tolvan controls no app; then it reconnects by itself "
        "and puts back every level, mute, output and effect.";
};

// The banner over the panel while the service does not answer; none while
// it does (a next run taking the apps over shows in the header).
struct ServiceBanner {
    std::string title;
    std::string body;
    std::string accessibility;
    // Whether Repair is offered: not while a next run is on its way.
    bool repair = true;
    bool operator==(const ServiceBanner&) const = default;
};
std::optional<ServiceBanner> serviceBanner(bool connected, ServicePresence::State state, bool heldMuted);

// The notice over the panel and every window while the service that answers
// runs an older version than the one installed (`restartDue` in its status);
// none otherwise, and none while it does not answer. `restartable`: this
// copy restarts the service (an installed one), so the notice offers
// Restart Service; otherwise it says where to restart it.
struct RestartDueNotice {
    std::string title;
    std::string body;
    std::string accessibility;
    bool restart = false;
    bool operator==(const RestartDueNotice&) const = default;
};
std::optional<RestartDueNotice> restartDueNotice(bool connected, bool restartDue, bool restartable);
// Whether the copy at `bundlePath` restarts the service when asked (its
// Repair does): an installed copy, not a development or a mounted one.
bool restartsService(const std::filesystem::path& bundlePath);

// What a Repair did, as the banner reports it.
enum class RepairOutcome {
    started,     // installed and started, and it answers
    answering,   // a copy that starts no service found it answering again
    notPackaged, // a copy run from its build folder installs no service
    notInstalled, // a copy run from a mounted volume or an AppImage installs no service
    noAnswer,    // reinstalled and restarted, and still silent
};
std::string repairReport(RepairOutcome outcome);
// What a Restart Service did, as the notice reports it.
std::string restartReport(RepairOutcome outcome);
// What a Repair by the copy at `bundlePath` did, given whether the service
// answered at its end. Only an installed copy (a package or an ".app"
// bundle in an ordinary folder) reinstalls and restarts the service; a
// development copy and a mounted one start nothing, so they can only find it
// answering.
RepairOutcome repairOutcome(const std::filesystem::path& bundlePath, bool answers);

// ---- Header

struct StatusPill {
    Color dot;
    std::string text;
    bool operator==(const StatusPill&) const = default;
};
StatusPill statusPill(ServicePresence::State state, const TolvanStatus& status);
bool isBypassed(const std::optional<bool>& pendingTarget, bool stageMode);

struct ConsequenceLine {
    std::string text;
    std::string accessibility;
    bool operator==(const ConsequenceLine&) const = default;
};
std::optional<ConsequenceLine> bypassConsequence(const TolvanStatus& status);

// A state-dependent button: glyph, texts and colours.
struct ButtonLook {
    std::string text;
    std::string symbol;
    Color foreground;
    Color fill;
    std::optional<Color> stroke;
    std::string help;
    std::string accessibility;
    bool active = false;
    bool operator==(const ButtonLook&) const = default;
};
ButtonLook muteAllLook(bool outputMuted);
ButtonLook bypassAllLook(bool bypassed);
ButtonLook pinLook(bool pinned);
ButtonLook fullScreenLook(bool fullScreen);

// ---- Footer

bool anySmartOn(const SmartSettings& smart);
std::vector<StableMenuEntry> sceneEntries(const std::vector<QuickConfig>& quickConfigs,
                                          const std::vector<std::string>& configNames);
std::string versionLabel(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
// `updatedByPackageManager`: no entry checks for updates.
std::vector<StableMenuEntry> moreEntries(bool stageMode, const std::optional<std::string>& availableVersion,
                                         const std::string& versionLabel, bool updatedByPackageManager = false);
ButtonLook smartLook(bool lit);
ButtonLook globalEQLook(bool lit);
ButtonLook addAppLook(bool showingAllApps);

enum class FooterCommand { none, loadScene, organize, bypass, groups, setup, help, updates, quit };
struct FooterChoice {
    FooterCommand command = FooterCommand::none;
    std::string scene;
    bool operator==(const FooterChoice&) const = default;
};
FooterChoice sceneChoice(const std::string& id);
FooterChoice moreChoice(const std::string& id);

// ---- Device menus

struct MixerDevicePick {
    std::string id;
    std::string name;
    bool operator==(const MixerDevicePick&) const = default;
};
struct SystemDeviceMenuSnapshot {
    std::string selectedUID;
    std::string selectedName;
    std::vector<MixerDevicePick> devices;
    std::string accessibilityNoun;
    // The menu's one line while it has no device: what goes there and how
    // to add one.
    std::string emptyText;
    bool operator==(const SystemDeviceMenuSnapshot&) const = default;
    std::vector<StableMenuEntry> entries() const;
    std::string accessibilityText() const;
};
struct SoundEffectsMenuSnapshot {
    bool followsOutput = false;
    std::string selectedUID;
    std::string selectedName;
    std::string defaultOutputUID;
    std::vector<MixerDevicePick> devices;
    bool operator==(const SoundEffectsMenuSnapshot&) const = default;
    std::vector<StableMenuEntry> entries() const;
    std::string accessibilityText() const;
};
// The UID a device entry id ("device:" + UID) names; none for other ids.
std::optional<std::string> deviceFromEntry(const std::string& id);

// ---- System output row

std::string sampleRateLabel(double sampleRate);
// The readout: 0 when muted, else the volume in whole percent cut toward zero.
std::string outputPercent(double volume, bool muted);

struct SystemOutputModel {
    bool adjustable = true;
    bool muted = false;
    double volume = 0;
    bool faderDisabled = false;
    std::string faderHelp;
    std::string readout;       // "75%" or "fixed"
    bool readoutSignal = false; // Tokens.signal, else dim (or faint for "fixed")
    std::string readoutHelp;
    SystemDeviceMenuSnapshot menu;
    std::optional<std::string> sampleRate;
    std::optional<std::string> switching; // "Switching to …"
    std::optional<std::string> volumeKeyTitle;
    bool operator==(const SystemOutputModel&) const = default;
};
struct SystemOutputTexts {
    static constexpr const char* softHelp = "This output has no hardware volume, so Tolvan scales the apps' audio "
                                            "instead. The volume keys drive this too.";
    static constexpr const char* fixedHelp =
        "This output has no software volume (HDMI/optical/TV). Use its own controls.";
    static constexpr const char* keysHelp =
        "Let the keyboard's volume keys control this fixed-volume output through Tolvan.";
};
SystemOutputModel systemOutput(const TolvanStatus& status, const std::optional<std::string>& pendingOutputUID,
                               bool superVolumeKeys, bool accessibilityTrusted);
std::optional<std::string> switchingText(const TolvanStatus& status, const std::optional<std::string>& pendingUID);

// ---- System capture row and section chrome

SystemDeviceMenuSnapshot inputMenu(const TolvanStatus& status);
SoundEffectsMenuSnapshot soundEffectsMenu(const TolvanStatus& status);
bool columnHeaderCompact(bool compactWindow, bool adaptiveCompact);

// ---- Sound-onset trail

struct SoundTrail {
    // The onsets shown, newest first, at most four.
    static std::vector<AudioOnset> entries(const TolvanStatus& status, double tick, bool hidingFreshApps);
    static std::optional<DeviceLiveStatus> speakers(const TolvanStatus& status);
    static std::string shortName(const std::string& bundleID);
    static std::string accessibility(std::size_t count);

    enum class Action { none, mute, unmute, alertVolume, backToSpeakers };
    struct Row {
        std::string id;
        std::string symbol;
        std::string title;
        std::string detail;
        Action action = Action::none;
        std::string actionTitle;
        std::string target; // the application's id or the speakers' UID
        bool operator==(const Row&) const = default;
    };
    static std::vector<Row> rows(const TolvanStatus& status, double tick, bool hidingFreshApps);
};

// ---- "JUST NOW" and "PLAYING" strips

std::vector<AppLiveStatus> alertApps(const TolvanStatus& status, double now);
std::vector<AppLiveStatus> liveChipApps(const TolvanStatus& status, double now);
struct ChipTexts {
    std::string showHelp;
    std::string showAccessibility;
    std::string muteHelp; // also the accessibility label
    std::string muteSymbol;
    bool operator==(const ChipTexts&) const = default;
};
ChipTexts chipTexts(const AppLiveStatus& app);
// A drop of `text` on the chip of `chipID`: the application to move, or none when refused.
std::optional<std::string> chipDrop(const std::vector<std::string>& items, const std::string& chipID);

// ---- Active applications list, header and Solo

std::string listTitle(AppOrderMode mode, bool arranging);
std::string emptyListText(bool connected, AppOrderMode mode);
std::string recencyLabel(const std::optional<double>& seconds);
std::vector<AppLiveStatus> recordingApps(const TolvanStatus& status, const std::vector<std::string>& shown);
std::vector<AppLiveStatus> recentApps(const TolvanStatus& status, const std::vector<std::string>& shown);
// The order after dropping `items` on the row of `target`; none when refused.
std::optional<std::vector<std::string>> rowDrop(const std::vector<std::string>& items, const std::string& target,
                                                const std::vector<std::string>& order);

// Whether the "Clear Solo" button shows: only while something is soloed
// (a button that could only ever be disabled is left out).
bool showsClearSolo(const TolvanStatus& status);
std::optional<std::string> soloBarText(const TolvanStatus& status);
std::optional<std::string> mainStageWarning(const TolvanStatus& status);
std::optional<std::string> incompleteSoloWarning(const TolvanStatus& status);
std::string arrangeSubtitle(AppOrderMode mode);

// ---- Arrange rows

struct ArrangeRowTexts {
    std::string positionAccessibility;
    std::string statusLine;
    bool playing = false;
    bool canMoveUp = false;   // Top and Up
    bool canMoveDown = false;
    std::string removeHelp;
    std::string removeAccessibility;
    bool operator==(const ArrangeRowTexts&) const = default;
};
ArrangeRowTexts arrangeRow(const AppLiveStatus& app, std::int64_t position, std::int64_t total);
// Help and accessibility label of a Top/Up/Down button.
std::pair<std::string, std::string> arrangeButtonTexts(const std::string& title, bool enabled);

// ---- All-applications list

struct AllAppsRow {
    enum class Action { add, remove, restore };
    std::string id;
    std::string name;
    std::string tag;
    bool tagSignal = false;
    Action action = Action::add;
    std::string actionTitle;
    std::string actionHelp;
    bool operator==(const AllAppsRow&) const = default;
};
struct AllAppsModel {
    std::vector<AllAppsRow> rows;
    std::string removedSegment; // "Removed (n)"
    std::optional<std::string> emptyText;
    std::optional<std::string> moreText;
    bool operator==(const AllAppsModel&) const = default;
};
AllAppsModel allApps(const std::vector<InstalledApp>& installed, const TolvanStatus& status,
                     const std::string& search, const TolvanConfig& config, bool removedOnly);

// ---- Resize grip

// The grip's drag, event by event, in screen coordinates with y growing
// upward (a drag down or right reports positive sizes).
class ResizeGripTracker {
public:
    struct Actions {
        std::function<void(double width, double height)> changed;
        std::function<void()> ended;
        std::function<void()> fit;
    };
    void setActions(std::optional<Actions> actions) { actions_ = std::move(actions); }
    bool dragging() const { return start_.has_value(); }

    void press(double x, double y, int clickCount);
    void drag(double x, double y);
    void release();
    void accessibilityPress();
    void leftWindow();

private:
    struct Point {
        double x = 0;
        double y = 0;
    };
    std::optional<Actions> actions_;
    std::optional<Point> start_;
};

} // namespace tolvan
