#include "Support/ControlTransport.hpp"

#include "TestSupport/BlockedThread.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/SocketServer.hpp"
#include "TestSupport/TempDir.hpp"
#include "EngineTestValues.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <limits>

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelmar;
using namespace enginetest;
using kelmar::ControlTransport::TransportError;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ---- time-out conversion ----------------------------------------------------

struct TimeoutCase {
    double seconds;
    long sec;
    long usec;
};

class SocketTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(SocketTimeout, RoundsUpToWholeMicrosecondsOfAtLeastOne)
{
    const auto tv = ControlTransport::socketTimeout(GetParam().seconds);
    EXPECT_EQ(tv.tv_sec, GetParam().sec);
    EXPECT_EQ(tv.tv_usec, GetParam().usec);
}

INSTANTIATE_TEST_SUITE_P(Figures, SocketTimeout,
                         ::testing::Values(TimeoutCase{0, 0, 1}, TimeoutCase{-3, 0, 1}, TimeoutCase{0.0000001, 0, 1},
                                           TimeoutCase{1.5, 1, 500000}, TimeoutCase{0.6, 0, 600000},
                                           TimeoutCase{5, 5, 0}, TimeoutCase{20, 20, 0},
                                           TimeoutCase{std::numeric_limits<double>::quiet_NaN(), 1, 0},
                                           TimeoutCase{std::numeric_limits<double>::infinity(), 1, 0},
                                           TimeoutCase{-std::numeric_limits<double>::infinity(), 1, 0}));

TEST(SocketTimeout, FiniteTimesTooLongForTheConversionDoNotOverflow)
{
    const auto tv = ControlTransport::socketTimeout(1e300);
    EXPECT_GT(tv.tv_sec, 0);
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

// ---- exchanges with a real server ------------------------------------------

constexpr double shortTimeout = 0.3;
constexpr double generousTimeout = 20;

class ControlRoundTrip : public ::testing::Test {
protected:
    // A socket path of exactly `length` bytes inside the test's folder, or
    // nothing when the folder itself is too deep for one.
    std::optional<std::string> pathOfLength(std::size_t length)
    {
        std::string path = dir.path().string() + "/";
        if (path.size() + 6 > length) return std::nullopt;
        path.append(length - path.size() - 5, 's');
        return path + ".sock";
    }
    std::string path() { return (dir / "control.sock").string(); }

    TempDir dir;
};

TransportError transportFailure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TransportError& e) {
        return e;
    }
    ADD_FAILURE() << "no transport error";
    return TransportError::io("<none>");
}

// Reads the request frame and answers with `reply` as one frame.
SocketServer::Handler answering(Bytes reply)
{
    return [reply](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        kelmar::ControlTransport::writeFrame(fd, reply);
    };
}

TEST_F(ControlRoundTrip, SendsOneFrameAndReturnsTheReplyFrame)
{
    std::promise<Bytes> received;
    SocketServer server(path(), [&](int fd) {
        received.set_value(kelmar::ControlTransport::readFrame(fd));
        kelmar::ControlTransport::writeFrame(fd, std::string(R"({"ok":true,"message":""})"));
    });
    const auto reply = ControlTransport::roundTrip(path(), bytes(R"({"ping":{}})"), generousTimeout);
    EXPECT_EQ(reply, bytes(R"({"ok":true,"message":""})"));
    EXPECT_EQ(received.get_future().get(), bytes(R"({"ping":{}})"));
}

TEST_F(ControlRoundTrip, EmptyFramesBothWays)
{
    SocketServer server(path(), answering({}));
    EXPECT_TRUE(ControlTransport::roundTrip(path(), {}, generousTimeout).empty());
}

TEST_F(ControlRoundTrip, EachCallOpensItsOwnConnection)
{
    SocketServer server(path(), answering(bytes("r")));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ControlTransport::roundTrip(path(), bytes("q"), generousTimeout), bytes("r"));
    EXPECT_EQ(server.accepted(), 3);
}

