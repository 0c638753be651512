#pragma once

// Removing Tolvan from inside the application: the bundle's uninstall
// script is started through the system shell with its arguments as a list
// (never a command string), start at login is switched off once the script
// runs, and the application quits by the ordinary path, which stops the
// service. The script waits for the application to exit before it removes
// anything, and outlives it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan {

class TolvanClient;

namespace TolvanUninstaller {

inline constexpr const char* unavailableMessage =
    "Uninstall is available from an installed copy of Tolvan; this copy runs from elsewhere.";
// An installed package is removed with the system's package manager, which
// keeps each user's settings.
inline constexpr const char* packageManagedMessage =
    "Tolvan was installed by your package manager: remove it there (sudo apt remove tolvan). Your settings stay.";
inline constexpr const char* startFailedPrefix = "Couldn't start the uninstaller: ";
inline constexpr const char* refusedPrefix = "The uninstaller won't remove this copy of Tolvan: ";
inline constexpr const char* scriptName = "uninstall-tolvan.sh";

struct Ports {
    // The running application's bundle.
    std::filesystem::path bundlePath;
    // Starts the program (first argument: its path) without waiting; the
    // error's description when it cannot be started.
    std::function<std::optional<std::string>(const std::vector<std::string>& arguments)> start;
    std::function<bool(bool enabled)> setLoginItem;
    // The uninstall quit: the ordinary quit path, which no pending update
    // may cancel.
    std::function<void()> terminate;
    static Ports live();
};

// The quit the application installs at start for the uninstaller.
std::function<void()>& quitHandler();

// The script inside a bundle.
std::filesystem::path scriptPath(const std::filesystem::path& bundlePath);
// Why uninstalling would do nothing for the bundle: it is not a bundle
// named "Tolvan.app" holding the script (`unavailableMessage`), or the
// script, asked with "--check" (which removes nothing), refuses it
// (`refusedPrefix` and its reason). None when the script would act.
std::optional<std::string> refusal(const std::filesystem::path& bundlePath);
std::optional<std::string> refusal();
bool isAvailable(const std::filesystem::path& bundlePath);
bool isAvailable();
// "/bin/sh", the script, "--keep-data" when the settings stay, "--app", the bundle.
std::vector<std::string> arguments(const std::filesystem::path& bundlePath, bool keepSettings);

void uninstall(bool keepSettings, TolvanClient& client, const Ports& ports);

// What the uninstall sheet says for a copy with this refusal (see
// `refusal`). A copy the package manager installed is removed there: the
// sheet says only that and offers no removal of its own. Any other lists
// what its Uninstall removes, with the refusal (if any) as the reason the
// button is off.
struct SheetContent {
    std::string explanation;
    bool offersRemoval = true; // the keep-settings choice and the Uninstall button
    std::optional<std::string> warning;
    bool operator==(const SheetContent&) const = default;
};
SheetContent sheetContent(const std::optional<std::string>& refusal);

// Starts a program detached (its own session, no inherited descriptors but
// /dev/null on the standard three) with this process's id in
// TOLVAN_APP_PID; the error's description when it cannot start.
std::optional<std::string> startDetached(const std::vector<std::string>& arguments);

} // namespace TolvanUninstaller

} // namespace tolvan
