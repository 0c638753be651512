#include "Updates/Appcast.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace simulated::selfupdater {

namespace fs = std::filesystem;

namespace {

std::string text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return std::nullopt;
        const int high = hexValue(in[i + 1]);
        const int low = hexValue(in[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

} // namespace

std::vector<AppcastItem> parseAppcast(std::string_view json)
{
    nlohmann::json document;
    try {
        document = kelmar::json::parse(json);
    } catch (const kelmar::json::DecodingError&) {
        throw UpdateError("The update feed is not readable.");
    }
    if (!document.is_object() || !document.contains("items") || !document["items"].is_array())
        throw UpdateError("The update feed lists no releases.");
    std::vector<AppcastItem> items;
    for (const auto& entry : document["items"]) {
        if (!entry.is_object()) continue;
        AppcastItem item;
        item.title = text(entry, "title");
        item.displayVersionString = text(entry, "shortVersionString");
        item.versionString = text(entry, "version");
        item.archive = text(entry, "url");
        item.edSignature = text(entry, "edSignature");
        if (const auto it = entry.find("length"); it != entry.end() && it->is_number_unsigned())
            item.length = it->get<std::uint64_t>();
        if (item.displayVersionString.empty() || item.versionString.empty() || item.archive.empty()) continue;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<AppcastItem> readAppcast(const fs::path& feed)
{
    std::string contents;
    try {
        contents = kelmar::FileIO::readFile(feed, maximumFeedBytes);
    } catch (const kelmar::FileIO::FileError& error) {
        if (error.code() == EFBIG) throw UpdateError("The update feed is too large to be one.");
        throw UpdateError("Couldn't read the update feed at " + feed.string() + ".");
    }
    return parseAppcast(contents);
}

std::optional<fs::path> localPathOfURL(const std::string& url)
{
    std::string_view rest(url);
    // The system stops a path at a NUL, so one would name another file.
    if (rest.find('\0') != std::string_view::npos || rest.rfind("file://", 0) != 0) return std::nullopt;
    rest.remove_prefix(7);
    if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    auto decoded = percentDecoded(rest);
    if (!decoded) return std::nullopt;
    return fs::path(*decoded).lexically_normal();
}

std::optional<fs::path> archivePath(const AppcastItem& item, const fs::path& feed)
{
    if (item.archive.find(':') != std::string::npos) return localPathOfURL(item.archive);
    // A plain name in the feed's own folder, never above it, and whole.
    const fs::path relative(item.archive);
    if (relative.is_absolute() || item.archive.find('\0') != std::string::npos) return std::nullopt;
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    return (feed.parent_path() / relative).lexically_normal();
}

} // namespace simulated::selfupdater
