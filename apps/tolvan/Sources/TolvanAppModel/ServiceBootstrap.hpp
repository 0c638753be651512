#pragma once

// The application's side of the service's life: the per-user agent that
// runs the bundled TolvanService, the check that the service answers, the
// repair, the stop at a user quit, and the self-install of a copy started
// from a mounted or translocated location.
//
// The service runs under the user's systemd instance where one answers (a
// user unit, "tolvan-service.service"), otherwise under our own agent
// supervisor (launchctl is its front end). Everything outside the process
// goes through `BootstrapPorts`, so the sequences are testable with scripted
// programs and pings; `live()` wires the real ones.

#include "PropertyLists/PropertyListValue.hpp"
#include "Security/CodeSigning.hpp"
#include "TolvanCore/InstallationVersion.hpp"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

// Shared by the launch's start-up check and the quit: once cancelled, the
// start-up runs no further program and stops waiting, and `cancel` waits
// for a program it is running, so nothing of the start-up follows the stop.
class StartupCancellation {
public:
    void cancel();
    bool cancelled() const;
    // Runs `step` unless cancelled (then answers -1), holding off `cancel`
    // until it returns.
    int runUnlessCancelled(const std::function<int()>& step);

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
};

struct BootstrapPorts {
    // Runs a program (first element: its path) with its output discarded
    // and answers its exit status; -1 when it cannot be started.
    std::function<int(const std::vector<std::string>& arguments)> run;
    // One `ping` with a 0.6 s time-out; true when the reply is ok.
    std::function<bool()> ping;
    // The last `shutdown` request (2 s time-out); the outcome is ignored.
    std::function<void()> sendShutdown;
    std::function<void(double seconds)> sleep;
    std::function<void(const std::string& line)> log;
    // Starts the installed copy about a second from now, after this process
    // has gone; false when the helper cannot be started.
    std::function<bool(const std::filesystem::path& installedBundle)> relaunch;
    // Sets the delegate's skip flag and asks the application to terminate
    // (on the main thread).
    std::function<void()> terminateLeavingServiceRunning;
    // True when a systemd user instance answers (`systemctl --user`); none
    // or false: our own supervisor runs the service.
    std::function<bool()> systemdUserAvailable;
    // Shared with the quit (see StartupCancellation); none: never cancelled.
    std::shared_ptr<StartupCancellation> cancellation;
};

struct BootstrapContext {
    std::filesystem::path bundlePath; // the running copy (".app" when packaged)
    // Tolvan's folders (TolvanFolders): the agent description is kept in the
    // configuration folder, the service's log in the state folder, its
    // socket and lock in the runtime folder.
    std::filesystem::path configFolder;
    std::filesystem::path stateFolder;
    std::filesystem::path runtimeFolder;
    // Where the user's systemd units go: $XDG_CONFIG_HOME/systemd/user.
    std::filesystem::path systemdUnitFolder;
    uid_t uid = 0;
    // Where a verified mounted copy installs itself; empty (this desktop
    // has no such folder: programs come from the package manager): nowhere.
    std::filesystem::path applicationsFolder;
    // The team key ID of the designated requirement; empty: no copy can be
    // verified, so none is ever self-installed.
    std::string teamKeyID;
    std::vector<std::vector<std::uint8_t>> notaryKeys;
};

class ServiceBootstrap {
public:
    static constexpr const char* agentLabel = "com.quorvanetlabs.tolvan.service";
    static constexpr const char* legacyAgentLabel = "com.quorvanetlabs.tolvan.app";
    static constexpr const char* bundleIdentifier = "com.quorvanetlabs.tolvan";
    static constexpr const char* unitName = "tolvan-service.service";
    static constexpr std::uintmax_t maximumLogBytes = 5'242'880;

    ServiceBootstrap(BootstrapContext context, BootstrapPorts ports);

