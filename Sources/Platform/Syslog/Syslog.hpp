#pragma once

// The system log of the desktop application: each line goes to syslog
// (facility user) and, when standard error is a terminal, there too. Text
// from outside (error descriptions, paths) may carry line breaks or other
// control characters that would forge or split log lines, so every control
// character is written escaped.

#include <functional>
#include <string>
#include <string_view>

namespace platform::syslog {

// Writes one line, escaped.
void log(std::string_view line);

// The line as it is written: CR and LF as "\r" and "\n", a backslash
// doubled, every other control character (below 0x20 and 0x7F) as "\xHH".
std::string escaped(std::string_view line);

// Replaces where lines go (tests); an empty sink restores the system log.
// Returns the previous sink.
using Sink = std::function<void(const std::string& escapedLine)>;
Sink setSink(Sink sink);

} // namespace platform::syslog
