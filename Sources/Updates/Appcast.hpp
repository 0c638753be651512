#pragma once

// The update feed: a JSON document listing releases, newest or not, each
// with its versions, its archive and the archive's Ed25519 signature:
//
//     {"items": [{"title": "Tolvan 1.1.0", "shortVersionString": "1.1.0",
//                 "version": "2", "url": "Tolvan-1.1.0.zip",
//                 "length": 123456, "edSignature": "<Base64>"}]}
//
// Feeds and archives are local files here ("file:" URLs; an archive may
// also be named relative to its feed's folder).

#include "Updates/Updater.hpp"

#include "Support/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simulated::selfupdater {

// A failure of a check or an install, in words for the person.
class UpdateError : public kelmar::Error {
public:
    using Error::Error;
};

constexpr std::uintmax_t maximumFeedBytes = 1024 * 1024;

// Throws UpdateError when the text is not a feed. Items lacking a version
// or an archive are left out; a missing signature is kept as empty (the
// install refuses it).
std::vector<AppcastItem> parseAppcast(std::string_view json);
// Reads and parses the feed file (at most maximumFeedBytes).
std::vector<AppcastItem> readAppcast(const std::filesystem::path& feed);

// The file a "file:" URL names (absolute, no host or "localhost"); none for
// any other URL.
std::optional<std::filesystem::path> localPathOfURL(const std::string& url);
// Where an item's archive lies: a "file:" URL, or a plain relative name
// within the feed's folder; none for anything else.
std::optional<std::filesystem::path> archivePath(const AppcastItem& item, const std::filesystem::path& feed);

} // namespace simulated::selfupdater
