#include "TolvanCore/TolvanConfigStore.hpp"

#include "Support/Clock.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TolvanCore/AppAudioState.hpp"
#include "TolvanCore/AutoDirectList.hpp"
#include "TolvanCore/DeviceSettings.hpp"
#include "TolvanCore/MIDIMapping.hpp"
#include "TolvanCore/OutputGroup.hpp"
#include "TolvanCore/QuickConfig.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tolvan {
namespace {

namespace fs = std::filesystem;
namespace json = kelmar::json;
namespace FileIO = kelmar::FileIO;
using FileIO::FileError;
using json::Json;
using Members = std::map<std::string, Json>;

// Longest file name the file system takes for one entry.
constexpr std::size_t maximumFileNameBytes = 255;
constexpr std::string_view rigExtension = ".tolvanrig";

// The configuration folder and its files are the user's alone: they name
// the user's applications and devices.
constexpr unsigned privateFileMode = 0600;

void createFolderIgnoringFailure(const fs::path& path)
{
    std::error_code ignored;
    fs::create_directories(path, ignored);
}

// Made when missing and narrowed when an older version left it open.
void createPrivateFolderIgnoringFailure(const fs::path& path)
{
    createFolderIgnoringFailure(path);
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ignored);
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

void removeIgnoringFailure(const fs::path& path)
{
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A configuration read from the bytes, or none when they are not a
// configuration document (not JSON, or not an object).
std::optional<TolvanConfig> readDocument(std::string_view bytes)
{
    try {
        return TolvanConfig::fromJSON(json::parse(bytes));
    } catch (const kelmar::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// Older documents did not know the volume keys setting; it starts on.
TolvanConfig upgraded(TolvanConfig config)
{
    if (config.schemaVersion < TolvanConfig::currentSchema) config.superVolumeKeys = true;
    config.schemaVersion = std::max(config.schemaVersion, TolvanConfig::currentSchema);
    return config;
}

// The top-level members of damaged bytes: those of a JSON object when the
// bytes still parse as one, otherwise what the salvage scan cuts out.
std::optional<Members> topLevelMembers(std::string_view bytes)
{
    try {
        const Json parsed = json::parse(bytes);
        if (parsed.is_object()) return Members(parsed.begin(), parsed.end());
    } catch (const kelmar::Error&) {
    }
    return TolvanConfigStore::salvageTopLevel(bytes);
}

// One member read as a whole list with the record reader; one unreadable
// record makes the member unreadable.
template <class Record>
std::optional<std::vector<Record>> salvagedList(const Members& members, const std::string& key)
{
    const auto found = members.find(key);
    if (found == members.end()) return std::nullopt;
    try {
        return json::decodeArray(found->second, key, [](const Json& v) { return Record::fromJSON(v); });
    } catch (const kelmar::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// The name of the scene stored in `file`; none when there is no such file
// or it holds no readable scene. Throws the file system's error when the
// file is there but cannot be read.
std::optional<std::string> storedSceneName(const fs::path& file)
{
    std::string bytes;
    try {
        bytes = FileIO::readFile(file);
    } catch (const FileError& error) {
        if (error.isNotFound()) return std::nullopt;
        throw;
    }
    try {
        return QuickConfig::fromJSON(json::parse(bytes)).name;
    } catch (const kelmar::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

} // namespace

// ---- folder ---------------------------------------------------------------

fs::path TolvanConfigStore::defaultBase()
{
    const fs::path base = TolvanFolders::configuration();
    createPrivateFolderIgnoringFailure(base);
    return base;
}

TolvanConfigStore::TolvanConfigStore(fs::path baseDir) : baseDir_(std::move(baseDir))
{
    createFolderIgnoringFailure(configsDir());
}

// ---- the configuration document ----------------------------------------------

TolvanConfig TolvanConfigStore::load() const { return load(true); }

TolvanConfig TolvanConfigStore::loadWithoutWriting() const { return load(false); }

TolvanConfig TolvanConfigStore::load(bool mayWrite) const
{
    std::string bytes;
    try {
        bytes = FileIO::readFile(configURL());
    } catch (const FileError& error) {
        // Failing to read is not damage: the file may be perfectly good.
        if (!error.isNotFound()) throw;
        TolvanConfig first = TolvanConfig::firstRunDefaults();
        if (mayWrite) save(first);
        return first;
    }
    if (auto config = readDocument(bytes)) return upgraded(std::move(*config));

    std::optional<fs::path> backup;
    try {
        if (mayWrite) backup = setAsideDamagedDocument();
    } catch (const FileError&) {
        // Left where it is, and then never overwritten by the recovery.
    }
    return recover(bytes, backup);
}

fs::path TolvanConfigStore::setAsideDamagedDocument() const
{
    const auto seconds = static_cast<std::int64_t>(std::trunc(kelmar::Clock::secondsSince1970()));
    // moveItem never replaces an existing file, so a second damaged document
    // in the same second takes the next free name instead of the first one's.
    constexpr int attempts = 100;
    for (int attempt = 1;; ++attempt) {
        const auto name = attempt == 1 ? fmt::format("state.corrupt-{}.json", seconds)
                                       : fmt::format("state.corrupt-{}-{}.json", seconds, attempt);
        const fs::path backup = baseDir_ / name;
        try {
            FileIO::moveItem(configURL(), backup);
            return backup;
        } catch (const FileError& error) {
            if (error.code() != EEXIST || attempt == attempts) throw;
        }
    }
}

TolvanConfig TolvanConfigStore::recover(std::string_view damaged, const std::optional<fs::path>& backup) const
{
    TolvanConfig base;
    std::vector<std::string> kept;
    std::optional<TolvanConfig> previous;
    try {
        previous = readDocument(FileIO::readFile(previousURL()));
    } catch (const kelmar::Error&) {
    }
    if (previous) {
        // The last saved setup is whole; nothing more is taken from the
        // damaged text.
        base = upgraded(std::move(*previous));
        kept.emplace_back("your last saved setup");
    } else {
        base = TolvanConfig::firstRunDefaults();
        if (const auto members = topLevelMembers(damaged)) {
            if (auto apps = salvagedList<AppAudioState>(*members, "apps")) {
                base.apps = std::move(*apps);
                kept.emplace_back("your apps");
            }
            if (auto devices = salvagedList<DeviceSettings>(*members, "devices")) base.devices = std::move(*devices);
            if (auto groups = salvagedList<OutputGroup>(*members, "groups")) base.groups = std::move(*groups);
        }
    }

    // A damaged file that could not be set aside stays the only copy of
    // what it holds: nothing is written over it, and no notice names a file
    // that does not exist.
    if (!backup) return base;

    const std::string detail = kept.empty() ? "Nothing in it could be read" : "Kept: " + joined(kept, ", ");
    const std::string notice = "Tolvan's settings file was damaged, so it was set aside as " +
                               backup->filename().string() + " in " + baseDir_.string() + ". " + detail + ".";
    try {
        FileIO::writeAtomically(recoveryNoticeURL(), notice, privateFileMode);
    } catch (const kelmar::Error&) {
    }
    try {
        save(base);
    } catch (const kelmar::Error&) {
    }
    return base;
}

void TolvanConfigStore::save(const TolvanConfig& config) const
{
    // Encoding fails before any file is touched.
    std::string text = json::dumpPretty(config.toJSON());
    text += '\n';

    fs::path temp = configURL();
    temp += ".tmp";
    removeIgnoringFailure(temp);
    try {
        FileIO::writeAtomically(temp, text, privateFileMode);
    } catch (...) {
        removeIgnoringFailure(temp);
        throw;
    }

    try {
        std::optional<std::string> current;
        try {
            current = FileIO::readFile(configURL());
        } catch (const FileError& error) {
            if (error.isNotFound()) {
                // The first document: nothing to keep. The move never
                // replaces a document another program put there meanwhile.
                FileIO::moveItem(temp, configURL());
                return;
            }
            // Unreadable now: replaced without keeping a previous copy.
        }
        if (current) {
            if (readDocument(*current)) {
                try {
                    FileIO::writeAtomically(previousURL(), *current, privateFileMode);
                } catch (const kelmar::Error&) {
                }
            } else {
                // Damaged: kept beside the document rather than overwritten;
                // when that is impossible the save fails.
                setAsideDamagedDocument();
            }
        }
        FileIO::replaceItem(configURL(), temp);
    } catch (...) {
        removeIgnoringFailure(temp);
        throw;
    }
}

std::optional<std::string> TolvanConfigStore::takeRecoveryNotice() const
{
    std::string text;
    try {
        text = FileIO::readFile(recoveryNoticeURL());
    } catch (const FileError&) {
        return std::nullopt;
    }
    if (!isValidUTF8(text)) return std::nullopt;
    removeIgnoringFailure(recoveryNoticeURL());
    return text;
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
        throw ConfigLockError(fmt::format("cannot open \"{}\": {}", path.string(), std::strerror(code)), code);
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int code = errno;
        ::close(fd_);
        throw ConfigLockError(fmt::format("cannot lock \"{}\": {}", path.string(), std::strerror(code)), code);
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

void TolvanConfigStore::saveQuickConfig(const QuickConfig& scene, const std::optional<std::string>& replacing) const
{
    const fs::path file = configFileURL(scene.name);
    const Json document = scene.toJSON();
    if (const auto stored = storedSceneName(file); stored && *stored != scene.name && stored != replacing)
        throw SceneNameError(fmt::format("The scene \"{}\" cannot be saved because its file already holds the "
                                         "scene \"{}\".",
                                         scene.name, *stored));
    FileIO::writeJSON(file, document, privateFileMode);
}

QuickConfig TolvanConfigStore::loadQuickConfig(const std::string& name) const
{
    return QuickConfig::fromJSON(json::parse(FileIO::readFile(configFileURL(name))));
}

std::vector<QuickConfig> TolvanConfigStore::listQuickConfigs() const
{
    std::vector<QuickConfig> scenes;
    std::error_code error;
    fs::directory_iterator entries(configsDir(), error);
    if (error) return scenes;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) break;
        const fs::path& path = entries->path();
        if (path.extension() != rigExtension) continue;
        try {
            scenes.push_back(QuickConfig::fromJSON(json::parse(FileIO::readFile(path))));
        } catch (const kelmar::Error&) {
        } catch (const nlohmann::json::exception&) {
        }
    }
    // std::string compares bytes as unsigned: code-point order for UTF-8.
    std::stable_sort(scenes.begin(), scenes.end(),
                     [](const QuickConfig& a, const QuickConfig& b) { return a.name < b.name; });
    return scenes;
}

void TolvanConfigStore::deleteQuickConfig(const std::string& name) const
{
    const fs::path file = configFileURL(name);
    if (const auto stored = storedSceneName(file); stored && *stored != name)
        throw SceneNameError(fmt::format("The scene \"{}\" cannot be deleted because its file holds the scene \"{}\".",
                                         name, *stored));
    if (::unlink(file.c_str()) != 0) {
        const int code = errno;
        throw FileError(fmt::format("cannot remove \"{}\": {}", file.string(), std::strerror(code)), code);
    }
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
        kelmar::FileIO::writeJSON(autoDirectURL(), builtIn.toJSON(), privateFileMode);
    } catch (const kelmar::Error&) {
    }
    return builtIn;
}

void TolvanConfigStore::saveAutoDirectList(const AutoDirectList&) const
{
    // The list on disk is always the built-in one.
    kelmar::FileIO::writeJSON(autoDirectURL(), AutoDirectList::bundled().toJSON(), privateFileMode);
}

std::vector<MIDIMapping> TolvanConfigStore::loadMIDIMappings() const
{
    std::string bytes;
    try {
        bytes = FileIO::readFile(midiMappingsURL());
    } catch (const FileError& error) {
        if (error.isNotFound()) return {};
        throw;
    }
    return json::decodeArray(json::parse(bytes), "midi-mappings.json",
                             [](const Json& v) { return MIDIMapping::fromJSON(v); });
}

void TolvanConfigStore::saveMIDIMappings(const std::vector<MIDIMapping>& mappings) const
{
    FileIO::writeJSON(midiMappingsURL(), json::encodeArray(mappings, [](const MIDIMapping& m) { return m.toJSON(); }),
                     privateFileMode);
}

} // namespace tolvan
