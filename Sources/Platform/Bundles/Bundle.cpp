#include "Platform/Bundles/Bundle.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include "Support/Error.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace platform::bundles {

Bundle::Bundle(std::filesystem::path path, std::shared_ptr<const nlohmann::json> info)
    : path_(std::move(path)), info_(std::move(info))
{
}

std::filesystem::path Bundle::infoPath(const std::filesystem::path& bundlePath)
{
    // An installed package keeps its information at the top of its data folder.
    if (isInstalledPackagePath(bundlePath)) return bundlePath / "Info.json";
    return bundlePath / "Contents" / "Info.json";
}

std::optional<Bundle> Bundle::open(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::is_directory(path, error)) return std::nullopt;
    auto info = std::make_shared<nlohmann::json>(nlohmann::json::object());
    try {
        nlohmann::json read = kelmar::json::parse(kelmar::FileIO::readFile(infoPath(path), maximumInfoBytes));
        if (read.is_object()) *info = std::move(read);
    } catch (const kelmar::Error&) {
        // No readable information: a bundle without an identifier.
    }
    return Bundle(path, std::move(info));
}

std::optional<std::string> Bundle::bundleIdentifier() const
{
    auto id = string("CFBundleIdentifier");
    if (id && id->empty()) return std::nullopt;
    return id;
}

std::optional<std::string> Bundle::string(std::string_view key) const
{
    auto it = info_->find(key);
    if (it == info_->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> Bundle::boolean(std::string_view key) const
{
    auto it = info_->find(key);
    if (it == info_->end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::vector<std::string>> Bundle::stringList(std::string_view key) const
{
    auto it = info_->find(key);
    if (it == info_->end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

} // namespace platform::bundles
