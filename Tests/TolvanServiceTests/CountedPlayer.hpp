#pragma once

#include "PipeWireEndToEnd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::test {

// A player (pw-cat, as a person starts one) that reads its WAV from a named
// pipe this process feeds, the file and then its samples over and over, and
// counts: what it has taken is what the player has read, give or take the
// pipe's one page. A stream PipeWire leaves linked and running with its
// buffers never taken again reads nothing more, whatever its process does
// meanwhile (its own wake-ups are reads too, which the process's read count
// would hold against it).
class CountedPlayer {
public:
    CountedPlayer(const std::filesystem::path& folder, const std::string& name, std::uint32_t rate,
        std::uint32_t channels, const std::vector<std::string>& options, const std::vector<std::string>& environment,
        double frequency = 440, double level = 0.1)
        : bytesPerSecond_(2.0 * rate * channels), fifo_(folder / (name + ".fifo"))
    {
        const auto wave = folder / (name + ".wav");
        writeToneWave(wave, frequency, level, rate, channels, 1, true);
        std::ifstream in(wave, std::ios::binary);
        file_.assign(std::istreambuf_iterator<char>(in), {});
        ::mkfifo(fifo_.c_str(), 0600);
        std::vector<std::string> argv{"pw-cat", "--playback"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(fifo_.string());
        process_ = std::make_unique<PrivatePipeWire::Process>(argv, environment, folder / (name + ".out"));
        feeder_ = std::thread([this] { feed(); });
    }
    ~CountedPlayer()
    {
        done_ = true;
        feeder_.join();
        process_.reset();
    }
    CountedPlayer(const CountedPlayer&) = delete;
    CountedPlayer& operator=(const CountedPlayer&) = delete;

    bool running() { return process_->running(); }
    // How it ended, once running() saw it end.
    std::optional<std::string> howItEnded() const { return process_->howItEnded(); }
    double bytesPerSecond() const { return bytesPerSecond_; }
    // What it reads a second over `seconds` from now, as a share of its rate.
    double readShare(double seconds) const
    {
        const std::uint64_t before = taken_;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return static_cast<double>(taken_ - before) / seconds / bytesPerSecond_;
    }
    // The share of its rate it read in each whole second from `from` to `to`
    // seconds after `since`, as far as this process has fed it by now.
    std::vector<double> sharePerSecond(std::chrono::steady_clock::time_point since, int from, int to) const
    {
        std::lock_guard guard(lock_);
        const auto takenBy = [&](int second) {
            const auto at = since + std::chrono::seconds(second);
            std::uint64_t bytes = 0;
            for (auto it = takes_.rbegin(); it != takes_.rend(); ++it)
                if (it->first <= at) {
                    bytes = it->second;
                    break;
                }
            return bytes;
        };
        std::vector<double> shares;
        for (int second = from; second < to; ++second)
            shares.push_back(static_cast<double>(takenBy(second + 1) - takenBy(second)) / bytesPerSecond_);
        return shares;
    }

private:
    void feed()
    {
        // A player that goes makes a write fail (EPIPE), not end this process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        while (!done_ && (fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd < 0) return;
        ::fcntl(fd, F_SETPIPE_SZ, 4096);
        std::size_t at = 0;
        while (!done_) {
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 100) <= 0) continue;
            const ssize_t wrote = ::write(fd, file_.data() + at, file_.size() - at);
            if (wrote < 0 && errno != EAGAIN && errno != EINTR) break;
            if (wrote <= 0) continue;
            taken_ += static_cast<std::uint64_t>(wrote);
            {
                std::lock_guard guard(lock_);
                takes_.emplace_back(std::chrono::steady_clock::now(), taken_.load());
            }
            at += static_cast<std::size_t>(wrote);
            if (at == file_.size()) at = waveHeaderBytes;
        }
        ::close(fd);
    }

    double bytesPerSecond_;
    std::filesystem::path fifo_;
    std::vector<char> file_;
    std::unique_ptr<PrivatePipeWire::Process> process_;
    std::atomic<std::uint64_t> taken_{0};
    std::atomic<bool> done_{false};
    // What it had taken by when, write by write.
    mutable std::mutex lock_;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> takes_;
    std::thread feeder_;
};

} // namespace tolvan::test
