#include "Platform/Desktop/InstalledApplications.hpp"

#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "Platform/Desktop/DesktopEntry.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::desktop {

namespace {

using desktop::DesktopEntry;

bool intersects(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    return std::any_of(a.begin(), a.end(), [&](const std::string& x) { return std::find(b.begin(), b.end(), x) != b.end(); });
}

struct FoundEntry {
    std::string entryID;
    std::filesystem::path path;
    DesktopEntry entry;
};

// Every readable entry of `folders` in the order the desktop consults them:
// folder by folder, each folder's entries by file name.
std::vector<FoundEntry> entriesOf(const std::vector<std::filesystem::path>& folders)
{
    std::vector<FoundEntry> found;
    for (const auto& folder : folders) {
        for (auto& [id, path] : desktop::entryFiles(folder)) {
            auto entry = DesktopEntry::read(path);
            // An unreadable entry still takes its ID: the desktop shows no
            // other entry of that ID either.
            found.push_back({std::move(id), path, entry ? std::move(*entry) : DesktopEntry()});
        }
    }
    return found;
}

bool shown(const DesktopEntry& entry, const MenuContext& context)
{
    if (entry.string("Type") != "Application") return false;
    if (const auto name = entry.localeString("Name", context.locale); !name || name->empty()) return false;
    if (entry.boolean("NoDisplay") || entry.boolean("Hidden")) return false;
    if (const auto only = entry.list("OnlyShowIn"); !only.empty() && !intersects(only, context.currentDesktops))
        return false;
    if (intersects(entry.list("NotShowIn"), context.currentDesktops)) return false;
    if (const auto tryExec = entry.string("TryExec"); tryExec && !tryExec->empty()) {
        if (!context.programExists || !context.programExists(*tryExec)) return false;
    }
    return true;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

MenuContext MenuContext::current()
{
    MenuContext context;
    if (const char* desktops = std::getenv("XDG_CURRENT_DESKTOP"); desktops != nullptr) {
        std::istringstream parts(desktops);
        std::string part;
        while (std::getline(parts, part, ':'))
            if (!part.empty()) context.currentDesktops.push_back(part);
    }
    context.programExists = desktop::programExists;
    context.locale = desktop::messagesLocale();
    return context;
}

bool programExists(const std::string& program)
{
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return program.front() == '/' && isExecutableFile(program);
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && folder.front() == '/' && isExecutableFile(folder + "/" + program)) return true;
    return false;
}

std::vector<InstalledApplication> installedApplications(const std::vector<std::filesystem::path>& folders,
    const MenuContext& context)
{
    const auto entries = entriesOf(folders);
    // A running process of a program is named after the first entry that
    // runs it, whether the desktop shows that entry or not: the installed
    // applications are named by the same table.
    std::map<std::string, std::string> firstEntryOfProgram;
    for (const auto& found : entries)
        if (const auto program = found.entry.program()) firstEntryOfProgram.emplace(*program, found.entryID);
    const DesktopEntryLookup lookup = [&](const std::string& binary) -> std::optional<std::string> {
        const auto it = firstEntryOfProgram.find(binary);
        if (it == firstEntryOfProgram.end()) return std::nullopt;
        return it->second;
    };

    std::set<std::string> seenEntries, seenApplications;
    std::vector<InstalledApplication> result;
    for (const auto& found : entries) {
        if (!seenEntries.insert(found.entryID).second) continue; // hidden by an earlier folder's entry
        const DesktopEntry& entry = found.entry;
        if (!shown(entry, context)) continue;
        ApplicationFacts facts;
        facts.sandboxID = entry.string("X-Flatpak");
        facts.binary = entry.program();
        const std::string id = bundleIdentifier(facts, lookup).value_or(found.entryID);
        if (!seenApplications.insert(id).second) continue;
        auto icon = entry.string("Icon");
        if (icon && icon->empty()) icon.reset();
        result.push_back({id, found.entryID, found.path, *entry.localeString("Name", context.locale), std::move(icon),
            entry.list("Categories")});
    }
    return result;
}

} // namespace platform::desktop
