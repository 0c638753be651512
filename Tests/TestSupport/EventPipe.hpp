#pragma once

#include "WorkerProtocol/LineIO.hpp"
#include "WorkerProtocol/TapWorkerEvent.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tolvan::test {

// A pipe whose ends close with it.
class Pipe {
public:
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return read_; }
    int writeEnd() const { return write_; }
    void closeRead()
    {
        if (read_ >= 0) ::close(read_);
        read_ = -1;
    }
    void closeWrite()
    {
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

// Reads a worker's event lines with a time-out, so a test never hangs.
class EventReader {
public:
    explicit EventReader(int fd) : fd_(fd) {}

    // The next line that decodes as an event; nothing at the end of the
    // stream or when `seconds` pass first.
    std::optional<TapWorkerEvent> next(double seconds = 10.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            while (!lines_.empty()) {
                const std::string line = lines_.front();
                lines_.pop_front();
                if (auto event = TapWorkerEvent::decodeLine(line)) return event;
            }
            if (ended_) return std::nullopt;
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) {
                ended_ = true;
                continue;
            }
            for (auto& line : buffer_.append(
                     std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(chunk), static_cast<std::size_t>(n))))
                lines_.push_back(std::move(line));
        }
    }

    // The next event of a kind, skipping others.
    std::optional<TapWorkerEvent> nextOfKind(std::string_view kind, double seconds = 10.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto event = next(left);
            if (!event || event->kind == kind) return event;
        }
    }

private:
    int fd_;
    LineBuffer buffer_;
    std::deque<std::string> lines_;
    bool ended_ = false;
};

} // namespace tolvan::test
