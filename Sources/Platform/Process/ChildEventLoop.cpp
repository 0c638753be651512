#include "Platform/Process/ChildEventLoop.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/epoll.h>

namespace platform::process {

namespace {

// Work run in order on a thread of its own.
class WorkQueue {
public:
    void start(const char* name)
    {
        std::thread([this, name] {
            pthread_setname_np(pthread_self(), name);
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock guard(mutex_);
                    changed_.wait(guard, [&] { return !work_.empty(); });
                    work = std::move(work_.front());
                    work_.pop_front();
                }
                work();
            }
        }).detach();
    }

    void add(std::function<void()> work)
    {
        {
            std::lock_guard guard(mutex_);
            work_.push_back(std::move(work));
        }
        changed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> work_;
};

struct Watch {
    int fd;
    std::function<bool()> ready;
};

} // namespace

struct ChildEventLoop::Impl {
    int epoll = -1;
    WorkQueue endings;
    WorkQueue reaps;
};

ChildEventLoop& ChildEventLoop::shared()
{
    static ChildEventLoop* const loop = new ChildEventLoop();
    return *loop;
}

ChildEventLoop::ChildEventLoop() : impl_(new Impl)
{
    // A child the loop cannot watch gets threads of its own, whose ends
    // and reaps still go through these.
    impl_->endings.start("child endings");
    impl_->reaps.start("child reaps");
    impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl_->epoll < 0) return;
    std::thread([this] { run(); }).detach();
}

bool ChildEventLoop::watch(int fd, std::function<bool()> ready)
{
    if (impl_->epoll < 0 || fd < 0) return false;
    auto* const watch = new Watch{fd, std::move(ready)};
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = watch;
    if (::epoll_ctl(impl_->epoll, EPOLL_CTL_ADD, fd, &event) == 0) return true;
    delete watch;
    return false;
}

void ChildEventLoop::atEnd(std::function<void()> work) { impl_->endings.add(std::move(work)); }

void ChildEventLoop::atReap(std::function<void()> work) { impl_->reaps.add(std::move(work)); }

void ChildEventLoop::run()
{
    pthread_setname_np(pthread_self(), "children");
    epoll_event events[64];
    for (;;) {
        const int count = ::epoll_wait(impl_->epoll, events, 64, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < count; ++i) {
            auto* const watch = static_cast<Watch*>(events[i].data.ptr);
            if (watch->ready()) continue;
            // The descriptor is still open: whatever owns it closes it only
            // once the handler lets it go, after it has left the set.
            ::epoll_ctl(impl_->epoll, EPOLL_CTL_DEL, watch->fd, nullptr);
            delete watch;
        }
    }
}

} // namespace platform::process