TEST_F(ControlRoundTrip, PathOf103BytesIsAccepted)
{
    const auto length103 = pathOfLength(103);
    if (!length103) GTEST_SKIP() << "temporary folder too deep";
    const auto& p = *length103;
    ASSERT_EQ(p.size(), 103u);
    SocketServer server(p, answering(bytes("ok")));
    EXPECT_EQ(ControlTransport::roundTrip(p, bytes("q"), generousTimeout), bytes("ok"));
}

TEST_F(ControlRoundTrip, PathOf104BytesIsRefusedBeforeConnecting)
{
    // This system's addresses hold a few more bytes, so a server can listen
    // there; the client must still refuse without connecting.
    const auto length104 = pathOfLength(104);
    if (!length104) GTEST_SKIP() << "temporary folder too deep";
    const auto& p = *length104;
    SocketServer server(p, answering(bytes("ok")));
    const auto e = transportFailure([&] { ControlTransport::roundTrip(p, bytes("q"), generousTimeout); });
    EXPECT_EQ(e.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(e.text(), "socket path too long");
    EXPECT_STREQ(e.what(), "cannot connect: socket path too long");
    server.stop();
    EXPECT_EQ(server.accepted(), 0);
}

TEST_F(ControlRoundTrip, NoSocketFileMeansServiceNotRunning)
{
    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), generousTimeout); });
    EXPECT_EQ(e.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(e.text(), std::string("service not running (") + std::strerror(ENOENT) + ")");
}

TEST_F(ControlRoundTrip, StaleSocketFileMeansServiceNotRunning)
{
    {
        SocketServer server(path(), answering({}));
    }
    // A socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), generousTimeout); });
    EXPECT_EQ(e.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(e.text(), std::string("service not running (") + std::strerror(ECONNREFUSED) + ")");
}

TEST_F(ControlRoundTrip, ServerThatNeverAnswersTimesOut)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    SocketServer server(path(), [released](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        released.wait();
    });
    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), shortTimeout); });
    release.set_value();
    EXPECT_EQ(e.kind(), TransportError::Kind::io);
    EXPECT_EQ(e.text(), std::strerror(EAGAIN));
    EXPECT_TRUE(e.isTimeOut()) << "the service may still act on what it was sent";
}

TEST_F(ControlRoundTrip, ServerThatClosesWithoutAnsweringIsConnectionClosed)
{
    SocketServer server(path(), [](int fd) { kelmar::ControlTransport::readFrame(fd); });
    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), generousTimeout); });
    EXPECT_EQ(e.kind(), TransportError::Kind::io);
    EXPECT_EQ(e.text(), "connection closed");
    EXPECT_STREQ(e.what(), "io error: connection closed");
    EXPECT_FALSE(e.isTimeOut());
}

TEST_F(ControlRoundTrip, ServerThatStopsInsideTheReplyIsConnectionClosed)
{
    SocketServer server(path(), [](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        const std::uint8_t partial[] = {0, 0, 0, 10, '{', '"'};
        ::send(fd, partial, sizeof partial, MSG_NOSIGNAL);
    });
    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), generousTimeout); });
    EXPECT_EQ(e.text(), "connection closed");
}

TEST_F(ControlRoundTrip, OversizeReplyFrameIsRefused)
{
    SocketServer server(path(), [](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        const std::uint8_t header[] = {0x01, 0x00, 0x00, 0x00}; // 16,777,216
        ::send(fd, header, sizeof header, MSG_NOSIGNAL);
    });
    const auto e = transportFailure([&] { ControlTransport::roundTrip(path(), bytes("q"), generousTimeout); });
    EXPECT_EQ(e.kind(), TransportError::Kind::io);
    EXPECT_EQ(e.text(), "frame too large");
}

