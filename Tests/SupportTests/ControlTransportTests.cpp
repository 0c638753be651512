#include "Support/ControlTransport.hpp"
#include "TestSupport/BlockedThread.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelmar::ControlTransport;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair()
    {
        closeA();
        closeB();
    }
    void closeA()
    {
        if (a >= 0) ::close(a);
        a = -1;
    }
    void closeB()
    {
        if (b >= 0) ::close(b);
        b = -1;
    }
};

void sendRaw(int fd, const Bytes& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

Bytes readAvailable(int fd, std::size_t n)
{
    Bytes out(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, out.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

std::string ioText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::io);
        return e.text();
    }
    return "<no error>";
}

TEST(ControlTransport, RoundTripOverSocketPair)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{200000}}) {
        SocketPair s;
        Bytes payload(size);
        for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        std::thread writer([&] { writeFrame(s.a, payload); });
        EXPECT_EQ(readFrame(s.b), payload) << size;
        writer.join();
    }
}

TEST(ControlTransport, HeaderBytesAreBigEndian)
{
    SocketPair s;
    writeFrame(s.a, Bytes{});
    EXPECT_EQ(readAvailable(s.b, 4), (Bytes{0, 0, 0, 0}));
    writeFrame(s.a, Bytes(300, 'x'));
    EXPECT_EQ(readAvailable(s.b, 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
}

TEST(ControlTransport, RoundTripOverUnixDomainSocket)
{
    TempDir dir;
    const auto path = (dir / "control.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    std::thread server([&] {
        const int conn = ::accept(listener, nullptr, nullptr);
        auto request = readFrame(conn);
        request.insert(request.begin(), {'r', 'e', ':'});
        writeFrame(conn, request);
        ::close(conn);
    });

    const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    writeFrame(client, std::string(R"({"ping":{}})"));
    const auto reply = readFrame(client);
    EXPECT_EQ(std::string(reply.begin(), reply.end()), R"(re:{"ping":{}})");
    ::close(client);
    server.join();
    ::close(listener);
}

TEST(ControlTransport, LengthLimit)
{
    {
        SocketPair s;
        sendRaw(s.a, {0x01, 0x00, 0x00, 0x00, 'x'});
        EXPECT_EQ(ioText([&] { readFrame(s.b); }), "frame too large");
        // Nothing past the header was consumed.
        EXPECT_EQ(readAvailable(s.b, 1), Bytes{'x'});
    }
    {
        SocketPair s;
        const std::size_t largest = maximumFrameLength;
        std::thread writer([&] { writeFrame(s.a, Bytes(largest, 'y')); });
        EXPECT_EQ(readFrame(s.b).size(), largest);
        writer.join();
    }
}

TEST(ControlTransport, WriterFramesWhatTheReaderRefuses)
{
    SocketPair s;
    std::thread reader([&] { EXPECT_EQ(ioText([&] { readFrame(s.b); }), "frame too large"); s.closeB(); });
    // The reader stops after the header and closes: the writer then fails on
    // a broken pipe, with no signal raised.
    const std::string text = ioText([&] { writeFrame(s.a, Bytes(20'000'000, 'z')); });
    reader.join();
    EXPECT_EQ(text, std::strerror(EPIPE));
}

TEST(ControlTransport, PeerClosingMidFrame)
{
    const std::vector<Bytes> truncated = {
        {0x00, 0x00},
        {0x00, 0x00, 0x00, 0x05, 'a', 'b'},
        {},
    };
    for (const auto& bytes : truncated) {
        SocketPair s;
        if (!bytes.empty()) sendRaw(s.a, bytes);
        s.closeA();
        EXPECT_EQ(ioText([&] { readFrame(s.b); }), "connection closed");
    }
}

TEST(ControlTransport, OneByteAtATime)
{
    SocketPair s;
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    std::thread writer([&] {
        const Bytes frame = {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
        for (const auto b : frame) {
            ::write(s.a, &b, 1);
            // The drip is what is tested: each byte arrives on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(readFrame(s.b), payload);
    writer.join();
}

TEST(ControlTransport, ReceiveTimeoutIsNotConnectionClosed)
{
    SocketPair s;
    timeval tv{0, 50'000};
    ::setsockopt(s.b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(ioText([&] { readFrame(s.b); }), std::strerror(EAGAIN));
}

TEST(ControlTransport, SignalDuringReadIsRetried)
{
    // A handler without SA_RESTART makes a blocking read return EINTR.
    static std::atomic<int> handled{0};
    handled = 0;
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++handled; };
    struct sigaction old {};
    ::sigaction(SIGUSR1, &sa, &old);

    SocketPair s;
    const pthread_t readerThread = pthread_self();
    const pid_t reader = ::gettid();
    std::thread peer([&] {
        // The signal lands in the read, and the frame comes once the read
        // that it interrupted has been made again.
        EXPECT_TRUE(eventually([&] { return blockedIn(reader, SYS_read); }));
        pthread_kill(readerThread, SIGUSR1);
        EXPECT_TRUE(eventually([&] { return handled > 0; }));
        EXPECT_TRUE(eventually([&] { return blockedIn(reader, SYS_read); }));
        writeFrame(s.a, std::string("late"));
    });
    const auto payload = readFrame(s.b);
    peer.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), "late");
}

// A reader that must never wait: each call takes what has arrived, a frame
// is whole only with its last byte, and the next frame's bytes are left for
// the next frame.
TEST(ControlTransport, FrameReaderTakesPiecesAsTheyArriveAndLeavesTheNextFrame)
{
    SocketPair s;
    ::fcntl(s.b, F_SETFL, ::fcntl(s.b, F_GETFL) | O_NONBLOCK);
    FrameReader reader;
    EXPECT_FALSE(reader.readAvailable(s.b));
    sendRaw(s.a, {0x00, 0x00});
    EXPECT_FALSE(reader.readAvailable(s.b));
    sendRaw(s.a, {0x00, 0x05, 'h', 'e'});
    EXPECT_FALSE(reader.readAvailable(s.b));
    // The frame's last bytes, and the first of the next one.
    sendRaw(s.a, {'l', 'l', 'o', 0x00, 0x00, 0x00});
    EXPECT_TRUE(reader.readAvailable(s.b));
    EXPECT_EQ(reader.takePayload(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    // The next frame started with the last piece; an empty frame is whole at its header.
    sendRaw(s.a, {0x00});
    EXPECT_TRUE(reader.readAvailable(s.b));
    EXPECT_EQ(reader.takePayload(), Bytes{});
    sendRaw(s.a, {0x00, 0x00, 0x00, 0x02, 'o', 'k'});
    EXPECT_TRUE(reader.readAvailable(s.b));
    EXPECT_EQ(reader.takePayload(), (Bytes{'o', 'k'}));
}

TEST(ControlTransport, FrameReaderFailures)
{
    {
        SocketPair s;
        ::fcntl(s.b, F_SETFL, ::fcntl(s.b, F_GETFL) | O_NONBLOCK);
        FrameReader reader;
        sendRaw(s.a, {0x01, 0x00, 0x00, 0x00});
        EXPECT_EQ(ioText([&] { reader.readAvailable(s.b); }), "frame too large");
    }
    {
        SocketPair s;
        ::fcntl(s.b, F_SETFL, ::fcntl(s.b, F_GETFL) | O_NONBLOCK);
        FrameReader reader;
        sendRaw(s.a, {0x00, 0x00, 0x00, 0x05, 'a'});
        EXPECT_FALSE(reader.readAvailable(s.b));
        s.closeA();
        EXPECT_EQ(ioText([&] { reader.readAvailable(s.b); }), "connection closed");
    }
}

// A writer that must never wait: it sends what the peer's socket takes and
// goes on where it stopped.
TEST(ControlTransport, FrameWriterSendsAsThePeerTakes)
{
    SocketPair s;
    ::fcntl(s.a, F_SETFL, ::fcntl(s.a, F_GETFL) | O_NONBLOCK);
    std::string payload(1 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 13);
    FrameWriter writer(payload);
    Bytes received;
    bool whole = false;
    int calls = 0;
    while (!whole) {
        whole = writer.writeAvailable(s.a);
        ++calls;
        std::uint8_t chunk[65536];
        for (ssize_t n; (n = ::recv(s.b, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
            received.insert(received.end(), chunk, chunk + n);
    }
    EXPECT_GT(calls, 1) << "more than a socket holds went out in pieces";
    ASSERT_EQ(received.size(), payload.size() + 4);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 4), (Bytes{0x00, 0x10, 0x00, 0x00}));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), received.begin() + 4,
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));

    FrameWriter toNobody("gone");
    s.closeB();
    EXPECT_EQ(ioText([&] { toNobody.writeAvailable(s.a); }), std::strerror(EPIPE));
}

TEST(ControlTransport, TextForms)
{
    EXPECT_STREQ(TransportError::io("connection closed").what(), "io error: connection closed");
    EXPECT_STREQ(TransportError::cannotConnect("socket() failed").what(), "cannot connect: socket() failed");
}

} // namespace
