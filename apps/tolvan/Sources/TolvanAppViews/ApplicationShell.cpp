#include "TolvanAppViews/ApplicationShell.hpp"

#include "TolvanAppViews/AuxiliaryWindowController.hpp"
#include "TolvanAppViews/FloatingPanelController.hpp"
#include "TolvanAppViews/MenuBarExtra.hpp"
#include "TolvanAppViews/MixerPanelView.hpp"
#include "TolvanAppViews/SettingsView.hpp"
#include "TolvanAppViews/SetupAssistant.hpp"
#include "TolvanAppViews/ShowableWindows.hpp"
#include "TolvanAppViews/SmartView.hpp"
#include "TolvanAppViews/SupportActions.hpp"

#include "TolvanAppModel/LoginItem.hpp"
#include "TolvanAppModel/PrivacySafeCrashCapture.hpp"
#include "TolvanAppModel/ScriptingBus.hpp"
#include "TolvanAppModel/ServiceBootstrap.hpp"
#include "TolvanAppModel/ShellDefaults.hpp"
#include "TolvanAppModel/ShellKeys.hpp"
#include "TolvanAppModel/TolvanClient.hpp"
#include "TolvanAppModel/TolvanUpdater.hpp"
#include "TolvanAppModel/TolvanUninstaller.hpp"
#include "TolvanAppModel/UserDefaults.hpp"

#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Events/EventMonitors.hpp"
#include "Platform/Events/X11KeyObserver.hpp"
#include "Platform/HotKeys/PortalHotKeys.hpp"
#include "Platform/HotKeys/X11HotKeys.hpp"
#include "Platform/Syslog/Syslog.hpp"
#include "Platform/Session/TerminationSource.hpp"

#include "Support/Error.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

int sigtermPipe[2] = {-1, -1};

void onSigterm(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(sigtermPipe[1], &byte, 1);
}

std::string lockPath() { return instanceFolder() + "/com.quorvanetlabs.tolvan.lock"; }
std::string socketPath() { return instanceFolder() + "/com.quorvanetlabs.tolvan.sock"; }

} // namespace

std::string instanceMessage(const std::optional<std::string>& window)
{
    return window ? "show " + *window : std::string("activate");
}

void handleInstanceMessage(const std::string& message, const std::function<void()>& reopen)
{
    const std::string prefix = "show ";
    if (message.rfind(prefix, 0) == 0 && showInRunningApplication(message.substr(prefix.size()))) return;
    if (message == "activate" || message.rfind(prefix, 0) == 0) reopen();
}

std::string instanceFolder()
{
    try {
        return TolvanFolders::prepareRuntime().string();
    } catch (const kelmar::Error&) {
        // Someone else's folder: no lock and no socket there.
        return {};
    }
}

ApplicationShell::ApplicationShell(TolvanClient& client) : clientShell_(client)
{
    ShellShared::client = &clientShell_;
    delegate_ = std::make_unique<TolvanAppDelegate>(ports());
}

ApplicationShell::~ApplicationShell()
{
    SetupAssistant::afterContinue() = nullptr;
    keyObserver_.reset();
    if (ShellShared::client == &clientShell_) ShellShared::client = nullptr;
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::vector<pid_t> ApplicationShell::runningInstances()
{
    // The first instance holds the lock for its life and has written its
    // process ID into it.
    if (instanceFolder().empty()) return {::getpid()};
    lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return {::getpid()};
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] auto rc = ::ftruncate(lockFd_, 0);
        [[maybe_unused]] auto written = ::pwrite(lockFd_, pid.data(), pid.size(), 0);
        QLocalServer::removeServer(QString::fromStdString(socketPath()));
        instanceServer_ = new QLocalServer(this);
        instanceServer_->setSocketOptions(QLocalServer::UserAccessOption);
        instanceServer_->listen(QString::fromStdString(socketPath()));
        connect(instanceServer_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* connection = instanceServer_->nextPendingConnection()) {
                connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
                    // One short line; a longer one is no message of ours.
                    if (!connection->canReadLine() && connection->bytesAvailable() < 256) return;
                    const std::string message = connection->readLine(256).trimmed().toStdString();
                    connection->disconnectFromServer();
                    handleInstanceMessage(message, [this] { delegate_->applicationShouldHandleReopen(true); });
                });
                connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            }
        });
        return {::getpid()};
    }
    char buffer[32] = {};
    const auto n = ::pread(lockFd_, buffer, sizeof buffer - 1, 0);
    const pid_t other = n > 0 ? static_cast<pid_t>(std::atoi(buffer)) : 0;
    return {::getpid(), other > 0 ? other : pid_t{-1}};
}

void ApplicationShell::activateInstance(pid_t)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath()));
    if (!socket.waitForConnected(1000)) return;
    socket.write((instanceMessage(shownWindow_) + "\n").c_str());
    socket.waitForBytesWritten(1000);
    socket.waitForDisconnected(1000);
}

