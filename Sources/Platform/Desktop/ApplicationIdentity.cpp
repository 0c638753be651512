#include "Platform/Desktop/ApplicationIdentity.hpp"

#include "Platform/Desktop/DesktopEntry.hpp"

#include "Support/FileIO.hpp"
#include "Support/Identifiers.hpp"
#include "Support/UserFolders.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace platform::desktop {

namespace {

// "org.example.App": at least three dot-separated, non-empty parts.
bool isReverseDNS(const std::string& name)
{
    if (std::count(name.begin(), name.end(), '.') < 2) return false;
    return name.front() != '.' && name.back() != '.' && name.find("..") == std::string::npos;
}

// Flatpak descriptions are a few hundred bytes.
constexpr std::size_t maximumDescriptionBytes = 1u << 20;

// The text of a Flatpak description, read as desktop entries are; nothing
// when it is no regular file (a named pipe or a device in its place is never
// waited on or read without end), is larger than any such file, or cannot be
// read.
std::optional<std::string> descriptionText(const std::filesystem::path& path)
{
    try {
        return kelmar::FileIO::readFile(path, maximumDescriptionBytes);
    } catch (const kelmar::FileIO::FileError&) {
        return std::nullopt;
    }
}

// `text` without the line ending left on it (a file written with CRLF
// lines), when what remains can name an application; nothing otherwise.
std::optional<std::string> usableIdentifier(std::optional<std::string> text)
{
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
    if (!kelmar::Identifiers::isAcceptable(*text)) return std::nullopt;
    return text;
}

// The value of `key` in group `group` of a desktop-entry style text.
std::optional<std::string> keyInGroup(std::istream& in, const std::string& group, const std::string& key)
{
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inGroup = line.rfind("[" + group + "]", 0) == 0;
            continue;
        }
        if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

// The program a desktop entry's Exec line runs, without its folder.
std::optional<std::string> execBinary(const std::filesystem::path& entry)
{
    const auto read = desktop::DesktopEntry::read(entry);
    return read ? read->program() : std::nullopt;
}

// The identity of a process that states an id no record can hold: its
// binary's name and, after a '/', its sandbox's id, else the desktop entry
// that runs its binary. The binary alone would make one application of every
// program that states such an id and runs the same interpreter; and as no
// file name, desktop entry or sandbox id holds a '/', the result is never the
// identity of an application that states nothing (one the user may control
// already). Nothing when neither part is known or the whole is unusable.
std::optional<std::string> refusedIdentifierFallback(const ApplicationFacts& facts,
    const DesktopEntryLookup& desktopEntry)
{
    std::optional<std::string> binary;
    if (facts.binary) binary = usableIdentifier(std::filesystem::path(*facts.binary).filename().string());
    auto qualifier = usableIdentifier(facts.sandboxID);
    if (!qualifier && binary && desktopEntry) qualifier = usableIdentifier(desktopEntry(*binary));
    if (!binary && !qualifier) return std::nullopt;
    return usableIdentifier(binary.value_or("") + "/" + qualifier.value_or(""));
}

} // namespace

std::vector<std::filesystem::path> applicationFolders()
{
    std::vector<std::filesystem::path> folders;
    folders.push_back(kelmar::UserFolders::data() / "applications");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    std::istringstream parts(dirs);
    std::string part;
    // Only absolute folders count, as the XDG rules say.
    while (std::getline(parts, part, ':'))
        if (!part.empty() && part.front() == '/') folders.emplace_back(std::filesystem::path(part) / "applications");
    // Flatpak's and Snap's exported entries, also where the session's search
    // path does not name them (a service started without the session's
    // environment).
    for (const auto& exports : {kelmar::UserFolders::data() / "flatpak/exports/share/applications",
             std::filesystem::path("/var/lib/flatpak/exports/share/applications"),
             std::filesystem::path("/var/lib/snapd/desktop/applications")})
        if (std::find(folders.begin(), folders.end(), exports) == folders.end()) folders.push_back(exports);
    return folders;
}

DesktopEntryLookup desktopEntryLookup(std::vector<std::filesystem::path> folders)
{
    return [folders = std::move(folders)](const std::string& binary) -> std::optional<std::string> {
        for (const auto& folder : folders) {
            // Subfolders too, each entry by its desktop-file ID, in the
            // same order whatever order the folder lists its files in.
            for (const auto& entry : desktop::entryFiles(folder))
                if (execBinary(entry.path) == binary) return entry.id;
        }
        return std::nullopt;
    };
}

DesktopEntryLookup cachedDesktopEntryLookup(DesktopEntryLookup lookup)
{
    struct Cache {
        std::mutex mutex;
        std::map<std::string, std::optional<std::string>> answers;
    };
    return [lookup = std::move(lookup), cache = std::make_shared<Cache>()](const std::string& binary) {
        {
            const std::lock_guard guard(cache->mutex);
            if (const auto it = cache->answers.find(binary); it != cache->answers.end()) return it->second;
        }
        auto answer = lookup(binary);
        const std::lock_guard guard(cache->mutex);
        return cache->answers[binary] = std::move(answer);
    };
}

std::optional<std::string> bundleIdentifier(const ApplicationFacts& facts, const DesktopEntryLookup& desktopEntry)
{
    if (auto id = usableIdentifier(facts.applicationID)) return id;
    if (facts.applicationID) return refusedIdentifierFallback(facts, desktopEntry);
    if (auto id = usableIdentifier(facts.sandboxID)) return id;
    if (!facts.binary) return std::nullopt;
    const auto name = usableIdentifier(std::filesystem::path(*facts.binary).filename().string());
    if (!name) return std::nullopt;
    if (desktopEntry) {
        if (auto entry = usableIdentifier(desktopEntry(*name)); entry && isReverseDNS(*entry)) return entry;
    }
    return name;
}

std::optional<std::string> flatpakApplicationID(const std::string& description)
{
    std::istringstream in(description);
    auto id = keyInGroup(in, "Application", "name");
    if (id && id->empty()) return std::nullopt;
    return id;
}

bool isOwnProcess(std::int32_t pid, const std::filesystem::path& procRoot)
{
    if (pid <= 0) return false;
    struct stat st {};
    const auto folder = procRoot / std::to_string(pid);
    return ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::optional<ApplicationFacts> processFacts(std::int32_t pid, const std::filesystem::path& procRoot)
{
    if (pid <= 0) return std::nullopt;
    const auto folder = procRoot / std::to_string(pid);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    ApplicationFacts facts;
    if (const auto description = descriptionText(folder / "root/.flatpak-info"))
        facts.sandboxID = flatpakApplicationID(*description);
    const auto exe = std::filesystem::read_symlink(folder / "exe", error);
    if (!error && !exe.empty()) {
        // A binary replaced since it started reads "/usr/bin/x (deleted)".
        std::string path = exe.string();
        if (const auto at = path.rfind(" (deleted)"); at != std::string::npos && at + 10 == path.size())
            path.erase(at);
        facts.binary = path;
    } else {
        std::ifstream in(folder / "comm");
        std::string name;
        if (std::getline(in, name) && !name.empty()) facts.binary = name;
    }
    return facts;
}

} // namespace platform::desktop
