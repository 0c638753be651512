#pragma once

// Every control message crosses a stream socket as one frame: a 4-byte
// big-endian length, then that many payload bytes. These functions frame on
// a socket that is already connected; they open, close and time out nothing.

#include "Support/Error.hpp"
#include "Support/FileDescriptor.hpp"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/time.h>

namespace kelmar::ControlTransport {

// Lengths above this are refused by the reader.
inline constexpr std::uint32_t maximumFrameLength = 0xFFFFFF;

// The error of every control-socket failure.
class TransportError : public Error {
public:
    enum class Kind { cannotConnect, io };

    static TransportError cannotConnect(const std::string& text) { return {Kind::cannotConnect, text}; }
    static TransportError io(const std::string& text) { return {Kind::io, text}; }
    // An io error because the peer did not answer within the socket's
    // time-out: the peer may still act on what it was sent.
    static TransportError timedOut(const std::string& text)
    {
        TransportError error{Kind::io, text};
        error.timedOut_ = true;
        return error;
    }

    Kind kind() const noexcept { return kind_; }
    bool isTimeOut() const noexcept { return timedOut_; }
    // The carried text, without the "cannot connect: " / "io error: " prefix.
    const std::string& text() const noexcept { return text_; }

private:
    TransportError(Kind kind, const std::string& text);
    Kind kind_;
    std::string text_;
    bool timedOut_ = false;
};

// Sends the header and then the payload; throws TransportError::io.
void writeFrame(int fd, std::span<const std::uint8_t> payload);
inline void writeFrame(int fd, const std::string& payload)
{
    writeFrame(fd, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

// Reads one whole frame's payload; throws TransportError::io.
std::vector<std::uint8_t> readFrame(int fd);

// One frame read as its bytes arrive, for a reader that must not wait on
// any one peer: on a non-blocking socket each call takes what the socket
// holds and returns, so a peer that sends slowly costs its own connection
// and no thread. Reads nothing beyond the frame, so the next frame's bytes
// stay in the socket for the next reading.
class FrameReader {
public:
    // Reads until the frame is whole (true) or the socket has nothing more
    // for now (false). Throws TransportError::io: "connection closed" when
    // the stream ends first, "frame too large", or the system's text.
    bool readAvailable(int fd);
    // The whole frame's payload; the reader then starts on the next frame.
    std::vector<std::uint8_t> takePayload();
    // No byte of the frame has arrived yet: a stream that ends now ends
    // between frames.
    bool empty() const noexcept { return headerFilled_ == 0; }

private:
    std::uint8_t header_[4] = {};
    std::size_t headerFilled_ = 0;
    std::uint32_t length_ = 0;
    // Grows as bytes arrive: the length comes from the peer, and a peer
    // that announces 16 MB and sends nothing must not cost 16 MB.
    std::vector<std::uint8_t> payload_;
    std::size_t filled_ = 0;
};

// One frame written as the peer takes it, the counterpart of FrameReader
// for a non-blocking socket.
class FrameWriter {
public:
    explicit FrameWriter(std::string_view payload);
    // Sends what the socket takes now: true once every byte is out. Throws
    // TransportError::io with the system's text (EPIPE, not SIGPIPE, for a
    // peer that has gone).
    bool writeAvailable(int fd);

private:
    std::string bytes_;
    std::size_t sent_ = 0;
};

// Socket paths with more bytes than this do not fit a socket address.
inline constexpr std::size_t maximumSocketPathLength = 103;

// The socket time-out for `seconds`: rounded up to whole microseconds, at
// least one; not-a-number and infinity (either sign) give one second. Finite
// times too long for the conversion give the longest time.
timeval socketTimeout(double seconds);

// One exchange on a new Unix-domain connection to `path`: send `payload` as
// one frame, read the one reply frame, close. The time-out bounds each
// blocking call on its own. Throws TransportError:
//   cannotConnect "socket() failed", "socket path too long",
//                 "service not running (<system text>)";
//   io            "connection closed", "frame too large", or the system text.
std::vector<std::uint8_t> roundTrip(const std::string& path, std::span<const std::uint8_t> payload, double timeout);

// Exchanges with the server at one path over a connection kept between
// them: a client that sends one request after another opens one connection,
// not one per request. An exchange takes the kept connection, or opens one
// when none is kept or another exchange holds it, and keeps it again once
// its reply is read (one at most; a second is closed). A kept connection
// the server has closed meanwhile (it closes those idle too long) is
// replaced before anything is sent on it, and one found closed before any
// of the reply came is replaced once and the request sent again: the
// server closes a kept connection only between requests. Any other
// failure closes the connection and is thrown as roundTrip throws it.
class ConnectionPool {
public:
    explicit ConnectionPool(std::string path) : path_(std::move(path)) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    std::vector<std::uint8_t> roundTrip(std::span<const std::uint8_t> payload, double timeout);

private:
    FileDescriptor takeKept();
    void keep(FileDescriptor connection);

    const std::string path_;
    std::mutex lock_;
    FileDescriptor kept_; // guarded by lock_
};

} // namespace kelmar::ControlTransport
