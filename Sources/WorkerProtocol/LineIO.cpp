#include "WorkerProtocol/LineIO.hpp"

#include "Support/DescriptorIO.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include <poll.h>

namespace tolvan {

namespace LineIO {

bool writeAll(int fd, std::string_view bytes) { return kelmar::DescriptorIO::writeAll(fd, bytes) == 0; }

} // namespace LineIO

std::optional<std::string> LineReader::readLine()
{
    for (;;) {
        if (const auto end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            return std::exchange(buffer_, std::string());
        }
        char chunk[4096];
        const ssize_t n = kelmar::DescriptorIO::readSome(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool LineReader::lineWaiting(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, 0.0));
    for (;;) {
        if (ended_ || buffer_.find('\n') != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{fd_, POLLIN, 0};
        const int polled = ::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return false;
        char chunk[4096];
        const ssize_t n = kelmar::DescriptorIO::readSome(fd_, chunk, sizeof chunk);
        if (n <= 0) ended_ = true;
        else buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> LineBuffer::append(std::span<const std::uint8_t> chunk)
{
    std::vector<std::string> lines;
    std::string_view rest(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
            if (!discarding_) pending_.append(rest);
            if (pending_.size() > maximumLineBytes) {
                pending_.clear();
                discarding_ = true;
            }
            break;
        }
        if (discarding_) {
            discarding_ = false;
        } else {
            pending_.append(rest.substr(0, end));
            if (pending_.size() <= maximumLineBytes) lines.push_back(std::move(pending_));
        }
        pending_.clear();
        rest.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace tolvan
