#include "Platform/Autostart/AppService.hpp"

#include "Platform/Bundles/MainBundle.hpp"
#include "Platform/Desktop/DesktopEntry.hpp"

#include "Support/FileIO.hpp"
#include "Support/UserFolders.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace platform::autostart {

namespace {

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

} // namespace

std::filesystem::path autostartFolder()
{
    return kelmar::UserFolders::configuration() / "autostart";
}

std::string execLine(const std::filesystem::path& program)
{
    const std::string text = program.string();
    if (hasControlCharacter(text))
        throw ServiceManagementError("The program path contains characters an autostart entry cannot hold.");
    // Quoted argument first ('"', '`', '$', '\' take a backslash; '%' is
    // doubled so it is no field code), then the string-value escape that
    // doubles every backslash once more.
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return desktop::escaped(quoted);
}

AppService::AppService(std::filesystem::path bundlePath, std::string bundleIdentifier,
                       std::string programName, std::filesystem::path folder)
    : bundlePath_(std::move(bundlePath)),
      bundleIdentifier_(std::move(bundleIdentifier)),
      programName_(std::move(programName)),
      entryPath_(std::move(folder) / (bundleIdentifier_ + ".desktop"))
{
}

std::filesystem::path AppService::program() const
{
    return platform::bundles::programPath(bundlePath_, programName_);
}

void AppService::registerService()
{
    const std::string exec = execLine(program());
    std::string name = programName_;
    if (hasControlCharacter(name)) name = "Application";
    // TryExec: once the program is uninstalled the desktop passes the entry
    // over at login instead of starting a missing program.
    const std::string contents = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=" + name + "\n"
                                 "TryExec=" + desktop::escaped(program().string()) + "\n"
                                 "Exec=" + exec + "\n"
                                 "Terminal=false\n"
                                 "X-GNOME-Autostart-enabled=true\n";
    try {
        kelmar::FileIO::createDirectories(entryPath_.parent_path());
        kelmar::FileIO::writeAtomically(entryPath_, contents, 0644);
    } catch (const kelmar::Error& error) {
        throw ServiceManagementError(error.what());
    }
}

void AppService::unregisterService()
{
    std::error_code error;
    std::filesystem::remove(entryPath_, error);
    if (error) throw ServiceManagementError(error.message());
}

Status AppService::status() const
{
    const auto entry = desktop::DesktopEntry::read(entryPath_);
    if (!entry || entry->boolean("Hidden")) return Status::notRegistered;
    const auto arguments = entry->execArguments();
    return !arguments.empty() && arguments.front() == program().string() ? Status::enabled : Status::notRegistered;
}

} // namespace platform::autostart
