#pragma once

// The application's one client of the service: every view reads the live
// status and the local copy of the configuration here, and every change the
// person makes goes out through its operations.
//
// All of its state lives on the main thread. Requests run elsewhere (the
// mixer command dispatcher's queue, the order-commands queue or the
// client's bounded request queue) and their outcomes come back to the main
// thread through a queued call that does nothing once the client is gone.
// The client outlives every request it started: its destructor waits for
// them (each is bounded by its time-out).
//
// Changes are optimistic: the local picture changes at once, a pending entry
// stamped with a generation remembers what changed, the request goes out,
// and the outcome clears or restores the entry only while its generation is
// still the newest, so a late reply never undoes a newer change.

#include "TolvanAppModel/Color.hpp"
#include "TolvanAppModel/ServicePresence.hpp"
#include "TolvanAppModel/SoundSourceImportOutcome.hpp"
#include "TolvanAppModel/TolvanClientCommands.hpp"
#include "TolvanAppModel/TolvanClientConfigEdits.hpp"
#include "TolvanAppModel/TolvanClientDisplayOrder.hpp"
#include "TolvanAppModel/TolvanClientImport.hpp"
#include "TolvanAppModel/TolvanClientLists.hpp"
#include "TolvanAppModel/TolvanClientLiveVolume.hpp"
#include "TolvanAppModel/TolvanClientPending.hpp"
#include "TolvanAppModel/TolvanClientScenes.hpp"
#include "TolvanAppModel/TolvanClientToggles.hpp"

#include "TolvanCore/AudioUnitInfo.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/ServiceRun.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {

class AlertPresenter;
class AppMeterModel;
class TolvanConfigStore;

// Which kind of window shows: a mixer surface (panels, devices, scenes,
// output groups), the Settings window, or anything else or nothing.
enum class SurfaceRole { mixer, settings, other };

