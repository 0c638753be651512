#include "TolvanAppModel/PermissionStore.hpp"

#include "Support/FileIO.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>

namespace tolvan {

namespace {

constexpr std::uintmax_t maximumBytes = 64 * 1024;

nlohmann::json readObject(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > maximumBytes) return nlohmann::json::object();
    std::ifstream in(file, std::ios::binary);
    auto value = nlohmann::json::parse(in, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

// Replaced whole, owner-only; a failed write leaves the old choices.
void writeObject(const std::filesystem::path& file, const nlohmann::json& value)
{
    try {
        kelmar::FileIO::createDirectories(file.parent_path());
        kelmar::FileIO::writeAtomically(file, value.dump(2), 0600);
    } catch (const kelmar::FileIO::FileError&) {
    }
}

} // namespace

bool PermissionStore::defaultTrust()
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return display != nullptr && *display != '\0' && (wayland == nullptr || *wayland == '\0');
}

PermissionStore& PermissionStore::shared()
{
    static PermissionStore store(TolvanFolders::configuration() / "permissions.json");
    return store;
}

PermissionStore::PermissionStore(std::filesystem::path file, bool trustedByDefault)
    : file_(std::move(file)), trustedByDefault_(trustedByDefault)
{
}

bool PermissionStore::accessibilityTrusted() const
{
    const auto value = readObject(file_);
    const auto it = value.find("accessibility");
    return it != value.end() && it->is_boolean() ? it->get<bool>() : trustedByDefault_;
}

void PermissionStore::setAccessibilityTrusted(bool trusted)
{
    auto value = readObject(file_);
    value["accessibility"] = trusted;
    writeObject(file_, value);
}

int PermissionStore::microphoneStatus() const
{
    const auto value = readObject(file_);
    const auto it = value.find("microphone");
    return it != value.end() && it->is_number_integer() ? it->get<int>() : CaptureAuthorization::notDetermined;
}

void PermissionStore::setMicrophoneStatus(int status)
{
    auto value = readObject(file_);
    value["microphone"] = status;
    writeObject(file_, value);
}

} // namespace tolvan
