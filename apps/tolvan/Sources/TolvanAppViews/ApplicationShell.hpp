#pragma once

// The running application's shell: the delegate wired to Linux and Qt (a
// per-user lock and local socket for the single instance, SIGTERM through a
// self-pipe, the session bus's shut-down notice, the agent supervisor, the
// keys), the menu-bar extra with the floating panel where no status area
// exists, the window shortcuts, and every quit path.

#include "TolvanAppModel/ClientShell.hpp"
#include "TolvanAppModel/TolvanAppDelegate.hpp"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <string>

namespace platform::events {
class X11KeyObserver;
}

class QKeyEvent;
class QLocalServer;
class QSocketNotifier;
class QWidget;

namespace tolvan {

class MenuBarExtra;
class ScriptingBus;
class TolvanClient;

class ApplicationShell : public QObject {
    Q_OBJECT
public:
    explicit ApplicationShell(TolvanClient& client);
    ~ApplicationShell() override;

    // The launch sequence, then the first window: the floating panel when
    // there is no status area (or `showFloatingPanel`), and then the window
    // named `shownWindow` if any. When Tolvan runs already, that window's
    // name goes to the running copy, which opens it.
    void start(bool showFloatingPanel, const std::optional<std::string>& shownWindow = std::nullopt);
    // Every quit comes here; the application exits when the delegate agrees.
    void requestQuit();

    TolvanAppDelegate& delegate() { return *delegate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void prepareForShutdown(bool starting);

private:
    DelegatePorts ports();
    std::vector<pid_t> runningInstances();
    void activateInstance(pid_t pid);
    void installTerminationSource(std::function<void()> handler);
    bool handleShortcut(const QKeyEvent& key);
    // In a Wayland session the hot keys are the desktop portal's global
    // shortcuts; on an X11 display they are grabbed there and key presses in
    // other applications are observed there; elsewhere they work in Tolvan's
    // own windows. Chosen once, when the first key is installed.
    void useSystemKeys();

    ClientShell clientShell_;
    std::unique_ptr<TolvanAppDelegate> delegate_;
    std::unique_ptr<MenuBarExtra> menuBar_;
    std::unique_ptr<ScriptingBus> scripting_;
    QPointer<QLocalServer> instanceServer_;
    QPointer<QSocketNotifier> signalNotifier_;
    std::function<void()> sigtermHandler_;
    std::unique_ptr<platform::events::X11KeyObserver> keyObserver_;
    bool systemKeysChosen_ = false;
    std::optional<std::string> shownWindow_;
    int lockFd_ = -1;
    bool quitting_ = false;
};

// The per-user folder of the instance lock and socket: Tolvan's runtime
// folder, made private; empty when it is not this user's alone.
std::string instanceFolder();

// What a second copy tells the running one: "activate", or "show " and the
// name of the window it was asked to open.
std::string instanceMessage(const std::optional<std::string>& window);
// The running copy's answer to one message: it opens the named window when
// it has one by that name, else it is reopened as by "activate".
void handleInstanceMessage(const std::string& message, const std::function<void()>& reopen);

} // namespace tolvan
