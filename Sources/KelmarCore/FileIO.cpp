#include "KelmarCore/FileIO.hpp"

#include "KelmarCore/JSONCoding.hpp"
#include "KelmarCore/UUID.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kelmar::FileIO {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int code)
{
    throw FileError(fmt::format("{} \"{}\": {}", what, path.string(), std::strerror(code)), code);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void syncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool FileError::isNotFound() const noexcept { return code_ == ENOENT; }

std::string readFile(const std::filesystem::path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot open", path, errno);
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

void writeAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode)
{
    const auto dir = path.parent_path();
    const auto temp = (dir.empty() ? std::filesystem::path(".") : dir) /
                      fmt::format(".{}.{}.tmp", path.filename().string(), UUID::make());
    {
        Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd.get() < 0) fail("cannot create", temp, errno);
        const char* p = contents.data();
        std::size_t left = contents.size();
        while (left > 0) {
            const ssize_t n = ::write(fd.get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int code = errno;
                ::unlink(temp.c_str());
                fail("cannot write", temp, code);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) {
            const int code = errno;
            ::unlink(temp.c_str());
            fail("cannot write", temp, code);
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        fail("cannot replace", path, code);
    }
    syncDirectory(dir);
}

void writeJSON(const std::filesystem::path& path, const nlohmann::json& value, unsigned mode)
{
    std::string text = json::dumpPretty(value);
    text += '\n';
    writeAtomically(path, text, mode);
}

void replaceItem(const std::filesystem::path& original, const std::filesystem::path& replacement)
{
    if (::rename(replacement.c_str(), original.c_str()) != 0) fail("cannot replace", original, errno);
    syncDirectory(original.parent_path());
}

void moveItem(const std::filesystem::path& from, const std::filesystem::path& to)
{
#ifdef SYS_renameat2
    constexpr unsigned renameNoReplace = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), renameNoReplace) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) fail("cannot move", from, errno);
#endif
    // File systems without renameat2: a hard link fails when the name is
    // taken, then the old name goes.
    if (::link(from.c_str(), to.c_str()) != 0) fail("cannot move", from, errno);
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        fail("cannot move", from, code);
    }
}

void createDirectories(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) fail("cannot create folder", path, ec.value());
}

} // namespace kelmar::FileIO
