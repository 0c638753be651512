#pragma once

// The application's registration to start when the user logs in. On Linux
// this is an XDG autostart desktop entry,
// "$XDG_CONFIG_HOME/autostart/<bundle id>.desktop", whose Exec line runs the
// bundle's program. The registration counts as enabled when that file
// exists, is not marked Hidden (the way desktop settings panels switch an
// entry off without deleting it) and names this bundle's program; an entry
// left behind by another copy of the application does not count.

#include "Support/Error.hpp"

#include <filesystem>
#include <string>

namespace platform::autostart {

enum class Status { notRegistered, enabled, requiresApproval, notFound };

// A registration or unregistration that the system refused; `what()` is the
// system's description.
class ServiceManagementError : public kelmar::Error {
public:
    using kelmar::Error::Error;
};

// "$XDG_CONFIG_HOME/autostart" when XDG_CONFIG_HOME is an absolute path,
// otherwise "~/.config/autostart".
std::filesystem::path autostartFolder();

// The Exec value that runs `program` with no arguments, quoted by the Desktop
// Entry rules. Throws ServiceManagementError for a path no Exec line can name
// (control characters).
std::string execLine(const std::filesystem::path& program);

class AppService {
public:
    // The main application of the bundle at `bundlePath` with identifier
    // `bundleIdentifier`; its program is "Contents/MacOS/<program name>" (of
    // an installed package: "<prefix>/bin/<program name>").
    AppService(std::filesystem::path bundlePath, std::string bundleIdentifier,
               std::string programName, std::filesystem::path folder = autostartFolder());

    // Writes the entry (replacing any earlier one). Throws ServiceManagementError.
    void registerService();
    // Removes the entry; removing an absent entry succeeds, as the entry is
    // then as unregistered as asked. Throws ServiceManagementError.
    void unregisterService();
    Status status() const;

    const std::filesystem::path& entryPath() const { return entryPath_; }
    std::filesystem::path program() const;

private:
    std::filesystem::path bundlePath_;
    std::string bundleIdentifier_;
    std::string programName_;
    std::filesystem::path entryPath_;
};

} // namespace platform::autostart
