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
// format or fingerprint, or with any entry that does not read as a plug-in,
// counts as no cache at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::audiounits::lv2 {

// A plug-in as listing finds it.
struct ListedPlugin {
    std::string uri;
    std::string name;
    std::string author;
    std::uint32_t version = 0; // minor << 8 | micro
    bool operator==(const ListedPlugin&) const = default;
};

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

} // namespace platform::audiounits::lv2