void ApplicationShell::installTerminationSource(std::function<void()> handler)
{
    sigtermHandler_ = std::move(handler);
    if (::pipe2(sigtermPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    signalNotifier_ = new QSocketNotifier(sigtermPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(sigtermPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (sigtermHandler_) sigtermHandler_();
    });
}

DelegatePorts ApplicationShell::ports()
{
    const auto context = currentBootstrapContext();
    DelegatePorts p;
    p.processIdentifier = ::getpid();
    p.bundlePath = context.bundlePath.string();
    p.bundleIdentifier = TolvanAppDelegate::defaultBundleIdentifier;
    p.runningApplications = [this](const std::string&) { return runningInstances(); };
    p.activateApplication = [this](pid_t pid) { activateInstance(pid); };
    p.terminate = [this] { QMetaObject::invokeMethod(this, [this] { requestQuit(); }, Qt::QueuedConnection); };
    p.installTerminationSignalSource = [this](std::function<void()> handler) { installTerminationSource(std::move(handler)); };
    p.runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    p.runOnMain = [](std::function<void()> work) { postToMain(std::move(work)); };
    p.runOnMainAfter = [this](double seconds, std::function<void()> work) {
        QTimer::singleShot(int(seconds * 1000), this, std::move(work));
    };
    // A quit cancels the launch's start-up check, so it cannot start again
    // what the quit stops.
    auto startup = std::make_shared<StartupCancellation>();
    p.ensureServiceRunning = [this, context, startup](bool force) {
        auto bootstrap = ServiceBootstrap::live(
            context,
            [this] {
                postToMain([this] {
                    delegate_->setSkipServiceShutdownOnTerminate();
                    requestQuit();
                });
            },
            startup);
        return bootstrap.ensureRunning(force);
    };
    p.stopServiceForUserQuit = [context, startup] { ServiceBootstrap::live(context, [] {}, startup).stopForUserQuit(); };
    p.setLoginItem = [](bool enabled) { LoginItem::set(enabled); };
    p.beginCrashCapture = [] { PrivacySafeCrashCapture::shared().beginSession(); };
    p.finishCrashCapture = [] { PrivacySafeCrashCapture::shared().finishSessionCleanly(); };
    p.installStageModeMonitors = [this] {
        useSystemKeys();
        StageModeHotkey::shared().install();
    };
    p.installSuperVolumeKeys = [this] {
        useSystemKeys();
        SuperVolumeKeys::shared().install();
    };
    p.installShowHideHotkey = [this] {
        useSystemKeys();
        ShowHideHotkey::install([] {
            if (ShellShared::client != nullptr) FloatingPanelController::shared().toggle(nullptr);
        });
    };
    p.registerManualDuckHotkey = [this] {
        useSystemKeys();
        registerManualDuckHotkey();
    };
    p.showFloatingPanel = [] { FloatingPanelController::shared().show(); };
    p.showSetupAssistant = [] {
        if (const auto& show = MixerPanelActions::shared().showSetup) show();
    };
    p.activateIgnoringOtherApps = [] {};
    p.setupAssistantCompleted = [] { return ShellDefaults::setupAssistantCompleted(); };
    p.observeUpdaterSession = [] {
        if (TolvanClient* client = AppShared::client) TolvanUpdater::shared().observeSession(*client);
    };
    p.shouldCancelUpdateTermination = [] { return TolvanUpdater::shared().shouldCancelUpdateTermination(); };
    return p;
}

void ApplicationShell::useSystemKeys()
{
    if (systemKeysChosen_) return;
    systemKeysChosen_ = true;
    using Reach = SettingsWindowModel::ShortcutReach;
    // The handlers run where the rest of the shell does: on the main thread.
    const auto post = [](std::function<void()> work) { postToMain(std::move(work)); };
    auto& center = platform::hotkeys::HotKeyCenter::shared();
    // A Wayland session lets no client take keys from the others: the hot
    // keys go to the desktop portal's global shortcuts, which ask the user.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        platform::hotkeys::PortalHotKeys::Options options;
        options.post = post;
        options.describe = hotKeyDescription;
        options.log = [](const std::string& line) { platform::syslog::log(line); };
        if (auto portal = platform::hotkeys::PortalHotKeys::connect(center, std::move(options))) {
            center.setBackend(portal);
            SettingsViewActions::shared().shortcutReach = [portal] {
                switch (portal->state()) {
                case platform::hotkeys::PortalHotKeys::State::bound: return Reach::desktopShortcuts;
                case platform::hotkeys::PortalHotKeys::State::asking: return Reach::confirming;
                case platform::hotkeys::PortalHotKeys::State::declined:
                case platform::hotkeys::PortalHotKeys::State::unavailable: return Reach::windowsOnly;
                }
                return Reach::windowsOnly;
            };
            return;
        }
    }
    // On X11 (only where the application itself runs on it: an X server's
    // grabs under a Wayland compositor see nothing of the other windows).
    // Elsewhere the keys work in Tolvan's own windows (see eventFilter).
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
    if (platform::hotkeys::useSystemHotKeys(center, post))
        SettingsViewActions::shared().shortcutReach = [] { return Reach::everywhere; };
    keyObserver_ = platform::events::observeSystemKeys(platform::events::EventMonitors::shared(), post);
}

bool ApplicationShell::handleShortcut(const QKeyEvent& key)
{
    // Application-wide shortcuts of the window scenes: an accessory
    // application has no menu bar to carry them.
    const QKeySequence pressed(key.keyCombination());
    if (pressed == QKeySequence("Ctrl+Shift+D")) {
        AuxiliaryWindowController::shared().show(AuxiliaryDestination::devices);
        return true;
    }
    if (pressed == QKeySequence("Ctrl+Shift+G")) {
        AuxiliaryWindowController::shared().show(AuxiliaryDestination::groups);
        return true;
    }
    if (key.matches(QKeySequence::Preferences) || pressed == QKeySequence("Ctrl+,")) {
        AuxiliaryWindowController::shared().show(AuxiliaryDestination::settings);
        return true;
    }
    if (key.matches(QKeySequence::Quit) || pressed == QKeySequence("Ctrl+Q")) {
        QMetaObject::invokeMethod(this, [this] { requestQuit(); }, Qt::QueuedConnection);
        return true;
    }
    return false;
}

void ApplicationShell::start(bool showFloatingPanel, const std::optional<std::string>& shownWindow)
{
    shownWindow_ = shownWindow;
    QApplication::setQuitOnLastWindowClosed(false);
    delegate_->applicationDidFinishLaunching();
    if (delegate_->skipServiceShutdownOnTerminate()) return; // a second instance, on its way out
    qApp->installEventFilter(this);
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "PrepareForShutdown", this, SLOT(prepareForShutdown(bool)));
    // The panel's Quit, Repair and volume-key offer take the shell's paths.
    SupportActions::install();
    auto& panel = MixerPanelActions::shared();
    const auto delegatePorts = ports();
    panel.quit = [this] { requestQuit(); };
    TolvanUninstaller::quitHandler() = [this] {
        delegate_->setUninstalling();
        QMetaObject::invokeMethod(this, [this] { requestQuit(); }, Qt::QueuedConnection);
    };
    panel.repairService = [ensure = delegatePorts.ensureServiceRunning] {
        const bool answers = ensure && ensure(true);
        return repairOutcome(currentBootstrapContext().bundlePath, answers);
    };
    panel.restartsService = [] { return restartsService(currentBootstrapContext().bundlePath); };
    panel.installVolumeKeys = delegatePorts.installSuperVolumeKeys;
    panel.smartView = [](QWidget* parent) -> QWidget* {
        if (TolvanClient* client = AppShared::client) return new SmartView(*client, parent);
        return new QWidget(parent);
    };
    menuBar_ = std::make_unique<MenuBarExtra>();
    SetupAssistant::afterContinue() = [this] { menuBar_->showWhereTheMixerIs(); };
    scripting_ = ScriptingBus::startOnSessionBus();
    if (showFloatingPanel || !menuBar_->available()) FloatingPanelController::shared().show();
    if (shownWindow && !showFloatingPanel) showInRunningApplication(*shownWindow);
}

