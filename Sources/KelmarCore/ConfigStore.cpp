#include "KelmarCore/ConfigStore.hpp"

#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "Support/UserFolders.hpp"

#include <cerrno>
#include <system_error>

namespace kelmar {
namespace {

KelmarConfig readDocument(const std::filesystem::path& path)
{
    auto config = KelmarConfig::fromJSON(json::parse(FileIO::readFile(path)));
    if (config.schemaVersion < 1) config.schemaVersion = 1;
    return config;
}

std::string encode(const KelmarConfig& config) { return json::dumpPretty(config.toJSON()) + "\n"; }

} // namespace

KelmarConfig ConfigStore::defaults() { return KelmarConfig{1, {}, false, 128, "system"}; }

std::filesystem::path ConfigStore::defaultURL()
{
    const auto support = UserFolders::applicationSupport();
    if (support.empty()) throw FileIO::FileError("cannot find the user's Application Support folder", ENOENT);
    const auto folder = support / "Kelmar";
    try {
        FileIO::createDirectories(folder);
    } catch (const FileIO::FileError&) {
        // The folder may still come to exist before a save; the URL stands.
    }
    return folder / "config.json";
}

KelmarConfig ConfigStore::load() const
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(url_, ec);
    if (status.type() == std::filesystem::file_type::not_found) return defaults();
    return readDocument(url_);
}

void ConfigStore::save(const KelmarConfig& config) const
{
    const std::string bytes = encode(config);
    auto temporary = url_;
    temporary += ".tmp";
    FileIO::writeAtomically(temporary, bytes);
    FileIO::replaceItem(url_, temporary);
}

void ConfigStore::exportConfig(const KelmarConfig& config, const std::filesystem::path& destination) const
{
    FileIO::writeAtomically(destination, encode(config));
}

KelmarConfig ConfigStore::importConfig(const std::filesystem::path& source) const { return readDocument(source); }

} // namespace kelmar