    // The ports of the running application: programs through `runProgram`,
    // pings over the control socket in the runtime folder, the system log.
    static ServiceBootstrap live(BootstrapContext context, std::function<void()> terminateLeavingServiceRunning,
                                 std::shared_ptr<StartupCancellation> cancellation = {});
    static BootstrapPorts livePorts(const BootstrapContext& context, std::function<void()> terminateLeavingServiceRunning);

    bool ensureRunning(bool forceRepair);
    void stopForUserQuit();
    bool agentInstalled() const;

    kelmar::PropertyListValue agentPropertyList() const;
    // The user unit's text: the package's unit template filled in with the
    // bundled service and the agent's environment.
    std::string serviceUnitText() const;
    bool isRunningFromEphemeralLocation() const;
    bool relocateOutOfTranslocationIfNeeded();

    std::filesystem::path agentPropertyListPath() const;
    std::filesystem::path serviceUnitPath() const;
    std::filesystem::path legacyPropertyListPath() const;
    std::filesystem::path serviceExecutable() const;
    std::filesystem::path serviceLog() const;
    std::filesystem::path controlSocket() const;
    std::string domain() const;
    std::string serviceTarget() const;
    std::filesystem::path installedApplication() const;

private:
    int run(const std::vector<std::string>& arguments) const;
    bool usesSystemd() const;
    bool cancelled() const;
    void pause(double seconds);
    std::map<std::string, std::string> serviceEnvironment() const;
    void installServiceUnit(bool force);
    void stopLockedService();
    void removeLegacyAppAgent();
    bool pingSeries();
    void installServiceAgent(bool force);
    void writeAndBootstrap(const kelmar::PropertyListValue& plist, const std::string& label,
        const std::filesystem::path& path, bool kickstart);
    void trimOversizedServiceLog(const std::filesystem::path& path);

    BootstrapContext context_;
    BootstrapPorts ports_;
    bool stopping_ = false;
    mutable std::optional<bool> systemd_;
};

// A unit template with each "@NAME@" replaced by `values`' text for NAME; a
// line naming a placeholder without a value is left out (so a unit without a
// version carries no version variable).
std::string fillServiceUnit(const std::string& unitTemplate, const std::map<std::string, std::string>& values);

// The steps a new copy takes into place, shared by the self-install and the
// software update. Whether a staged copy is the bundle it should be: its
// signature against `requirement` (when one is given; deep and strict), its
// identifier and its version.
bool stagedCopyIsVerified(const std::filesystem::path& staged,
    const std::optional<simulated::bundlesignature::DesignatedRequirement>& requirement,
    const InstallationVersion& expectedVersion);
// Puts a verified staged copy where `installed` is; the copy there goes to
// the Trash, and comes back when the move fails. Throws FileOperationError.
void replaceInstalledCopy(const std::filesystem::path& staged, const std::filesystem::path& installed);
// Starts the installed copy about a second from now, after this process has
// gone (a helper process, no shell); false when the helper cannot start.
bool relaunchInstalledCopy(const std::filesystem::path& installedBundle);
// The short version and build of a bundle; none when either is missing.
std::optional<InstallationVersion> bundleVersion(const std::filesystem::path& bundle);

// True for a path under the platform's translocation area or a mounted
// volume: "/AppTranslocation/" anywhere, or a start of "/Volumes/",
// "/media/", "/run/media/", "/mnt/" or "/tmp/.mount_".
bool isEphemeralLocation(const std::string& bundlePath);

// Runs a program and waits for it, output discarded; -1 when it cannot be
// started (logged as the platform does). "/bin/launchctl" runs our
// supervisor's front end ($TOLVAN_LAUNCHCTL, else tolvan-launchctl beside
// this program, else the one of the build).
int runProgram(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& log);

// This process's context: the bundle it runs from (".../Tolvan.app" when
// its program is "Contents/MacOS/Tolvan" inside one; else the program
// itself, a development copy), Tolvan's folders, the user, the team key the
// build names.
BootstrapContext currentBootstrapContext();

// $TOLVAN_APPLICATIONS_DIR when it is an absolute path, else none.
std::filesystem::path applicationsFolder();

} // namespace tolvan
