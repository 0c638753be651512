#pragma once

// An application bundle on disk: a folder (by convention named "<Name>.app")
// whose information dictionary is the JSON object in "Contents/Info.json".
// The keys are the platform's ("CFBundleIdentifier", "CFBundleName", ...);
// values are read only when they have the type asked for.
//
// Opening fails only when the path is not a folder. A bundle whose
// information is missing, unreadable or not an object opens with an empty
// dictionary, and so has no identifier; so does one whose "Info.json" is not
// a regular file (a pipe or a device never stalls the reader) or is larger
// than `maximumInfoBytes`.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bundles {

class Bundle {
public:
    static constexpr std::size_t maximumInfoBytes = 1024 * 1024;

    static std::optional<Bundle> open(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    // "CFBundleIdentifier" when it is a non-empty string.
    std::optional<std::string> bundleIdentifier() const;

    // The value under `key` when it is a string.
    std::optional<std::string> string(std::string_view key) const;
    // The value under `key` when it is true or false.
    std::optional<bool> boolean(std::string_view key) const;
    // The value under `key` when it is a list whose every element is a string.
    std::optional<std::vector<std::string>> stringList(std::string_view key) const;

    // The location of the information dictionary inside a bundle folder.
    static std::filesystem::path infoPath(const std::filesystem::path& bundlePath);

private:
    Bundle(std::filesystem::path path, std::shared_ptr<const nlohmann::json> info);

    std::filesystem::path path_;
    std::shared_ptr<const nlohmann::json> info_;
};

} // namespace platform::bundles
