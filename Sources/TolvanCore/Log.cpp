#include "TolvanCore/Log.hpp"

#include "Support/Clock.hpp"
#include "Support/DescriptorIO.hpp"
#include "TolvanCore/TolvanFolders.hpp"

#include <cerrno>
#include <cmath>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

LogFile::LogFile(std::filesystem::path file, Clock now, int terminalFD)
    : path_(std::move(file)), now_(now ? std::move(now) : Clock(kelmar::Clock::secondsSince1970)),
      terminalFD_(terminalFD)
{
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
}

std::filesystem::path LogFile::rotatedPath() const
{
    std::filesystem::path rotated = path_;
    rotated.replace_extension("old.log");
    return rotated;
}

std::string LogFile::timestamp(double secondsSince1970)
{
    const double whole = std::isfinite(secondsSince1970) ? std::floor(secondsSince1970) : 0.0;
    const std::time_t seconds = static_cast<std::time_t>(whole);
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::string LogFile::escaped(std::string_view message)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else if (c == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80
                   && static_cast<unsigned char>(message[i + 1]) <= 0x9F) {
            // A C1 control character (U+0080 to U+009F).
            const auto code = static_cast<unsigned char>(message[++i]);
            out += "\\u{00";
            out += digits[code >> 4];
            out += digits[code & 0xF];
            out += '}';
        } else if (c == 0xE2 && i + 2 < message.size() && message[i + 1] == '\x80'
                   && (message[i + 2] == '\xA8' || message[i + 2] == '\xA9')) {
            // The Unicode line and paragraph separators, which some viewers break lines at.
            out += message[i + 2] == '\xA8' ? "\\u{2028}" : "\\u{2029}";
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void LogFile::write(std::string_view message) { writeLine(message, false); }

void LogFile::writeEverywhere(std::string_view message) { writeLine(message, true); }

void LogFile::writeLine(std::string_view message, bool alwaysToTerminal)
{
    std::lock_guard guard(lock_);
    std::string line = timestamp(now_());
    line += "  ";
    // Messages carry outside text (bundle identifiers, device names, peer
    // messages): escaped, none of it can end the line or start a forged one.
    line += escaped(message);
    line += '\n';

    if (terminalFD_ >= 0 && (alwaysToTerminal || ::isatty(terminalFD_) == 1)) kelmar::DescriptorIO::writeAll(terminalFD_, line);
    if (path_.empty()) return;

    rotateIfNeeded();

    // Appending in one write keeps the lines of the service and of its tap
    // workers whole, whichever process writes first; a missing file is
    // created holding just this line.
    // The user's alone: it names their applications and devices.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600); // a log an older version made readable to all
    kelmar::DescriptorIO::writeAll(fd, line);
    ::close(fd);
}

void LogFile::rotateIfNeeded()
{
    if (++linesSinceSizeCheck_ < sizeCheckInterval) return;
    linesSinceSizeCheck_ = 0;

    struct stat seen {};
    if (::stat(path_.c_str(), &seen) != 0) return;
    if (static_cast<std::uint64_t>(seen.st_size) < rotationSize) return;

    // Two processes may find the file full at once. Whoever holds the file's
    // lock first rotates; the other then finds another (small) file under the
    // name, or none, and leaves it alone.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) == 0) {
        struct stat held {};
        struct stat current {};
        if (::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &current) == 0 && held.st_dev == current.st_dev
            && held.st_ino == current.st_ino && static_cast<std::uint64_t>(held.st_size) >= rotationSize) {
            const auto rotated = rotatedPath();
            std::error_code ignored;
            std::filesystem::remove(rotated, ignored);
            std::filesystem::rename(path_, rotated, ignored);
        }
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
}

namespace Log {

namespace {

struct Shared {
    std::mutex mutex;
    std::shared_ptr<LogFile> file;
    std::string speaker;
};

Shared& shared()
{
    // Never destroyed: lines may still be written while the process exits.
    static auto* instance = new Shared;
    return *instance;
}

std::filesystem::path defaultPath()
{
    return TolvanFolders::state() / "Tolvan-service.log";
}

std::shared_ptr<LogFile> currentFile()
{
    Shared& s = shared();
    std::lock_guard guard(s.mutex);
    if (!s.file) s.file = std::make_shared<LogFile>(defaultPath());
    return s.file;
}

// The message as this process's speaker says it.
std::string spoken(std::string_view message)
{
    std::string speaker;
    {
        Shared& s = shared();
        std::lock_guard guard(s.mutex);
        speaker = s.speaker;
    }
    const bool named = message.substr(0, speaker.size()) == speaker
        && (message.size() == speaker.size() || message[speaker.size()] == ' ' || message[speaker.size()] == ':');
    if (speaker.empty() || named) return std::string(message);
    constexpr std::string_view family = "tolvan: ";
    if (message.substr(0, family.size()) == family) message.remove_prefix(family.size());
    return speaker + ": " + std::string(message);
}

} // namespace

void info(std::string_view message) { currentFile()->write(spoken(message)); }

void failure(std::string_view message) { currentFile()->writeEverywhere(spoken(message)); }

void speakAs(std::string speaker)
{
    Shared& s = shared();
    std::lock_guard guard(s.mutex);
    s.speaker = std::move(speaker);
}

std::filesystem::path fileURL() { return currentFile()->path(); }

std::shared_ptr<LogFile> exchangeFile(std::shared_ptr<LogFile> file)
{
    Shared& s = shared();
    std::lock_guard guard(s.mutex);
    auto previous = std::move(s.file);
    s.file = std::move(file);
    return previous;
}

} // namespace Log

} // namespace tolvan
