#pragma once

// The applications installed on the desktop, from their desktop entries
// ("*.desktop" in "applications" and its subfolders, in the user's data
// folder and each system data folder, Flatpak's exports among them): the entries the desktop's own menus
// show, each named by the rule that names a running process (see
// ApplicationIdentity), so an application's installed entry and its running
// process are one application.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// An application the desktop shows in its menus.
struct InstalledApplication {
    std::string id;          // the application, named as its running process is
    std::string entryID;     // the entry's desktop-file ID without ".desktop"
    std::filesystem::path path;
    std::string name;
    std::optional<std::string> icon; // a theme icon name or an absolute path
    std::vector<std::string> categories;
    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

// What decides whether the desktop shows an entry.
struct MenuContext {
    // The desktops of the session ($XDG_CURRENT_DESKTOP), matched against
    // OnlyShowIn and NotShowIn.
    std::vector<std::string> currentDesktops;
    // Whether a TryExec program is installed.
    std::function<bool(const std::string& program)> programExists;
    // The message locale whose translated names are shown ("de_DE.UTF-8");
    // empty: the untranslated ones.
    std::string locale;

    // The session's desktops and the program search path.
    static MenuContext current();
};

// The desktop entries of `folders` (earlier folders first: an entry there
// hides one of the same desktop-file ID further on, hidden or not) that the
// desktop shows, named in the context's locale: applications with a name
// that are neither NoDisplay nor Hidden,
// shown in one of the current desktops by OnlyShowIn and NotShowIn, whose
// TryExec program is installed. One per application identifier, the first.
// Unreadable folders and entries are passed over.
std::vector<InstalledApplication> installedApplications(const std::vector<std::filesystem::path>& folders,
    const MenuContext& context);

// Whether `program` (a path, or a name looked up in $PATH) is an executable
// file.
bool programExists(const std::string& program);

} // namespace platform::desktop
