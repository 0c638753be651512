#pragma once

// The facts behind the setup checklist, read again once a second, and the
// checklist's actions; and the rows the checklist shows, derived from them.
// The model stores no setting of its own. Everything runs on the main
// thread; the repair, the system-audio probe and the microphone answer run
// elsewhere and come back through queued calls that do nothing once the
// model is gone.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QTimer;

namespace tolvan {

class TolvanClient;
enum class RepairOutcome;

// A checklist row's badge.
struct SetupCheckState {
    enum class Kind { ready, action, optional };
    Kind kind = Kind::optional;
    std::string text;
    // The badge's symbol and colour token name.
    const char* symbol() const;
    const char* colorToken() const;
    bool operator==(const SetupCheckState&) const = default;
};

enum class SetupAction { systemAudio, microphone, accessibility, repairService, importSoundSource, toggleLoginItem };

struct SetupCheckRow {
    std::string icon;
    std::string title;
    std::string detail;
    SetupCheckState state;
    std::string buttonTitle;
    bool buttonDisabled = false;
    SetupAction action = SetupAction::systemAudio;
    bool operator==(const SetupCheckRow&) const = default;
};

// How far the hot keys and the volume keys reach on this desktop. There is
// no permission for them to ask for: an X11 display hands any application
// the keys, and a Wayland desktop's global-shortcuts portal asks the user
// itself.
enum class KeyReach {
    everywhere,       // an X11 display: from any application
    desktopShortcuts, // the portal's shortcuts were granted
    confirming,       // the portal is asking the user
    windowsOnly,      // no system-wide keys (declined, or no portal)
};

// What the rows are made of: the model's facts and the client's import.
struct SetupFacts {
    bool systemAudioGranted = false;
    // Whether the audio system asks the user before a tap hears other
    // applications; where it does not, a failed probe means it does not answer.
    bool systemAudioAsksPermission = true;
    // The stored answers others read (the panel's key offer, Settings): kept
    // as facts, though the rows show what is true on this desktop instead.
    int microphoneStatus = 0;
    bool accessibilityGranted = false;
    KeyReach keyReach = KeyReach::windowsOnly;
    bool loginItemEnabled = false;
    bool serviceAgentInstalled = false;
    bool serviceConnected = false;
    std::int64_t soundSourceAppsFound = 0;
    bool working = false;
    std::string importSummary;
    // Whether the summary tells of an import that failed.
    bool importFailed = false;
    // What the last Repair did, in words, and whether it left the service
    // answering: the service row says it while the service is as the repair
    // left it (a success while it answers, a failure while it does not).
    std::string repairReport;
    bool repairAnswered = false;
};

// The checklist, in order; the import row only while applications were
// found. A row without a button title offers nothing to do.
std::vector<SetupCheckRow> setupCheckRows(const SetupFacts& facts);
SetupCheckState microphoneState(int status);

struct SetupTexts {
    static constexpr const char* windowTitle = "Set up Tolvan";
    static constexpr const char* subtitle =
        "Choose the access you want. Audio stays direct until you move a control.";
    static constexpr const char* privacyNote = "No account. No telemetry. No automatic uploads.";
    static constexpr const char* finishLater = "Finish Later";
    static constexpr const char* continueButton = "Continue to Tolvan";
    static constexpr const char* summaryAccessibilityPrefix = "SoundSource import result: ";
    static constexpr const char* completedKey = "setupAssistantCompleted.v1";
    static constexpr const char* privacyPanePrefix = "x-apple.systempreferences:com.apple.preference.security?";
};

class SetupStatusModel : public QObject {
    Q_OBJECT
public:
    // The system and the application as the model reaches them; `live()`
    // wires the real ones, tests script them.
    struct Ports {
        std::function<bool()> systemAudioGranted;
        // Unset: the audio system asks for the permission.
        std::function<bool()> systemAudioAsksPermission;
        // Raises the capture prompt; the completion runs on the main thread.
        std::function<void(std::function<void()> completion)> primeSystemAudio;
        std::function<int()> microphoneStatus;
        // Asks for the microphone; the answer may come on any thread.
        std::function<void(std::function<void(bool granted)> answer)> requestMicrophoneAccess;
        // The trust query; with `prompt` the system may ask the person.
        std::function<bool(bool prompt)> accessibilityTrusted;
        // How far the keys reach; none: only Tolvan's windows see them.
        std::function<KeyReach()> keyReach;
        std::function<bool()> loginItemEnabled;
        std::function<bool(bool enabled)> setLoginItem;
        // Run from removable media or a mounted image: the login item is
        // refused for that reason.
        std::function<bool()> runsFromMount;
        std::function<bool()> serviceAgentInstalled;
        // Blocking: reinstalls the agent and waits for the service; answers
        // what it did.
        std::function<RepairOutcome()> repairService;
        std::function<std::int64_t()> soundSourceAppCount;
        std::function<void(const std::string& url)> openURL;
        std::function<void(std::function<void()>)> runInBackground;
        std::function<void(double seconds, std::function<void()>)> runOnMainAfter;
        // Whether the 1 s refresh runs on a timer (tests call `refresh`).
        bool refreshesOnTimer = true;
    };
    static Ports live();

    SetupStatusModel(TolvanClient* client, Ports ports, QObject* parent = nullptr);
    ~SetupStatusModel() override;

    bool systemAudioGranted() const { return facts_.systemAudioGranted; }
    int microphoneStatus() const { return facts_.microphoneStatus; }
    bool accessibilityGranted() const { return facts_.accessibilityGranted; }
    KeyReach keyReach() const { return facts_.keyReach; }
    bool loginItemEnabled() const { return facts_.loginItemEnabled; }
    bool serviceAgentInstalled() const { return facts_.serviceAgentInstalled; }
    bool serviceConnected() const { return facts_.serviceConnected; }
    std::int64_t soundSourceAppsFound() const { return facts_.soundSourceAppsFound; }
    bool working() const { return facts_.working; }
    bool timerRunning() const { return timer_ != nullptr; }
    TolvanClient* client() const;

    // The facts with the client's import outcome, and the rows made of them.
    SetupFacts facts() const;
    std::vector<SetupCheckRow> rows() const;

    void refresh();
    void requestSystemAudio();
    void requestMicrophone();
    void requestAccessibility();
    void repairService();
    void importSoundSource();
    void setLoginItem(bool enabled);
    // A row's button.
    void perform(SetupAction action);
    // The view left the screen: no more timed refreshes.
    void stopTimer();

Q_SIGNALS:
    // Sent on every write of a fact, changed or not.
    void changed();

private:
    void openPrivacyPane(const std::string& anchor);
    void setWorking(bool value);

    SetupFacts facts_;
    QPointer<TolvanClient> client_;
    Ports ports_;
    QTimer* timer_ = nullptr;
};

} // namespace tolvan
