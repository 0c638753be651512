#pragma once

// What listing the installed LV2 plug-ins found, kept between runs: reading
// every plug-in's description takes seconds, reading this file does not.
//
// The file is keyed on a fingerprint of the bundle folders: the path, size
// and modification time of every bundle in the searched folders and of the
// files directly inside it, and this file's format version. A bundle added,
// removed or changed (a package install, upgrade or removal rewrites its
// files) gives another fingerprint, and the plug-ins are listed again.
//
// Reading never trusts the file: one that is too large, too deep, of another
// format or fingerprint, with more plug-ins than a listing holds, or with any
// entry that does not read as a plug-in that fits one, counts as no cache at
// all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plugins::lv2 {

// A plug-in as listing finds it.
struct ListedPlugin {
    std::string uri;
    std::string name;
    std::string author;
    std::uint32_t version = 0; // minor << 8 | micro
    bool operator==(const ListedPlugin&) const = default;
};

// What one listing holds at most: more plug-ins than any machine has
// installed, each with a URI, a name and an author of bounded length, so the
// list of effects always fits in one reply of the control connection.
inline constexpr std::size_t maximumListedPlugins = 4096;
inline constexpr std::size_t maximumURIBytes = 1024;
inline constexpr std::size_t maximumNameBytes = 256; // the name, and the author

// Whether `plugin` fits a listing as it is: a URI of at most
// maximumURIBytes, a name and an author of at most maximumNameBytes without
// control characters, a version of two bytes.
bool fitsListing(const ListedPlugin& plugin);
// `text` without control characters, cut at a character boundary to at most
// maximumNameBytes, for a name or author as a plug-in's description states it.
std::string fittedName(std::string_view text);

// The folders of a search path (separated by ':', as LV2_PATH); a leading
// "~/" is the home folder, empty entries are skipped.
std::vector<std::filesystem::path> searchFolders(std::string_view searchPath);

// The fingerprint of the bundles in `folders` (missing folders count as
// empty). Never throws.
std::string bundleFingerprint(const std::vector<std::filesystem::path>& folders);

// The plug-ins the cache holds for `fingerprint`; none when the file is
// missing, unreadable or for other bundles. Never throws.
std::optional<std::vector<ListedPlugin>> readScanCache(
    const std::filesystem::path& file, std::string_view fingerprint);

// Replaces the cache whole; a cache that cannot be written only makes the
// next listing slower, so failures are ignored.
void writeScanCache(
    const std::filesystem::path& file, std::string_view fingerprint, const std::vector<ListedPlugin>& plugins);

// "$XDG_CACHE_HOME/tolvan/lv2-plugins.json".
std::filesystem::path defaultScanCacheFile();

} // namespace platform::plugins::lv2
