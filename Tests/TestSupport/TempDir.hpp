#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
    explicit TempDir(const std::filesystem::path& root)
    {
        std::string pattern = (root / "tolvan-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }

    // A folder in memory where there is one: tests of many saves in a row
    // check exclusion and atomicity, not the disk, and its flushes cost
    // nothing there.
    static std::filesystem::path memoryRoot()
    {
        std::error_code ec;
        if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points HOME at a folder for the lifetime of the value.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home)
    {
        if (const char* old = std::getenv("HOME")) previous_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (previous_) ::setenv("HOME", previous_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> previous_;
};
