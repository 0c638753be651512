#pragma once

// A program file held open from the moment it is kept, so that every
// process started from it runs the program as it was then. A package
// upgrade puts a new file in the old one's place (written beside it, then
// renamed over it): what starts from a kept program after that is still the
// program this process kept, never the new one, and `replaced` says that
// the file at its path is another now.

#include "Support/FileDescriptor.hpp"

#include <filesystem>

#include <sys/types.h>

namespace platform::process {

class KeptProgram {
public:
    // Opens the program at `path`; throws ProcessError when it cannot.
    explicit KeptProgram(std::filesystem::path path);
    KeptProgram(const KeptProgram&) = delete;
    KeptProgram& operator=(const KeptProgram&) = delete;

    // What to start: the kept program through this process's descriptor of
    // it ("/proc/self/fd/N"), which ChildProcess keeps open in the child.
    const std::filesystem::path& launchPath() const { return launchPath_; }
    // The path it was kept from.
    const std::filesystem::path& path() const { return path_; }
    // Whether the path names another file now, or none.
    bool replaced() const;

private:
    std::filesystem::path path_;
    kelmar::FileDescriptor file_;
    std::filesystem::path launchPath_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace platform::process