void ApplicationShell::prepareForShutdown(bool starting)
{
    if (!starting) return;
    // Restart cannot be told from shut-down here; both leave the service running.
    platform::session::TerminationSource::shared().setCurrentQuitReason(platform::session::QuitReason::shutDown);
    requestQuit();
}

void ApplicationShell::requestQuit()
{
    if (quitting_) return;
    if (!delegate_->requestTermination()) return;
    quitting_ = true;
    // What the windows kept (their frames above all) is on disk before the exit.
    UserDefaults::standard().synchronize();
    QCoreApplication::exit(0);
}

bool ApplicationShell::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    // Only what is sent to a window, once (Qt hands a key to each parent in turn).
    if (!watched->isWindowType()) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (handleShortcut(*key)) return true;
    // A hot key the desktop left to Tolvan's windows (no system-wide keys, or
    // not confirmed): its press reaches it here.
    if (const auto hotKey = hotKeyFromQtKey(key->key(), key->modifiers(), key->isAutoRepeat()))
        if (platform::hotkeys::HotKeyCenter::shared().press(hotKey->first, hotKey->second)) return true;
    const auto translated = eventFromQtKey(key->key(), key->modifiers(), key->isAutoRepeat());
    if (!translated) return false;
    return !platform::events::EventMonitors::shared().deliverLocal(*translated).has_value();
}

} // namespace tolvan
