#include "Platform/Syslog/Syslog.hpp"

#include <cstdio>
#include <mutex>

#include <syslog.h>
#include <unistd.h>

namespace platform::syslog {

namespace {

std::mutex sinkMutex;
Sink currentSink;

} // namespace

std::string escaped(std::string_view line)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(line.size());
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

Sink setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex);
    Sink previous = std::move(currentSink);
    currentSink = std::move(sink);
    return previous;
}

void log(std::string_view line)
{
    const std::string text = escaped(line);
    {
        std::lock_guard lock(sinkMutex);
        if (currentSink) {
            currentSink(text);
            return;
        }
    }
    ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
    if (::isatty(STDERR_FILENO)) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace platform::syslog
