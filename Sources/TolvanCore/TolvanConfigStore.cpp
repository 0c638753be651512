#include "TolvanCore/TolvanConfigStore.hpp"

#include "KelmarCore/FileIO.hpp"
#include "KelmarCore/JSONCoding.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/MIDIMapping.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvan {
namespace {

namespace fs = std::filesystem;
namespace json = kelmar::json;
using kelmar::FileIO::FileError;
using json::Json;

// Longest file name the file system takes for one entry.
constexpr std::size_t maximumFileNameBytes = 255;
constexpr std::string_view rigExtension = ".tolvanrig";

fs::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

void createFolderIgnoringFailure(const fs::path& path)
{
    std::error_code ignored;
    fs::create_directories(path, ignored);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int extra;
        std::uint32_t scalar;
        if (lead >= 0xC2 && lead <= 0xDF) extra = 1, scalar = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF) extra = 2, scalar = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4) extra = 3, scalar = lead & 0x07;
        else return false;
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            scalar = (scalar << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && scalar < 0x800) || (extra == 3 && (scalar < 0x10000 || scalar > 0x10FFFF))) return false;
        if (scalar >= 0xD800 && scalar <= 0xDFFF) return false;
        p += extra + 1;
    }
    return true;
}

// The text of the value that starts at `start` (a container up to its
// matching close, or a scalar up to the next line feed, comma or "}"), or
// none when the text ends first. Works on bytes: every character the scan
// looks at is ASCII, and in valid UTF-8 no byte of a longer character is.
std::optional<std::string_view> cutValue(std::string_view text, std::size_t start)
{
    const char first = text[start];
    if (first == '[' || first == '{') {
        int depth = 0;
        bool inString = false;
        for (std::size_t i = start; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (--depth == 0) return text.substr(start, i + 1 - start);
            }
        }
        return std::nullopt;
    }
    const std::size_t stop = text.find_first_of("\n,}", start);
    if (stop == std::string_view::npos) return std::nullopt;
    return text.substr(start, stop - start);
}

} // namespace

// ---- folder ---------------------------------------------------------------

fs::path TolvanConfigStore::defaultBase()
{
    const fs::path base = homeFolder() / "Library" / "Application Support" / "Tolvan";
    createFolderIgnoringFailure(base);
    return base;
}

TolvanConfigStore::TolvanConfigStore(fs::path baseDir) : baseDir_(std::move(baseDir))
{
    createFolderIgnoringFailure(configsDir());
}

// ---- cross-process lock -----------------------------------------------------

TolvanConfigStore::ExclusiveLock::ExclusiveLock(const TolvanConfigStore& store)
{
    // The folder may have been removed since the store was made; the lock
    // file needs it.
    createFolderIgnoringFailure(store.baseDir());
    const fs::path path = store.lockURL();
    do {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        const int code = errno;
        throw FileError(fmt::format("cannot open \"{}\": {}", path.string(), std::strerror(code)), code);
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd_);
        throw FileError(fmt::format("cannot lock \"{}\": {}", path.string(), std::strerror(code)), code);
    }
}

TolvanConfigStore::ExclusiveLock::~ExclusiveLock()
{
    // Closing the descriptor releases the lock as well; unlocking first makes
    // the release independent of any descriptor that may share it.
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
}

// ---- scene files --------------------------------------------------------------

fs::path TolvanConfigStore::configFileURL(const std::string& name) const
{
    if (name.empty()) throw SceneNameError("A scene needs a name.");
    if (name.find('\0') != std::string::npos) throw SceneNameError("A scene name cannot contain a NUL character.");
    // Covers "." and "..": a leading dot would also hide the file.
    if (name.front() == '.') throw SceneNameError("A scene name cannot begin with \".\".");
    std::string fileName = name;
    for (char& c : fileName)
        if (c == '/') c = '-';
    fileName += rigExtension;
    if (fileName.size() > maximumFileNameBytes) throw SceneNameError("The scene name is too long.");
    return configsDir() / fileName;
}

// ---- recovery helpers ----------------------------------------------------------

std::optional<std::map<std::string, Json>> TolvanConfigStore::salvageTopLevel(std::string_view bytes)
{
    if (!isValidUTF8(bytes)) return std::nullopt;
    std::map<std::string, Json> found;
    for (const std::string_view key : {"apps", "devices", "groups"}) {
        const std::string needle = fmt::format("\"{}\"", key);
        // Only the first occurrence is tried, wherever it stands.
        const std::size_t at = bytes.find(needle);
        if (at == std::string_view::npos) continue;
        const std::size_t start = bytes.find_first_not_of(" \n:", at + needle.size());
        if (start == std::string_view::npos) continue;
        const auto value = cutValue(bytes, start);
        if (!value) continue;
        try {
            found[std::string(key)] = json::parse(*value);
        } catch (const json::DecodingError&) {
        }
    }
    if (found.empty()) return std::nullopt;
    return found;
}

// ---- side files ------------------------------------------------------------------

AutoDirectList TolvanConfigStore::loadAutoDirectList() const
{
    const AutoDirectList builtIn = AutoDirectList::bundled();
    try {
        if (AutoDirectList::fromJSON(json::parse(kelmar::FileIO::readFile(autoDirectURL()))) == builtIn)
            return builtIn;
    } catch (const kelmar::Error&) {
    }
    try {
        kelmar::FileIO::writeJSON(autoDirectURL(), builtIn.toJSON());
    } catch (const kelmar::Error&) {
    }
    return builtIn;
}

void TolvanConfigStore::saveAutoDirectList(const AutoDirectList&) const
{
    // The list on disk is always the built-in one.
    kelmar::FileIO::writeJSON(autoDirectURL(), AutoDirectList::bundled().toJSON());
}

std::vector<MIDIMapping> TolvanConfigStore::loadMIDIMappings() const
{
    std::string bytes;
    try {
        bytes = kelmar::FileIO::readFile(midiMappingsURL());
    } catch (const FileError& error) {
        if (error.isNotFound()) return {};
        throw;
    }
    return json::decodeArray(json::parse(bytes), "midi-mappings.json",
                             [](const Json& v) { return MIDIMapping::fromJSON(v); });
}

void TolvanConfigStore::saveMIDIMappings(const std::vector<MIDIMapping>& mappings) const
{
    kelmar::FileIO::writeJSON(midiMappingsURL(),
                              json::encodeArray(mappings, [](const MIDIMapping& m) { return m.toJSON(); }));
}

} // namespace tolvan
