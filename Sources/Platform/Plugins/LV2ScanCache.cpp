#include "Platform/Plugins/LV2ScanCache.hpp"

#include "Support/FileIO.hpp"
#include "Support/Hash.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UserFolders.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <sys/stat.h>

namespace platform::plugins::lv2 {

namespace {

namespace json = kelmar::json;

// Changes whenever what is cached, or how it is keyed, changes.
constexpr int formatVersion = 1;
// Hundreds of plug-ins take tens of kilobytes.
constexpr std::size_t maximumCacheBytes = 4u << 20;

// One line: the entry's name, size and modification time to the
// nanosecond; "missing" when it cannot be read.
void describe(std::string& text, const std::filesystem::path& path, const std::string& name)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        text += name + " missing\n";
        return;
    }
    text += name + ' ' + std::to_string(info.st_size) + ' ' + std::to_string(info.st_mtim.tv_sec) + '.'
        + std::to_string(info.st_mtim.tv_nsec) + '\n';
}

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> sortedNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ListedPlugin readPlugin(const json::Json& entry)
{
    json::requireObject(entry, "plug-in");
    ListedPlugin plugin;
    plugin.uri = json::required<std::string>(entry, "uri");
    plugin.name = json::required<std::string>(entry, "name");
    plugin.author = json::required<std::string>(entry, "author");
    plugin.version = json::required<std::uint32_t>(entry, "version");
    if (!fitsListing(plugin)) throw json::DecodingError("not a listed plug-in");
    return plugin;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool fitsName(std::string_view text)
{
    return text.size() <= maximumNameBytes && std::none_of(text.begin(), text.end(), isControl);
}

} // namespace

bool fitsListing(const ListedPlugin& plugin)
{
    return !plugin.uri.empty() && plugin.uri.size() <= maximumURIBytes && fitsName(plugin.name)
        && fitsName(plugin.author) && plugin.version <= 0xFFFF;
}

std::string fittedName(std::string_view text)
{
    std::string fitted;
    for (const char c : text)
        if (!isControl(c)) fitted += c;
    if (fitted.size() <= maximumNameBytes) return fitted;
    // Back to the start of the character the limit falls in.
    std::size_t end = maximumNameBytes;
    while (end > 0 && (static_cast<unsigned char>(fitted[end]) & 0xC0) == 0x80) --end;
    fitted.resize(end);
    return fitted;
}

std::vector<std::filesystem::path> searchFolders(std::string_view searchPath)
{
    std::vector<std::filesystem::path> folders;
    while (true) {
        const auto colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        if (entry == "~" || entry.substr(0, 2) == "~/")
            folders.push_back(kelmar::UserFolders::home() / std::string(entry.substr(std::min<std::size_t>(2, entry.size()))));
        else if (!entry.empty())
            folders.emplace_back(std::string(entry));
        if (colon == std::string_view::npos) break;
        searchPath.remove_prefix(colon + 1);
    }
    return folders;
}

std::string bundleFingerprint(const std::vector<std::filesystem::path>& folders)
{
    std::string text = "format " + std::to_string(formatVersion) + '\n';
    for (const auto& folder : folders) {
        text += "folder " + folder.string() + '\n';
        for (const auto& bundle : sortedNames(folder)) {
            const auto path = folder / bundle;
            std::error_code error;
            if (!std::filesystem::is_directory(path, error)) continue; // bundles are folders
            describe(text, path, "bundle " + bundle);
            for (const auto& file : sortedNames(path)) describe(text, path / file, "  " + file);
        }
    }
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(kelmar::Hash::fnv1a64(text)));
    return digest;
}

std::optional<std::vector<ListedPlugin>> readScanCache(const std::filesystem::path& file, std::string_view fingerprint)
{
    try {
        const json::Json cache = json::parse(kelmar::FileIO::readFile(file, maximumCacheBytes));
        json::requireObject(cache, "cache");
        if (json::required<int>(cache, "format") != formatVersion) return std::nullopt;
        if (json::required<std::string>(cache, "fingerprint") != fingerprint) return std::nullopt;
        const json::Json& plugins = json::member(cache, "plugins");
        if (plugins.is_array() && plugins.size() > maximumListedPlugins) return std::nullopt;
        return json::decodeArray(plugins, "plugins", readPlugin);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void writeScanCache(
    const std::filesystem::path& file, std::string_view fingerprint, const std::vector<ListedPlugin>& plugins)
{
    try {
        json::Json list = json::Json::array();
        for (const auto& plugin : plugins)
            list.push_back(
                {{"uri", plugin.uri}, {"name", plugin.name}, {"author", plugin.author}, {"version", plugin.version}});
        kelmar::FileIO::createDirectories(file.parent_path());
        kelmar::FileIO::writeJSON(
            file, {{"format", formatVersion}, {"fingerprint", std::string(fingerprint)}, {"plugins", std::move(list)}});
    } catch (const std::exception&) {
    }
}

std::filesystem::path defaultScanCacheFile()
{
    return kelmar::UserFolders::cache() / "tolvan" / "lv2-plugins.json";
}

} // namespace platform::plugins::lv2
