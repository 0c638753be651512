#include "Platform/Files/FileOperations.hpp"

#include "Support/UserFolders.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::error_code& ec)
{
    throw FileOperationError(what + ": " + ec.message());
}

void copyInto(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    const auto status = fs::symlink_status(from, ec);
    if (ec) fail("cannot read " + from.string(), ec);
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, ec);
        if (ec) fail("cannot copy the link " + from.string(), ec);
        return;
    }
    if (fs::is_directory(status)) {
        fs::create_directory(to, ec);
        if (ec) fail("cannot create " + to.string(), ec);
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            copyInto(it->path(), to / it->path().filename());
        if (ec) fail("cannot read " + from.string(), ec);
        fs::permissions(to, status.permissions(), ec);
        return;
    }
    if (!fs::is_regular_file(status)) throw FileOperationError("cannot copy the special file " + from.string());
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) fail("cannot copy " + from.string(), ec);
    fs::permissions(to, status.permissions(), ec);
    if (ec) fail("cannot set the mode of " + to.string(), ec);
}

std::string percentEncoded(const std::string& path)
{
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace

void copyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) throw FileOperationError(to.string() + " already exists");
    try {
        copyInto(from, to);
    } catch (...) {
        fs::remove_all(to, ec);
        throw;
    }
}

void moveItem(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) throw FileOperationError(to.string() + " already exists");
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) fail("cannot move " + from.string(), ec);
    copyTree(from, to);
    fs::remove_all(from, ec);
    if (ec) fail("moved a copy, but cannot remove " + from.string(), ec);
}

fs::path trashFolder()
{
    return kelmar::UserFolders::data() / "Trash";
}

fs::path makeTrashFolder(const std::string& name, const fs::path& originalPath)
{
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        throw FileOperationError("not a usable name in the Trash: " + name);
    const auto trash = trashFolder();
    std::error_code ec;
    fs::create_directories(trash / "files", ec);
    if (ec) fail("cannot create the Trash", ec);
    fs::create_directories(trash / "info", ec);
    if (ec) fail("cannot create the Trash", ec);
    const auto info = trash / "info" / (name + ".trashinfo");
    // The record is made first and exclusively: it reserves the name.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw FileOperationError("cannot reserve " + name + " in the Trash: " + std::strerror(errno));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n",
        percentEncoded(fs::absolute(originalPath).string()), date);
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    const auto folder = trash / "files" / name;
    if (!written || !fs::create_directory(folder, ec) || ec) {
        fs::remove(info, ec);
        throw FileOperationError("cannot create " + folder.string());
    }
    return folder;
}

bool isProtectedFromOtherUsers(const fs::path& item, const fs::path& top)
{
    const uid_t self = ::getuid();
    const auto normalTop = fs::absolute(top).lexically_normal();
    fs::path current = fs::absolute(item).lexically_normal();
    for (;;) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) return false;
        if (info.st_uid != self && info.st_uid != 0) return false;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !S_ISLNK(info.st_mode)) return false;
        if (S_ISLNK(info.st_mode)) return false;
        if (current == normalTop) return true;
        if (!current.has_relative_path() || current == current.parent_path()) return false;
        current = current.parent_path();
    }
}

} // namespace platform::files
