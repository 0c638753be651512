#pragma once

// The software-update framework as the application sees it: a controller
// that checks a feed and installs what the person chose, the questions it
// asks the application (the delegate), and the windows through which it
// talks to the person (the user driver). The application never installs
// anything itself; it only answers, and may hold an install back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace simulated::selfupdater {

// One release of the feed.
struct AppcastItem {
    std::string title;
    std::string displayVersionString; // the short version, "1.2.0"
    std::string versionString;        // the build, "57"
    std::string archive;              // where the archive lies, as the feed names it
    std::uint64_t length = 0;         // the archive's size in bytes
    std::string edSignature;          // Base64 of the archive's Ed25519 signature; empty: unsigned
    bool operator==(const AppcastItem&) const = default;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    // Whether the framework's own window should show an update found by a
    // scheduled check.
    virtual bool standardUserDriverShouldHandleShowingScheduledUpdate(const AppcastItem& item, bool immediateFocus) = 0;
    virtual void standardUserDriverWillHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& item) = 0;
    virtual void standardUserDriverWillFinishUpdateSession() = 0;
    virtual void willInstallUpdate(const AppcastItem& item) = 0;
    virtual void updateSessionDidAbort(const std::string& error) = 0;
    // The update is in place and the framework would relaunch now; true
    // keeps `installBlock` for later (it finishes the install and relaunches).
    virtual bool shouldPostponeRelaunch(const AppcastItem& item, std::function<void()> installBlock) = 0;
};

class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void startUpdater() = 0;
    // Bundle policy: download and install without asking.
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Reports the current value at once and every later one, from any thread.
    virtual void observeCanCheckForUpdates(std::function<void(std::optional<bool>)> observer) = 0;
    virtual bool sessionInProgress() const = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // The person's check: the framework's window shows what it finds.
    virtual void checkForUpdates() = 0;
};

// The framework's window.
class UpdateUserDriver {
public:
    enum class Choice { install, later };
    virtual ~UpdateUserDriver() = default;
    virtual void showUpdateFound(const AppcastItem& item, std::function<void(Choice)> reply) = 0;
    virtual void showUpdateNotFound(const std::string& text) = 0;
    virtual void showUpdaterError(const std::string& text) = 0;
    virtual void showInstalling(const AppcastItem& item) = 0;
    virtual void dismiss() = 0;
};

} // namespace simulated::selfupdater
