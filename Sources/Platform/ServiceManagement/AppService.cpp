#include "Platform/ServiceManagement/AppService.hpp"

#include "Platform/Bundles/MainBundle.hpp"

#include "Support/FileIO.hpp"
#include "Support/UserFolders.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::servicemanagement {

namespace {

// An autostart entry is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t maxEntrySize = 64 * 1024;

bool hasControlCharacter(std::string_view text)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// The string-value escapes of a desktop entry.
std::string unescapedValue(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[i]; break;
        }
    }
    return out;
}

// The program an Exec command line runs: its first argument, unquoted.
std::string firstArgument(std::string_view command)
{
    std::string out;
    std::size_t i = 0;
    while (i < command.size() && command[i] == ' ') ++i;
    if (i < command.size() && command[i] == '"') {
        for (++i; i < command.size() && command[i] != '"'; ++i) {
            if (command[i] == '\\' && i + 1 < command.size()) ++i;
            out += command[i];
        }
    } else {
        for (; i < command.size() && command[i] != ' '; ++i) out += command[i];
    }
    std::string literal;
    for (std::size_t j = 0; j < out.size(); ++j) {
        literal += out[j];
        if (out[j] == '%' && j + 1 < out.size() && out[j + 1] == '%') ++j;
    }
    return literal;
}

struct Entry {
    std::optional<std::string> exec;
    bool hidden = false;
};

std::optional<Entry> readEntry(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maxEntrySize) return std::nullopt;
    std::string text;
    try {
        text = kelmar::FileIO::readFile(path);
    } catch (const kelmar::Error&) {
        return std::nullopt;
    }
    Entry entry;
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Exec") entry.exec = unescapedValue(value);
        if (key == "Hidden") entry.hidden = value == "true";
    }
    return entry;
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
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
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
    const std::string contents = "[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Name=" + name + "\n"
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
    const auto entry = readEntry(entryPath_);
    if (!entry || entry->hidden || !entry->exec) return Status::notRegistered;
    return firstArgument(*entry->exec) == program().string() ? Status::enabled : Status::notRegistered;
}

} // namespace platform::servicemanagement
