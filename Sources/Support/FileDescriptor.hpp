#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelmar {

// Owns one open file descriptor and closes it on every way out.
// Moving hands the descriptor over; the moved-from owner holds none.
class FileDescriptor {
public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes `fd`.
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// The process's soft limit on open files before and after `raiseOpenFileLimit`
// and the system's error number when it refused (0 otherwise).
struct OpenFileLimit {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    int error = 0;
};

// Raises the soft limit on open files to the hard one. Programs that hold a
// descriptor or more per client or worker call it at start: the usual soft
// limit of 1,024 is far below what the system grants.
OpenFileLimit raiseOpenFileLimit() noexcept;

// The process's limits on open files as they are now: another program may
// lower them at any time, so code that sizes anything by them reads them
// where it uses them. No limit reads as the largest number.
struct OpenFileLimits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};
OpenFileLimits openFileLimits() noexcept;

// How many descriptors the process holds now: the soft limit when none is
// left to count with, none when they cannot be counted (no /proc).
std::optional<std::size_t> openDescriptorCount() noexcept;

} // namespace kelmar
