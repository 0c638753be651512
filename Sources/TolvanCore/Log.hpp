#pragma once

// The service program's one diagnostic sink. The service and every tap
// worker append their lines to the same text file in the user's Logs folder:
// "<time stamp>  <message>\n", the time stamp in UTC to the whole second.
// Each message stays on its one line: control characters in it (line feed,
// carriage return, tab, the other C0 and C1 controls, DEL and the Unicode
// line and paragraph separators) are written as escapes ("\n", "\r", "\t",
// "\x1B", "\u{0085}", "\u{2028}"), so outside text in a message cannot
// forge a line.
//
// `Log` is process-wide and is never called from a real-time audio thread
// (it takes a lock and does file I/O). Failures of the file system are
// swallowed: a line that cannot be written is lost, the next one tries again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tolvan {

// One log file with its own lock and size counter. Several processes may
// append to the same file at once: each line is added at the end in one
// write, and a rotation is made by one process only.
class LogFile {
public:
    // Seconds since 1970.
    using Clock = std::function<double()>;

    static constexpr std::uint64_t rotationSize = 5'242'880; // 5 MiB, inclusive
    static constexpr std::int64_t sizeCheckInterval = 500;   // lines between size checks

    // Creates the file's folder and its parents (a failure is ignored).
    // Each line is also written to `terminalFD` while that is a terminal.
    explicit LogFile(std::filesystem::path file, Clock now = {}, int terminalFD = 2);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends one line.
    void write(std::string_view message);
    // Appends one line and writes it to `terminalFD` whatever that is.
    void writeEverywhere(std::string_view message);

    const std::filesystem::path& path() const { return path_; }
    // The one old generation beside the log: "Tolvan-service.old.log".
    std::filesystem::path rotatedPath() const;

    // The message as it is written on its line (see above).
    static std::string escaped(std::string_view message);

    // "2026-12-11T13:28:28Z" (fractions of a second are dropped).
    static std::string timestamp(double secondsSince1970);

private:
    void writeLine(std::string_view message, bool alwaysToTerminal);
    void rotateIfNeeded();

    std::mutex lock_;
    std::filesystem::path path_;
    Clock now_;
    int terminalFD_;
    std::int64_t linesSinceSizeCheck_ = sizeCheckInterval; // the first line checks
};

namespace Log {

// Appends one line to this process's log file.
void info(std::string_view message);

// Why the process cannot go on: appended like `info` and also written to
// standard error, terminal or not, so the reason reaches whoever started it
// (the supervisor keeps standard error) even when the log cannot be written.
void failure(std::string_view message);

// Says whose this process's lines are, in the log the service and its tap
// workers share: from now on each line that does not already begin with
// `speaker` starts with it and ": ", in place of the "tolvan: " the line
// may start with ("tolvan: tap worker for org.example.Player: pipewire:
// lost the connection to the daemon; …"). Empty, the service's own: lines
// as they are written.
void speakAs(std::string speaker);

// "Tolvan-service.log" in Tolvan's state folder (~/.local/state/tolvan by
// default); the folder is created on first use.
std::filesystem::path fileURL();

// Sends this process's lines to another file from now on and answers the
// one it replaces; nullptr goes back to the default file. For tests.
std::shared_ptr<LogFile> exchangeFile(std::shared_ptr<LogFile> file);

} // namespace Log

} // namespace tolvan
