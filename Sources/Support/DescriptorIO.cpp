#include "Support/DescriptorIO.hpp"

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace kelmar::DescriptorIO {
namespace {

// `transfer` moves at most the given count and returns what ::write or
// ::send would.
template <class Transfer>
int transferAll(const std::uint8_t* data, std::size_t size, Transfer transfer)
{
    while (size > 0) {
        const ssize_t n = transfer(data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write of nothing to a blocking descriptor cannot make progress.
        if (n == 0) return EIO;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int writeAll(int fd, std::span<const std::uint8_t> bytes)
{
    return transferAll(bytes.data(), bytes.size(),
        [fd](const std::uint8_t* p, std::size_t n) { return ::write(fd, p, n); });
}

int writeAll(int fd, std::string_view bytes)
{
    return writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int sendAll(int fd, std::span<const std::uint8_t> bytes)
{
    return transferAll(bytes.data(), bytes.size(),
        [fd](const std::uint8_t* p, std::size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

ssize_t readSome(int fd, void* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

ReadResult readExactly(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = readSome(fd, data + done, size - done);
        if (n < 0) return {ReadStatus::failed, errno};
        if (n == 0) return {ReadStatus::endOfStream, 0};
        done += static_cast<std::size_t>(n);
    }
    return {ReadStatus::complete, 0};
}

} // namespace kelmar::DescriptorIO
