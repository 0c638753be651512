#include "Platform/Process/ChildEventLoop.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <sys/epoll.h>

namespace platform::process {

struct ChildEventLoop::Impl {
    int epoll = -1;

    std::mutex endingsMutex;
    std::condition_variable endingsChanged;
    std::deque<std::function<void()>> endings;
};

namespace {

struct Watch {
    int fd;
    std::function<bool()> ready;
};

} // namespace

ChildEventLoop& ChildEventLoop::shared()
{
    static ChildEventLoop* const loop = new ChildEventLoop();
    return *loop;
}

ChildEventLoop::ChildEventLoop() : impl_(new Impl)
{
    impl_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (impl_->epoll < 0) return;
    std::thread([this] { run(); }).detach();
    std::thread([this] { runEndings(); }).detach();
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

void ChildEventLoop::atEnd(std::function<void()> work)
{
    {
        std::lock_guard guard(impl_->endingsMutex);
        impl_->endings.push_back(std::move(work));
    }
    impl_->endingsChanged.notify_one();
}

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

void ChildEventLoop::runEndings()
{
    pthread_setname_np(pthread_self(), "child endings");
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock guard(impl_->endingsMutex);
            impl_->endingsChanged.wait(guard, [&] { return !impl_->endings.empty(); });
            work = std::move(impl_->endings.front());
            impl_->endings.pop_front();
        }
        work();
    }
}

} // namespace platform::process
