#pragma once

// Tells, on a PipeWire loop's thread, that a file was written into (or
// moved into) a folder: how a tap worker learns at once that the keeper has
// written its record of the hold sinks again (see StreamHolds::followRecordIn).

#include <pipewire/pipewire.h>

#include <filesystem>
#include <functional>
#include <string>

namespace platform::pipewire {

class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch() = default;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches `folder` on `loop` (its lock held): `written` is called on the
    // loop's thread, lock held, after each batch of writes. An empty text
    // when it watches; else why it cannot.
    std::string start(pw_thread_loop* loop, const std::filesystem::path& folder, std::function<void()> written);
    // Its lock held; before the loop goes.
    void stop();

private:
    static void onEvents(void* data, int fd, std::uint32_t mask);
    pw_thread_loop* loop_ = nullptr;
    spa_source* source_ = nullptr;
    std::function<void()> written_;
};

} // namespace platform::pipewire
