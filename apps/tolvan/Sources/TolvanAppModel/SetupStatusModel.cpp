#include "TolvanAppModel/SetupStatusModel.hpp"

#include "TolvanAppModel/AudioCaptureCheck.hpp"
#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/MixerPanelModel.hpp"
#include "TolvanAppModel/PermissionStore.hpp"
#include "TolvanAppModel/ServiceBootstrap.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"

#include "TolvanCore/SoundSourceImporter.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <thread>

namespace tolvan {

// ---- Rows

const char* SetupCheckState::symbol() const
{
    switch (kind) {
    case Kind::ready: return "checkmark.circle.fill";
    case Kind::action: return "exclamationmark.circle.fill";
    case Kind::optional: return "minus.circle";
    }
    return "minus.circle";
}

const char* SetupCheckState::colorToken() const
{
    switch (kind) {
    case Kind::ready: return "meterGreen";
    case Kind::action: return "signal";
    case Kind::optional: return "faint";
    }
    return "faint";
}

namespace {

SetupCheckState ready(std::string text) { return {SetupCheckState::Kind::ready, std::move(text)}; }
SetupCheckState action(std::string text) { return {SetupCheckState::Kind::action, std::move(text)}; }
SetupCheckState optional(std::string text) { return {SetupCheckState::Kind::optional, std::move(text)}; }

} // namespace

SetupCheckState microphoneState(int status)
{
    switch (status) {
    case CaptureAuthorization::notDetermined: return optional("Optional");
    case CaptureAuthorization::restricted:
    case CaptureAuthorization::denied: return optional("Not allowed");
    case CaptureAuthorization::authorized: return ready("Allowed");
    default: return optional("Unknown");
    }
}

namespace {

SetupCheckRow systemAudioRow(const SetupFacts& f)
{
    SetupCheckRow row{"waveform.badge.mic", "System audio control", "Per-app level, mute, effects, and meters.",
        optional(""), "", false, SetupAction::systemAudio};
    if (f.systemAudioAsksPermission) {
        // The audio system answers for the taps itself: once it does there
        // is nothing to review.
        row.state = f.systemAudioGranted ? ready("Allowed") : action("Permission needed");
        row.buttonTitle = f.systemAudioGranted ? "" : "Allow";
        return row;
    }
    // No grant exists here: a tap fails only while the audio system is away.
    if (f.systemAudioGranted) {
        row.detail = "Per-app level, mute, effects, and meters. Nothing to allow here.";
        row.state = ready("Working");
        return row;
    }
    row.state = action("PipeWire not answering");
    row.buttonTitle = "Check Again";
    return row;
}

SetupCheckRow keysRow(KeyReach reach)
{
    SetupCheckRow row{"keyboard", "Hot keys and volume keys", "", optional(""), "", false, SetupAction::accessibility};
    switch (reach) {
    case KeyReach::everywhere:
        row.detail = "They work from any app on this X11 display; nothing to allow.";
        row.state = ready("Working");
        return row;
    case KeyReach::desktopShortcuts:
        row.detail = "The desktop's shortcut portal asked you, and you granted them.";
        row.state = ready("Granted");
        return row;
    case KeyReach::confirming:
        row.detail = "The desktop's shortcut portal asks you itself: answer its prompt.";
        row.state = action("Waiting for you");
        return row;
    case KeyReach::windowsOnly:
        row.detail = "No system-wide keys here: they work in Tolvan's own windows.";
        row.state = optional("Tolvan windows only");
        return row;
    }
    return row;
}

} // namespace

std::vector<SetupCheckRow> setupCheckRows(const SetupFacts& f)
{
    std::vector<SetupCheckRow> rows;
    rows.push_back(systemAudioRow(f));
    // Seeing that a microphone is in use needs no grant on this desktop.
    rows.push_back({"mic", "Microphone awareness",
        "Optional: Auto-Duck and mic following. Nothing to allow here.",
        ready("Nothing to allow"), "", false, SetupAction::microphone});
    rows.push_back(keysRow(f.keyReach));
    const bool reportHolds = !f.working && !f.repairReport.empty() && f.repairAnswered == f.serviceConnected;
    rows.push_back({"waveform.path.ecg", "Audio service",
        reportHolds ? f.repairReport : "Runs controls locally between app launches.",
        f.serviceConnected ? ready("Running") : action(f.serviceAgentInstalled ? "Starting" : "Needs repair"),
        f.working ? "Working…" : "Repair", f.working || f.serviceConnected, SetupAction::repairService});
    if (f.soundSourceAppsFound >= 1) {
        // A summary that tells of a failure is never shown as imported.
        SetupCheckState state = f.importSummary.empty() ? action("Found")
            : f.importFailed                             ? action("Failed")
                                                         : ready("Imported");
        rows.push_back({"arrow.triangle.2.circlepath", "Bring over SoundSource",
            "Copy " + std::to_string(f.soundSourceAppsFound) + " app levels, mutes, EQ and exclusions. Never its license.",
            state, f.importSummary.empty() ? "Import" : "Import Again", f.working || !f.serviceConnected,
            SetupAction::importSoundSource});
    }
    rows.push_back({"arrow.clockwise.circle", "Start at login", "Keep Tolvan available after sign-in.",
        f.loginItemEnabled ? ready("On") : optional("Off"), f.loginItemEnabled ? "Turn Off" : "Turn On", false,
        SetupAction::toggleLoginItem});
    return rows;
}

// ---- Model

SetupStatusModel::Ports SetupStatusModel::live()
{
    Ports p;
    p.systemAudioGranted = [] { return AudioCaptureCheck::isGranted(); };
    p.systemAudioAsksPermission = [] { return AudioCaptureCheck::asksPermission(); };
    p.primeSystemAudio = [](std::function<void()> completion) { AudioCaptureCheck::prime(std::move(completion)); };
    p.microphoneStatus = [] { return PermissionStore::shared().microphoneStatus(); };
    // Without a person to ask, the stored answer is the answer; the privacy
    // page the views open is where a person changes it.
    p.requestMicrophoneAccess = [](std::function<void(bool)> answer) {
        answer(PermissionStore::shared().microphoneStatus() == CaptureAuthorization::authorized);
    };
    p.accessibilityTrusted = [](bool) { return PermissionStore::shared().accessibilityTrusted(); };
    p.keyReach = [] { return KeyReach::windowsOnly; };
    p.loginItemEnabled = [] { return LoginItem::isEnabled(); };
    p.setLoginItem = [](bool enabled) { return LoginItem::set(enabled); };
    p.runsFromMount = [] { return LoginItem::runsFromMount(); };
    p.serviceAgentInstalled = [] { return ServiceBootstrap::live(currentBootstrapContext(), [] {}).agentInstalled(); };
    p.repairService = [] {
        const auto context = currentBootstrapContext();
        return repairOutcome(context.bundlePath, ServiceBootstrap::live(context, [] {}).ensureRunning(true));
    };
    p.soundSourceAppCount = [] {
        return SoundSourceImporter::discoverableAppCount(SoundSourceImporter::defaultSourcesURL());
    };
    p.openURL = [](const std::string&) {};
    p.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    p.runOnMainAfter = [](double seconds, std::function<void()> work) {
        QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), std::move(work));
    };
    return p;
}

