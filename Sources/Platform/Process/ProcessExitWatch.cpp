#include "Platform/Process/ProcessExitWatch.hpp"

#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::process {

struct ProcessExitWatch::State {
    std::int32_t pid = 0;
    std::mutex mutex;
    std::function<void()> handler; // cleared by cancel and by firing
    bool started = false;
    int wakeRead = -1;
    int wakeWrite = -1;

    ~State()
    {
        if (wakeRead >= 0) ::close(wakeRead);
        if (wakeWrite >= 0) ::close(wakeWrite);
    }

    void fire()
    {
        std::function<void()> run;
        {
            std::lock_guard guard(mutex);
            run = std::move(handler);
            handler = nullptr;
        }
        if (run) run();
    }

    bool cancelled()
    {
        std::lock_guard guard(mutex);
        return !handler;
    }

    // Gone: no such process, or (for this process's parent) this process
    // was handed to another parent.
    bool gone(bool watchingParent) const
    {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        return watchingParent && ::getppid() != pid;
    }

    static void watch(const std::shared_ptr<State>& self)
    {
        const bool watchingParent = ::getppid() == self->pid;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, self->pid, 0));
        if (pidfd < 0 && errno == ESRCH) {
            self->fire();
            return;
        }
        if (pidfd >= 0) {
            pollfd fds[2] = {{pidfd, POLLIN, 0}, {self->wakeRead, POLLIN, 0}};
            int ready;
            do {
                ready = ::poll(fds, 2, -1);
            } while (ready < 0 && errno == EINTR);
            ::close(pidfd);
            if (ready > 0 && fds[1].revents == 0) self->fire();
            return;
        }
        // Without process descriptors: look every 50 ms.
        for (;;) {
            if (self->cancelled()) return;
            if (self->gone(watchingParent)) {
                self->fire();
                return;
            }
            pollfd wake{self->wakeRead, POLLIN, 0};
            if (::poll(&wake, 1, 50) > 0) return;
        }
    }
};

ProcessExitWatch::ProcessExitWatch(std::int32_t pid, std::function<void()> handler) : state_(std::make_shared<State>())
{
    state_->pid = pid;
    state_->handler = std::move(handler);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
        state_->wakeRead = wake[0];
        state_->wakeWrite = wake[1];
    }
}

ProcessExitWatch::~ProcessExitWatch() { cancel(); }

void ProcessExitWatch::start()
{
    {
        std::lock_guard guard(state_->mutex);
        if (state_->started) return;
        state_->started = true;
    }
    std::thread([self = state_] { State::watch(self); }).detach();
}

void ProcessExitWatch::cancel()
{
    {
        std::lock_guard guard(state_->mutex);
        state_->handler = nullptr;
    }
    if (state_->wakeWrite >= 0) {
        const char wake = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(state_->wakeWrite, &wake, 1);
    }
}

} // namespace platform::process
