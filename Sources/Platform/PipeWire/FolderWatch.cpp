#include "Platform/PipeWire/FolderWatch.hpp"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform::pipewire {

std::string FolderWatch::start(pw_thread_loop* loop, const std::filesystem::path& folder, std::function<void()> written)
{
    stop();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    // Written in place, or made whole elsewhere and put there in one step.
    if (::inotify_add_watch(fd, folder.c_str(), IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO) < 0) {
        const int error = errno;
        ::close(fd);
        return std::strerror(error);
    }
    written_ = std::move(written);
    loop_ = loop;
    source_ = pw_loop_add_io(pw_thread_loop_get_loop(loop), fd, SPA_IO_IN, true, onEvents, this);
    if (source_ == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::strerror(error);
    }
    return {};
}

void FolderWatch::stop()
{
    if (source_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), source_);
    source_ = nullptr;
}

void FolderWatch::onEvents(void* data, int fd, std::uint32_t)
{
    auto& self = *static_cast<FolderWatch*>(data);
    // Which file does not matter: the caller reads what it reads again.
    char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
    if (self.written_) self.written_();
}

} // namespace platform::pipewire
