#pragma once

// Line framing of the tap-worker protocol: whole writes, a reader of lines
// from a stream, and the buffer that cuts lines out of arriving chunks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

namespace LineIO {
// Writes every byte (continuing after short writes and interruptions);
// false when the stream fails (for a pipe whose reader has gone: EPIPE, with
// SIGPIPE ignored).
bool writeAll(int fd, std::string_view bytes);
} // namespace LineIO

// Reads a stream one line at a time: the bytes up to the next line feed,
// without it; a last line without a line feed is still a line. Blocks while
// waiting for data. One reader per stream, used by one thread at a time.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Nothing at the end of the stream (or on a read error) with nothing left.
    std::optional<std::string> readLine();
    // Whether readLine would answer without blocking (a whole line, or the
    // end of the stream), waiting up to `seconds` for it.
    bool lineWaiting(double seconds);

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Collects chunks as they arrive and cuts every complete line from the
// front; bytes after the last line feed wait for later chunks. A run of more
// than `maximumLineBytes` without a line feed is discarded up to the next
// line feed, so a peer that never ends a line cannot exhaust memory.
class LineBuffer {
public:
    static constexpr std::size_t maximumLineBytes = 1u << 20;

    // The complete lines, in order, without their line feeds.
    std::vector<std::string> append(std::span<const std::uint8_t> chunk);
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    std::string pending_;
    bool discarding_ = false;
};

} // namespace tolvan