class TolvanClient : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    // Undoes what a change assumed once the service refused it or did not
    // answer, and says whether it put anything back: only then does the
    // banner add that the previous setting was restored.
    using Rollback = TolvanClientCommands::Rollback;

    // Everything the client reaches outside itself, replaceable by tests.
    struct Environment {
        // The configuration store's folder; empty means its default.
        std::filesystem::path storeBase;
        // One framed exchange with the service; throws when none happened.
        // Called on the client's request threads, and never once the
        // client is gone: what it uses need only outlive the client.
        std::function<TolvanReply(const TolvanRequest&, double timeout)> send;
        // Seconds on a monotonic clock, for pending values' expiry.
        std::function<double()> now;
        // The kind of window that shows now.
        std::function<SurfaceRole()> surfaces;
        // Whether any window of the application is being resized live.
        std::function<bool()> windowsInLiveResize;
        // The system's appearance setting ("AppleInterfaceStyle"), "" when none.
        std::function<std::string()> interfaceStyle;
        // Where the recovery alert goes; none drops it.
        std::shared_ptr<AlertPresenter> alerts;
        // Reads the other mixer's settings; throws with a readable text.
        TolvanClientImport::Importer importer;
        // Whether the 0.25 s poll runs on a timer (tests tick `poll` by hand).
        bool pollsOnTimer = true;
        // The run of the service its lock names (ServiceRun::namedRun);
        // unset: that of the service the default `send` reaches, and none
        // when `send` is another.
        std::function<std::optional<ServiceRun::NamedRun>()> serviceRun;
    };

    using PendingVolume = TolvanClientPending::Volume;
    using PendingMute = TolvanClientPending::Mute;
    using PendingList = TolvanClientPending::List;
    using PendingFlag = TolvanClientPending::Flag;
    using RemovedApp = TolvanClientToggles::RemovedApp;

    TolvanClient();
    explicit TolvanClient(Environment environment);
    ~TolvanClient() override;
    TolvanClient(const TolvanClient&) = delete;
    TolvanClient& operator=(const TolvanClient&) = delete;

    // ---- What the views read
    const TolvanStatus& status() const { return status_; }
    // Stores a status; announces it only when it differs and a surface shows.
    void setStatus(TolvanStatus value);
    const TolvanStatus& confirmedStatus() const { return confirmedStatus_; }
    bool connected() const { return connected_; }
    // What can be said of the apps the service controlled while it does not
    // answer, or has just come back (see ServicePresence), as of the last
    // status asked for.
    ServicePresence::State serviceState() const { return serviceState_; }
    bool serviceHeldMuted() const { return serviceHeldMuted_; }
    const std::string& lastError() const { return lastError_; }
    bool lastErrorCameFromControl() const { return lastErrorCameFromControl_; }
    // The last error is a warning: the change it is about was applied.
    bool lastErrorIsWarning() const { return lastErrorIsWarning_; }
    // The banner's Dismiss.
    void dismissError();
    bool statusChangedWhileHidden() const { return statusChangedWhileHidden_; }
    const std::string& sceneNotice() const { return scenes_.notice(); }
    // A saved scene's notice ("Saved " + name + "."), set by the Scenes window.
    void setSceneNotice(const std::string& text) { scenes_.setNotice(text); }
    const std::optional<bool>& pendingBypassTarget() const { return toggles_.pendingBypassTarget(); }
    const std::vector<InstalledApp>& installedApps() const { return lists_.installedApps(); }
    const std::vector<AudioUnitInfo>& audioUnits() const { return lists_.audioUnits(); }
    const std::vector<std::string>& configNames() const { return lists_.configNames(); }
    const std::vector<QuickConfig>& quickConfigs() const { return lists_.quickConfigs(); }
    const TolvanConfig& localConfig() const { return localConfig_; }
    // The application's own preferences are written here, then saved with
    // `saveAppOwnedSettings`.
    TolvanConfig& mutableLocalConfig() { return localConfig_; }
    const std::string& soundSourceImportSummary() const { return import_.summary(); }
    // Whether the import the summary tells of succeeded.
    bool soundSourceImportSucceeded() const { return import_.succeeded(); }
    const std::optional<RemovedApp>& removedApp() const { return toggles_.removedApp(); }
    void clearRemovedApp() { toggles_.clearRemovedApp(); }
    const std::optional<std::string>& pendingOutputUID() const { return commands_.pendingOutputUID(); }
    const std::string& outputSelectionClientID() const { return commands_.outputSelectionClientID(); }
    std::uint64_t controlRevision() const { return controlRevision_; }
    bool refreshInFlight() const { return refreshInFlight_; }
    int hiddenPollTicks() const { return hiddenPollTicks_; }
    TolvanConfigStore& store() { return *store_; }

    const std::map<std::string, PendingVolume>& pendingVolumes() const { return pending_.volumes(); }
    const std::map<std::string, PendingMute>& pendingMutes() const { return pending_.mutes(); }
    const std::optional<PendingList>& pendingSolo() const { return pending_.solo(); }
    const std::map<std::string, PendingFlag>& pendingAppBypass() const { return pending_.appBypass(); }
    const std::map<std::string, PendingFlag>& pendingVisibility() const { return toggles_.pendingVisibility(); }
    const std::optional<PendingList>& pendingDisplayOrder() const { return pending_.displayOrder(); }
    const std::map<std::string, std::uint64_t>& optimisticConfigGenerations() const
    {
        return configEdits_.optimisticGenerations();
    }

    // The stored settings of one application, or its defaults.
    AppAudioState appConfig(const std::string& bundleID) const;
    // The application's meter model, made on first use and kept.
    AppMeterModel& meter(const std::string& bundleID);
    bool hasMeter(const std::string& bundleID) const { return meters_.count(bundleID) != 0; }
    // The accent colour from `ui.accentHex`, or none.
    std::optional<Color> accentColor() const;

    // Called after every status refresh with the reply's status when it was
    // ok, with none otherwise.
    void setUpdateSafetyObserver(std::function<void(const std::optional<TolvanStatus>&)> observer);

    // ---- Theme, poll and refresh
    void applyTheme();
    void poll();
    void refresh();
    // A window became active, or was covered or uncovered: a status that
    // changed while nothing showed is drawn now, if a surface shows.
    void surfacesChanged();

    // ---- Commands
    // A caller's rollback here always counts as having restored something.
    void send(const TolvanRequest& request, Action onSuccess = {}, Action rollback = {});
    void sendWithRollback(const TolvanRequest& request, Action onSuccess, Rollback rollback);
    // Tells the service which process has the focus (see FrontmostReporter).
    // Nothing here depends on the outcome and no banner shows it: the next
    // status says what the service took, and a refusal is logged.
    void reportFrontmost(std::int32_t pid);
    void toggleMute(const std::string& appBundleID, bool muted) { toggles_.toggleMute(appBundleID, muted); }
    void toggleOutputMute(bool muted) { toggles_.toggleOutputMute(muted); }
    void toggleSolo(const std::string& bundleID, bool exclusive) { toggles_.toggleSolo(bundleID, exclusive); }
    void setSoloApps(std::vector<std::string> bundleIDs) { toggles_.setSoloApps(std::move(bundleIDs)); }
    void toggleAppBypass(const std::string& bundleID) { toggles_.toggleAppBypass(bundleID); }
    void toggleBypassAll() { toggles_.toggleBypassAll(); }
    void setAppVisible(const std::string& bundleID, const std::string& name, bool visible, Action onSuccess = {})
    {
        toggles_.setAppVisible(bundleID, name, visible, std::move(onSuccess));
    }
    void setAppChain(const std::string& bundleID, const kelmar::ChainSettings& chain)
    {
        configEdits_.setAppChain(bundleID, chain);
    }
    const SmartSettings& smart() const { return localConfig_.smart; }
    void setSmart(const SmartSettings& value) { configEdits_.setSmart(value); }
    const kelmar::GlobalListeningSettings& globalListening() const { return localConfig_.globalListening; }
    void setGlobalListening(const kelmar::GlobalListeningSettings& value) { configEdits_.setGlobalListening(value); }

    // One fader value: pending at once, sent coalesced under `key` ("app:"
    // plus a bundle id, "output", "device:" plus a device UID).
    void liveVolume(const std::string& key, double value, bool final,
                    const std::function<TolvanRequest(double)>& make)
    {
        liveVolume_.set(key, value, final, make);
    }

    // ---- Configuration copy
    void syncLocalConfig() { configEdits_.syncLocalConfig(); }
    void syncLocalConfigSoon() { configEdits_.syncLocalConfigSoon(); }
    // Writes `ui`, `startAtLogin` and `superVolumeKeys` of the local copy into
    // the configuration file under the store's lock.
    void saveAppOwnedSettings() { configEdits_.saveAppOwnedSettings(); }

    // ---- Lists, scenes, order, import
    void loadInstalledApps() { lists_.loadInstalledApps(); }
    void rescanAudioUnits() { lists_.rescanAudioUnits(); }
    void loadConfigNames() { lists_.loadConfigNames(); }
    void loadScene(const std::string& name);
    void setAppDisplayOrder(const std::vector<std::string>& ids) { displayOrder_.setAppDisplayOrder(ids); }
    void moveAppToTop(const std::string& bundleID, const std::vector<std::string>& order)
    {
        displayOrder_.moveAppToTop(bundleID, order);
    }
    void moveApp(const std::string& bundleID, const std::vector<std::string>& order, std::int64_t offset)
    {
        displayOrder_.moveApp(bundleID, order, offset);
    }
    void reorderLiveChip(const std::string& moving, const std::string& onto)
    {
        displayOrder_.reorderLiveChip(moving, onto);
    }
    void importSoundSourceSettings(std::function<void(bool)> completion = {});

    // ---- Failure texts
    void reportRequestFailure(const std::optional<std::string>& detail) { commands_.reportRequestFailure(detail); }
    // A failure of something the user changed in the application itself
    // (not sent to the service), shown in the banner like a refused control.
    void reportControlMessage(const std::string& text) { setLastError(text); }
    // A detail as one sentence: trimmed, a full stop added unless it ends in
    // ".", "!" or "?"; none when only blanks remain.
    static std::optional<std::string> sentence(const std::string& text)
    {
        return TolvanClientCommands::sentence(text);
    }