TEST_F(ControlRoundTrip, ConcurrentCallsEachGetTheirOwnReply)
{
    SocketServer server(path(), [](int fd) {
        auto request = kelmar::ControlTransport::readFrame(fd);
        // Answers that take different times, so that the replies come in
        // another order than the requests: the mix is what is tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(request.size() % 7));
        request.insert(request.begin(), '>');
        kelmar::ControlTransport::writeFrame(fd, request);
    });
    std::vector<std::future<bool>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            const Bytes request(1000 * (i + 1), static_cast<std::uint8_t>('a' + i));
            Bytes expected = request;
            expected.insert(expected.begin(), '>');
            return ControlTransport::roundTrip(path(), request, generousTimeout) == expected;
        }));
    }
    for (auto& c : calls) EXPECT_TRUE(c.get());
}

// The signals handled so far.
std::atomic<int> handledSignals{0};
void countSignal(int) { ++handledSignals; }

TEST_F(ControlRoundTrip, SignalsWhileWaitingDoNotFailTheExchange)
{
    // A handler without SA_RESTART makes the blocking read return EINTR.
    struct sigaction action{}, previous{};
    action.sa_handler = countSignal;
    ::sigaction(SIGUSR1, &action, &previous);

    std::promise<void> received;
    std::promise<void> answer;
    auto answerNow = answer.get_future().share();
    SocketServer server(path(), [&, answerNow](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        received.set_value();
        answerNow.wait();
        kelmar::ControlTransport::writeFrame(fd, std::string("late"));
    });
    auto receivedFuture = received.get_future();
    const pthread_t client = pthread_self();
    const pid_t clientID = ::gettid();
    std::thread interrupter([&] {
        receivedFuture.wait();
        // Each signal lands in the wait for the reply, made again after the
        // signal before.
        const int before = handledSignals;
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(eventually([&] { return blockedIn(clientID, SYS_read); }));
            pthread_kill(client, SIGUSR1);
            EXPECT_TRUE(eventually([&] { return handledSignals > before + i; }));
        }
        answer.set_value();
    });
    const auto reply = ControlTransport::roundTrip(path(), bytes("q"), generousTimeout);
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(reply, bytes("late"));
}

TEST_F(ControlRoundTrip, SignalsWhileConnectingDoNotFailTheExchange)
{
    // A listener whose queue is full holds the client inside connect until
    // a place frees up; signals without SA_RESTART interrupt that wait.
    struct sigaction action{}, previous{};
    action.sa_handler = countSignal;
    ::sigaction(SIGUSR1, &action, &previous);

    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path().c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    std::promise<std::pair<pthread_t, pid_t>> started;
    auto client = std::async(std::launch::async, [&] {
        started.set_value({pthread_self(), ::gettid()});
        return ControlTransport::roundTrip(path(), bytes("q"), generousTimeout);
    });
    const auto [clientThread, clientID] = started.get_future().get();
    // Each signal lands in the connect, made again after the signal before.
    const int before = handledSignals;
    for (int i = 0; i < 20; ++i) {
        // On a failure the queue is still freed below, so the client ends.
        if (!eventually([&] { return blockedIn(clientID, SYS_connect); })) {
            ADD_FAILURE() << "the client is not waiting in connect before signal " << i;
            break;
        }
        pthread_kill(clientThread, SIGUSR1);
        EXPECT_TRUE(eventually([&] { return handledSignals > before + i; }));
    }

    // Free the queue, then serve the client's own connection.
    ::close(::accept(listener, nullptr, nullptr));
    ::close(filler);
    pollfd entry{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 20'000), 1) << "the client never came back to connect";
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_EQ(kelmar::ControlTransport::readFrame(connection), bytes("q"));
    kelmar::ControlTransport::writeFrame(connection, bytes("served"));

    Bytes reply;
    EXPECT_NO_THROW(reply = client.get());
    EXPECT_EQ(reply, bytes("served"));
    ::close(connection);
    ::close(listener);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