SetupStatusModel::SetupStatusModel(TolvanClient* client, Ports ports, QObject* parent)
    : QObject(parent), client_(client), ports_(std::move(ports))
{
    if (ports_.systemAudioAsksPermission) facts_.systemAudioAsksPermission = ports_.systemAudioAsksPermission();
    facts_.systemAudioGranted = ports_.systemAudioGranted();
    facts_.microphoneStatus = ports_.microphoneStatus();
    facts_.accessibilityGranted = ports_.accessibilityTrusted(false);
    facts_.keyReach = ports_.keyReach ? ports_.keyReach() : KeyReach::windowsOnly;
    facts_.loginItemEnabled = ports_.loginItemEnabled();
    facts_.serviceAgentInstalled = ports_.serviceAgentInstalled();
    refresh();
    if (ports_.refreshesOnTimer) {
        timer_ = new QTimer(this);
        timer_->setInterval(1000);
        QPointer<SetupStatusModel> self(this);
        connect(timer_, &QTimer::timeout, this, [self] {
            postToMain([self] {
                if (self) self->refresh();
            });
        });
        timer_->start();
    }
}

SetupStatusModel::~SetupStatusModel() = default;

TolvanClient* SetupStatusModel::client() const { return client_.data(); }

SetupFacts SetupStatusModel::facts() const
{
    SetupFacts f = facts_;
    if (client_) {
        f.importSummary = client_->soundSourceImportSummary();
        f.importFailed = !client_->soundSourceImportSucceeded();
    }
    return f;
}

std::vector<SetupCheckRow> SetupStatusModel::rows() const { return setupCheckRows(facts()); }

