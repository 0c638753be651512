#include "TolvanAppModel/PermissionStore.hpp"

#include "Support/Error.hpp"
#include "Support/FileIO.hpp"
#include "Support/JSONCoding.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include "Platform/Syslog/Syslog.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tolvan {

namespace {

constexpr std::size_t maximumBytes = 64 * 1024;

// The two answers the store keeps, each only when the file holds it with
// the right type. Nothing else in the file is kept: a record padded with
// other data would otherwise be carried along (and re-indented) at every
// write.
struct Answers {
    std::optional<bool> accessibility;
    std::optional<int> microphone;
};

Answers readAnswers(const std::filesystem::path& file)
{
    Answers answers;
    try {
        const auto value = kelmar::json::parse(kelmar::FileIO::readFile(file, maximumBytes));
        if (!value.is_object()) return answers;
        if (const auto it = value.find("accessibility"); it != value.end() && it->is_boolean())
            answers.accessibility = it->get<bool>();
        if (const auto it = value.find("microphone"); it != value.end() && it->is_number_integer()) {
            const auto status = it->get<std::int64_t>();
            if (status >= std::numeric_limits<int>::min() && status <= std::numeric_limits<int>::max())
                answers.microphone = static_cast<int>(status);
        }
    } catch (const kelmar::Error&) {
    }
    return answers;
}

// Replaced whole, owner-only; a failed write leaves the old choices and is
// logged and answered.
std::optional<std::string> writeAnswers(const std::filesystem::path& file, const Answers& answers)
{
    nlohmann::json value = nlohmann::json::object();
    if (answers.accessibility) value["accessibility"] = *answers.accessibility;
    if (answers.microphone) value["microphone"] = *answers.microphone;
    try {
        kelmar::FileIO::createDirectories(file.parent_path());
        kelmar::FileIO::writeAtomically(file, value.dump(2), 0600);
    } catch (const kelmar::FileIO::FileError& error) {
        platform::syslog::log(std::string("Tolvan: could not save the permission choices: ") + error.what());
        return std::string(error.what());
    }
    return std::nullopt;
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
    return readAnswers(file_).accessibility.value_or(trustedByDefault_);
}

std::optional<std::string> PermissionStore::setAccessibilityTrusted(bool trusted)
{
    auto answers = readAnswers(file_);
    answers.accessibility = trusted;
    return writeAnswers(file_, answers);
}

int PermissionStore::microphoneStatus() const
{
    return readAnswers(file_).microphone.value_or(CaptureAuthorization::notDetermined);
}

std::optional<std::string> PermissionStore::setMicrophoneStatus(int status)
{
    auto answers = readAnswers(file_);
    answers.microphone = status;
    return writeAnswers(file_, answers);
}

} // namespace tolvan
