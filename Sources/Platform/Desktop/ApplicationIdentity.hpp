#pragma once

// Which application a process is, by one rule wherever it is asked (an audio
// stream's client, the owner of the active window): the identifier the
// application gives itself, else its sandbox's application id (Flatpak),
// else the desktop entry that runs its binary when that entry's name is
// reverse-DNS, else the binary's file name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// What is known of an application's process.
struct ApplicationFacts {
    std::optional<std::string> applicationID; // as the application names itself
    std::optional<std::string> sandboxID;     // the Flatpak or portal application id
    std::optional<std::string> binary;        // the executable, a path or a file name
    friend bool operator==(const ApplicationFacts&, const ApplicationFacts&) = default;
};

// The desktop entry (its file name without ".desktop") whose Exec line runs
// `binary`, nothing when no entry does.
using DesktopEntryLookup = std::function<std::optional<std::string>(const std::string& binary)>;
DesktopEntryLookup desktopEntryLookup(std::vector<std::filesystem::path> applicationFolders);
// The "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, then
// Flatpak's exports (the user's, the system's) and Snap's where those name
// none of them.
std::vector<std::filesystem::path> applicationFolders();
// `lookup` asked once per binary, its answers kept.
DesktopEntryLookup cachedDesktopEntryLookup(DesktopEntryLookup lookup);

// The bundle identifier by the rule above; nothing when none of the facts is
// known. A fact that cannot name an application in the service's records
// (see kelmar::Identifiers: empty, over 255 bytes, control characters), once
// a line ending left on it is trimmed, counts as unknown, so the next one
// names it; but an application id stated and refused so gives
// "<binary>/<sandbox id or desktop entry>" instead, which keeps programs of
// one interpreter apart and is never what an application stating nothing is
// named.
std::optional<std::string> bundleIdentifier(const ApplicationFacts& facts, const DesktopEntryLookup& desktopEntry);

// The facts the process table gives of process `pid`: its sandbox's id from
// the Flatpak description in its root folder (read as desktop entries are),
// its binary from its executable's link (else its command name). Nothing
// when there is no such process. `procRoot` is the process table's folder.
std::optional<ApplicationFacts> processFacts(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");

// Whether `pid` is a live process of this user (its folder in the process
// table is this user's). Only such a process is named, watched or taken as
// the frontmost application.
bool isOwnProcess(std::int32_t pid, const std::filesystem::path& procRoot = "/proc");

// The application id of a Flatpak description ("[Application]" "name="),
// nothing when it names none.
std::optional<std::string> flatpakApplicationID(const std::string& description);

} // namespace platform::desktop