void SetupStatusModel::refresh()
{
    facts_.systemAudioGranted = ports_.systemAudioGranted();
    Q_EMIT changed();
    facts_.microphoneStatus = ports_.microphoneStatus();
    Q_EMIT changed();
    // The keys' fact: the stored answer and how far they reach here.
    facts_.accessibilityGranted = ports_.accessibilityTrusted(false);
    facts_.keyReach = ports_.keyReach ? ports_.keyReach() : KeyReach::windowsOnly;
    Q_EMIT changed();
    facts_.loginItemEnabled = ports_.loginItemEnabled();
    Q_EMIT changed();
    facts_.serviceAgentInstalled = ports_.serviceAgentInstalled();
    Q_EMIT changed();
    facts_.serviceConnected = client_ ? client_->connected() : false;
    Q_EMIT changed();
    facts_.soundSourceAppsFound = ports_.soundSourceAppCount();
    Q_EMIT changed();
}

void SetupStatusModel::setWorking(bool value)
{
    facts_.working = value;
    Q_EMIT changed();
}

void SetupStatusModel::openPrivacyPane(const std::string& anchor)
{
    if (ports_.openURL) ports_.openURL(SetupTexts::privacyPanePrefix + anchor);
}

void SetupStatusModel::requestSystemAudio()
{
    // Without a grant to ask for, the button only looks again.
    if (!facts_.systemAudioAsksPermission) {
        refresh();
        return;
    }
    openPrivacyPane("Privacy_ScreenCapture");
    if (facts_.systemAudioGranted) return;
    setWorking(true);
    QPointer<SetupStatusModel> self(this);
    ports_.primeSystemAudio([self] {
        if (!self) return;
        self->setWorking(false);
        self->refresh();
    });
}

void SetupStatusModel::requestMicrophone()
{
    if (facts_.microphoneStatus != CaptureAuthorization::notDetermined) {
        openPrivacyPane("Privacy_Microphone");
        return;
    }
    QPointer<SetupStatusModel> self(this);
    ports_.requestMicrophoneAccess([self](bool) {
        // The answer may come on any thread: nothing is touched before the hop.
        postToMain([self] {
            if (self) self->refresh();
        });
    });
}

void SetupStatusModel::requestAccessibility()
{
    ports_.accessibilityTrusted(true);
    openPrivacyPane("Privacy_Accessibility");
    refresh();
}

void SetupStatusModel::repairService()
{
    setWorking(true);
    QPointer<SetupStatusModel> self(this);
    auto repair = ports_.repairService;
    auto later = ports_.runOnMainAfter;
    ports_.runInBackground([self, repair, later] {
        const RepairOutcome outcome = repair ? repair() : RepairOutcome::noAnswer;
        postToMain([self, later, outcome] {
            later(0.4, [self, outcome] {
                if (!self) return;
                self->facts_.repairReport = repairReport(outcome);
                self->facts_.repairAnswered = outcome == RepairOutcome::started || outcome == RepairOutcome::answering;
                if (self->client_) self->client_->refresh();
                self->setWorking(false);
                self->refresh();
            });
        });
    });
}

void SetupStatusModel::importSoundSource()
{
    if (!facts_.serviceConnected || !client_) return;
    setWorking(true);
    QPointer<SetupStatusModel> self(this);
    client_->importSoundSourceSettings([self](bool) {
        if (!self) return;
        self->setWorking(false);
        self->refresh();
    });
}

void SetupStatusModel::setLoginItem(bool enabled)
{
    if (ports_.setLoginItem(enabled)) {
        if (client_) client_->mutableLocalConfig().startAtLogin = enabled;
        if (client_) client_->saveAppOwnedSettings();
        if (client_) Q_EMIT client_->changed();
    } else if (client_) {
        const bool mounted = ports_.runsFromMount && ports_.runsFromMount();
        client_->reportControlMessage(mounted ? LoginItem::mountedCopyMessage : LoginItem::changeFailedMessage);
    }
    refresh();
}

void SetupStatusModel::perform(SetupAction action)
{
    switch (action) {
    case SetupAction::systemAudio: requestSystemAudio(); break;
    case SetupAction::microphone: requestMicrophone(); break;
    case SetupAction::accessibility: requestAccessibility(); break;
    case SetupAction::repairService: repairService(); break;
    case SetupAction::importSoundSource: importSoundSource(); break;
    case SetupAction::toggleLoginItem: setLoginItem(!facts_.loginItemEnabled); break;
    }
}

void SetupStatusModel::stopTimer()
{
    delete timer_;
    timer_ = nullptr;
}

} // namespace tolvan