Q_SIGNALS:
    // The views should redraw: a field they read changed.
    void changed();
    // The stored status changed (sent even while nothing shows, for the
    // menu-bar icon).
    void statusValueChanged();

private:
    struct Hop;
    struct Ports;
    struct Requests;

    Hop hop();
    // Runs the work on the client's request threads; `refused` runs instead,
    // at once, when too much work already waits. The client is not gone
    // before the work has run.
    void detached(std::function<void()> work, const std::function<void()>& refused);
    // One exchange on the request threads, answered on the main thread with
    // the reply or none (and whether its time ran out); at once with none
    // when too much work already waits.
    void exchangeDetached(const TolvanRequest& request, double timeout,
                          std::function<void(const std::optional<TolvanReply>&, bool timedOut)> done);
    double now() const;
    SurfaceRole surface() const;
    // Announces a status that changed while nothing showed, when `role` shows.
    void drawHiddenChange(SurfaceRole role);

    void startPolling();
    // A status asked for because of a change whose reply carried none: at
    // once, or right after the status in flight.
    void refreshAfterChange();
    void finishRefresh(const std::optional<TolvanReply>& reply, std::uint64_t revision);
    void followPresence(const std::optional<TolvanReply>& reply);
    void publish(const TolvanStatus& status) { pending_.publish(status); }
    // Hands the applications' levels to their meters while a surface shows,
    // and drops the meters of applications no longer listed.
    void meterLevels(const TolvanStatus& status);

    // Takes a status a reply carried as the confirmed one and publishes it.
    void confirm(const TolvanStatus& status);
    // The same, without publishing it.
    void takeConfirmed(const TolvanStatus& status);
    void followConfigRevision(std::uint64_t revision);

    void setLastError(const std::string& text);
    void clearLastError();
    // An accepted reply: clears the last error, or shows its warning.
    void acceptReply(const TolvanReply& reply);
    void setConnected(bool value);
    std::uint64_t nextGeneration() { return ++nextOptimisticGeneration_; }

    Environment environment_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<Requests> requests_;

    TolvanStatus status_;
    bool connected_ = false;
    ServicePresence presence_;
    ServicePresence::State serviceState_ = ServicePresence::State::gone;
    bool serviceHeldMuted_ = false;
    std::string lastError_;
    bool statusChangedWhileHidden_ = false;
    TolvanConfig localConfig_;
    std::map<std::string, AppMeterModel*> meters_;
    std::function<void(const std::optional<TolvanStatus>&)> updateSafetyObserver_;
    int hiddenPollTicks_ = 0;
    bool refreshInFlight_ = false;
    // Whether another status is wanted once the one in flight is answered.
    bool refreshAgain_ = false;
    std::unique_ptr<TolvanConfigStore> store_;
    TolvanStatus confirmedStatus_;
    std::uint64_t nextOptimisticGeneration_ = 0;
    bool lastErrorCameFromControl_ = false;
    bool lastErrorIsWarning_ = false;
    std::uint64_t controlRevision_ = 0;
    std::optional<std::uint64_t> seenConfigRevision_;

    // The collaborators, each answered by the client through its port.
    std::unique_ptr<Ports> ports_;
    TolvanClientCommands commands_;
    TolvanClientPending pending_;
    TolvanClientLiveVolume liveVolume_;
    TolvanClientToggles toggles_;
    TolvanClientConfigEdits configEdits_;
    TolvanClientDisplayOrder displayOrder_;
    TolvanClientLists lists_;
    TolvanClientImport import_;
    TolvanClientScenes scenes_;
};

// The application's one client, set by the application at start.
struct AppShared {
    static inline QPointer<TolvanClient> client;
};

// Device queries for menus.
// Outputs offered to the person: not hidden; the default output always;
// others unless a foreign aggregate (the mixer's own output groups stay);
// in display order.
std::vector<DeviceLiveStatus> outputDevices(const TolvanStatus& status);
// Inputs: not virtual, not hidden, in display order.
std::vector<DeviceLiveStatus> inputDevices(const TolvanStatus& status);

} // namespace tolvan
