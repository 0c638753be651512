#pragma once

// Whole transfers on a file descriptor: every byte, continuing after short
// transfers and after a signal interrupts the call. Blocking descriptors
// only; the functions report failure with the errno value and leave the
// descriptor open.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <sys/types.h>

namespace kelmar::DescriptorIO {

// Writes all of `bytes`: 0, or the errno of the failure.
int writeAll(int fd, std::span<const std::uint8_t> bytes);
int writeAll(int fd, std::string_view bytes);

// Like writeAll on a socket, with MSG_NOSIGNAL: a peer that has gone gives
// EPIPE rather than SIGPIPE.
int sendAll(int fd, std::span<const std::uint8_t> bytes);

// One read of up to `size` bytes, asked again when a signal interrupts it:
// the byte count, 0 at the end of the stream, -1 with errno set.
ssize_t readSome(int fd, void* data, std::size_t size);

enum class ReadStatus { complete, endOfStream, failed };

struct ReadResult {
    ReadStatus status;
    int error; // errno when `failed`, otherwise 0
};

// Fills all of [data, data + size); the end of the stream before that is
// `endOfStream`.
ReadResult readExactly(int fd, std::uint8_t* data, std::size_t size);

} // namespace kelmar::DescriptorIO
