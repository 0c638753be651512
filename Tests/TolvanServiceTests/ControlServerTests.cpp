// The control server against real client connections in a temporary folder.

#include "TolvanService/ControlRequestHandling.hpp"
#include "TolvanService/TolvanControlServer.hpp"

#include "CapturedLog.hpp"
#include "TestSupport/Eventually.hpp"
#include "TestSupport/TempDir.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/FileDescriptor.hpp"
#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvan {
namespace {

namespace transport = kelmar::ControlTransport;

// Liveness only.
constexpr double liveness = 10.0;

// Answers through a function the test gives.
class FakeHandling : public ControlRequestHandling {
public:
    std::function<void(const TolvanRequest&, Completion)> body = [](const TolvanRequest& request, Completion done) {
        done(TolvanReply{true, std::string(request.caseName()), std::nullopt, std::nullopt});
    };
    void handleAsync(const TolvanRequest& request, Completion completion) override { body(request, std::move(completion)); }
};

int connectTo(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const timeval timeout = transport::socketTimeout(liveness);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// True when the server closed the connection without writing anything.
bool closedWithoutReply(int fd)
{
    char byte;
    const ssize_t got = ::read(fd, &byte, 1);
    ::close(fd);
    return got == 0;
}

class ControlServerTest : public ::testing::Test {
protected:
    std::string path() const { return (dir.path() / "Tolvan" / "control.sock").string(); }

    std::shared_ptr<TolvanControlServer> startServer(TolvanControlServer::Timing timing = {})
    {
        server = TolvanControlServer::make(handling, path(), timing);
        server->start();
        return server;
    }

    TolvanReply send(const TolvanRequest& request)
    {
        const std::string text = kelmar::json::dump(request.toJSON());
        const auto bytes = transport::roundTrip(
            path(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), liveness);
        return TolvanReply::fromJSON(kelmar::json::parse(bytes));
    }

    bool loggedStartingWith(const std::string& prefix) const
    {
        for (const auto& line : log.messages())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    void TearDown() override
    {
        if (server) server->stop();
    }

    test::CapturedLog log;
    TempDir dir;
    std::shared_ptr<FakeHandling> handling = std::make_shared<FakeHandling>();
    std::shared_ptr<TolvanControlServer> server;
};

TEST_F(ControlServerTest, AnswersEachRequestWithTheHandlersReplyAndLogsWhereItListens)
{
    TolvanStatus status;
    status.stageMode = true;
    handling->body = [&](const TolvanRequest& request, ControlRequestHandling::Completion done) {
        if (request.is<TolvanRequest::Status>())
            done(TolvanReply{true, "", status, std::nullopt});
        else
            done(TolvanReply{true, "tolvan 2.4", std::nullopt, std::nullopt});
    };
    startServer();
    EXPECT_TRUE(log.contains("tolvan control server listening at " + path()));

    const TolvanReply ping = send(TolvanRequest::Ping{});
    EXPECT_EQ(ping, (TolvanReply{true, "tolvan 2.4", std::nullopt, std::nullopt}));
    const TolvanReply answer = send(TolvanRequest::Status{});
    ASSERT_TRUE(answer.status);
    EXPECT_TRUE(answer.status->stageMode);
}

TEST_F(ControlServerTest, AReplyTooLargeForAFrameBecomesARefusalAndTheServerKeepsServing)
{
    // A status swollen past the frame limit by one huge identifier.
    handling->body = [](const TolvanRequest& request, ControlRequestHandling::Completion done) {
        if (!request.is<TolvanRequest::Status>())
            return done(TolvanReply{true, "tolvan", std::nullopt, std::nullopt});
        TolvanStatus status;
        status.defaultOutputUID = std::string(transport::maximumFrameLength, 'x');
        done(TolvanReply{true, "", status, std::nullopt});
    };
    startServer();
    const TolvanReply refused = send(TolvanRequest::Status{});
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.status);
    EXPECT_NE(refused.message.find("is larger than the control connection's 16 MiB limit"), std::string::npos)
        << refused.message.substr(0, 200);
    EXPECT_TRUE(loggedStartingWith("tolvan: the reply ("));
    EXPECT_EQ(send(TolvanRequest::Ping{}).message, "tolvan");
}

TEST_F(ControlServerTest, ReplacesAStaleSocketFileWithOneOnlyItsUserMayOpen)
{
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path());
    { std::ofstream(path()) << "stale"; }
    startServer();
    struct stat info{};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
}

// A frame the server cannot take: no reply, one log line, the connection closed.
struct BadFrame {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* logged;
};

std::vector<std::uint8_t> framed(const std::string& text);

class ControlServerBadFrameTest : public ControlServerTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(ControlServerBadFrameTest, IsClosedWithoutReplyAndLogged)
{
    std::atomic<int> handled{0};
    handling->body = [&](const TolvanRequest&, ControlRequestHandling::Completion done) {
        ++handled;
        done(TolvanReply{true, "", std::nullopt, std::nullopt});
    };
    startServer();
    const int fd = connectTo(path());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, GetParam().bytes.data(), GetParam().bytes.size()),
              static_cast<ssize_t>(GetParam().bytes.size()));
    ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closedWithoutReply(fd));
    const std::string line = std::string("tolvan control connection error: ") + GetParam().logged;
    EXPECT_TRUE(eventually([&] { return loggedStartingWith(line); })) << line;
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok); // the server goes on serving
}

std::vector<std::uint8_t> framed(const std::string& text)
{
    const auto n = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint8_t> out{std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ControlServerBadFrameTest,
    ::testing::Values(BadFrame{"oversize", {0x01, 0x00, 0x00, 0x00}, "io error: frame too large"},
                      BadFrame{"unknownRequest", framed(R"({"launchRockets":{}})"),
                               "Invalid number of keys found, expected one."},
                      BadFrame{"missingLabel", framed(R"({"setAppVolume":{"bundleID":"a"}})"), ""},
                      BadFrame{"notJSON", framed("ping"), ""},
                      BadFrame{"truncated", {0x00, 0x00, 0x00, 0x10, '{'}, "io error: connection closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlServerTest, RefusesAPeerOfAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs to start a peer as another user";
    startServer();
    // Open the file itself, so only the peer check stands in the way.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(std::filesystem::path(path()).parent_path().c_str(), 0755);
    ::chmod(path().c_str(), 0666);
    const std::string request = kelmar::json::dump(TolvanRequest(TolvanRequest::Ping{}).toJSON());
    const auto frame = framed(request);
    const std::string socketPath = path();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        (void)!::write(fd, frame.data(), frame.size());
        char byte;
        ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 4); // closed (or reset) without a reply
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(eventually([&] {
        return loggedStartingWith("tolvan control connection error: peer user 65534 is not the service's user");
    }));
}

TEST_F(ControlServerTest, DisconnectsAPeerThatNeverSends)
{
    startServer({.socketTimeout = 0.2, .replyWait = liveness});
    const int fd = connectTo(path());
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedWithoutReply(fd));
    EXPECT_TRUE(eventually([&] { return loggedStartingWith("tolvan control connection error: "); }));
}

// A client keeps its connection: each request on it is answered, and the
// next one read after the reply. A connection idle since its last reply is
// closed when its time is up, and one the client closes between requests
// ends nothing half done: neither is logged as a dropped connection.
TEST_F(ControlServerTest, AnswersRequestAfterRequestOnOneConnection)
{
    startServer({.socketTimeout = 0.5, .replyWait = liveness, .dropLogInterval = 0});
    const auto exchange = [](int fd, const TolvanRequest& request) {
        transport::writeFrame(fd, kelmar::json::dump(request.toJSON()));
        return TolvanReply::fromJSON(kelmar::json::parse(transport::readFrame(fd)));
    };
    const int kept = connectTo(path());
    ASSERT_GE(kept, 0);
    for (const TolvanRequest& request :
         {TolvanRequest(TolvanRequest::Ping{}), TolvanRequest(TolvanRequest::Status{}),
          TolvanRequest(TolvanRequest::Ping{})})
        EXPECT_EQ(exchange(kept, request).message, request.caseName());
    EXPECT_TRUE(closedWithoutReply(kept)); // idle past its time

    const int closedByClient = connectTo(path());
    ASSERT_GE(closedByClient, 0);
    EXPECT_TRUE(exchange(closedByClient, TolvanRequest::Ping{}).ok);
    ::close(closedByClient);

    // A drop that is one: the first line the log holds.
    const int bad = connectTo(path());
    ASSERT_GE(bad, 0);
    const std::uint8_t oversize[] = {0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(::write(bad, oversize, sizeof oversize), static_cast<ssize_t>(sizeof oversize));
    EXPECT_TRUE(closedWithoutReply(bad));
    EXPECT_TRUE(eventually([&] { return loggedStartingWith("tolvan control connection error: "); }));
    for (const auto& line : log.messages()) {
        if (line.rfind("tolvan control", 0) == 0 && line.find("listening") == std::string::npos) {
            EXPECT_EQ(line, "tolvan control connection error: io error: frame too large");
        }
    }
}

TEST_F(ControlServerTest, AnswersTheTimeOutReplyWhenNoReplyComesAndDropsALateOne)
{
    ControlRequestHandling::Completion late;
    std::mutex lateLock;
    handling->body = [&](const TolvanRequest&, ControlRequestHandling::Completion done) {
        std::lock_guard guard(lateLock);
        late = std::move(done);
    };
    startServer({.socketTimeout = liveness, .replyWait = 0.2});
    const TolvanReply reply = send(TolvanRequest::Status{});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.message, TolvanControlServer::timedOutMessage);
    EXPECT_FALSE(reply.status);
    EXPECT_FALSE(reply.toJSON().contains("status"));
    std::lock_guard guard(lateLock);
    ASSERT_TRUE(late);
    late(TolvanReply{true, "too late", std::nullopt, std::nullopt}); // finds its slot, harms nothing
}

TEST_F(ControlServerTest, ServesConnectionsConcurrently)
{
    // Every request waits until all have arrived: only a server that serves
    // each connection on its own thread answers them all.
    constexpr int clients = 8;
    std::mutex lock;
    std::condition_variable arrived;
    int count = 0;
    handling->body = [&](const TolvanRequest& request, ControlRequestHandling::Completion done) {
        std::unique_lock guard(lock);
        ++count;
        arrived.notify_all();
        const bool all = arrived.wait_for(guard, std::chrono::duration<double>(liveness), [&] { return count == clients; });
        done(TolvanReply{all, std::string(request.caseName()), std::nullopt, std::nullopt});
    };
    startServer();
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            if (send(TolvanRequest::Ping{}).ok) ++answered;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(answered, clients);
}

std::size_t threadCount()
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                  std::filesystem::directory_iterator()));
}

// True while the server keeps the connection open without writing to it.
bool heldOpen(int fd)
{
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST_F(ControlServerTest, ServesManyIdleConnectionsFromAFewThreads)
{
    const std::size_t before = threadCount();
    startServer({.socketTimeout = liveness, .replyWait = liveness, .workers = 4});
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(connectTo(path()));
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
    // The event thread and the four workers, whatever the number of clients.
    EXPECT_LE(threadCount(), before + 5);
    for (const int fd : idle) {
        EXPECT_TRUE(heldOpen(fd));
        ::close(fd);
    }
}

TEST_F(ControlServerTest, ClosesTheOldestIdleConnectionPastTheCapAndSumsUpTheDrops)
{
    startServer({.socketTimeout = liveness, .replyWait = liveness, .maximumIdleConnections = 4,
                 .dropLogInterval = 0.3});
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(connectTo(path()));
        ASSERT_GE(idle.back(), 0);
    }
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(closedWithoutReply(idle[i])) << i;
    EXPECT_TRUE(eventually([&] { return heldOpen(idle[6]) && heldOpen(idle[9]); }));
    // One line says why; the rest of the burst is one summary.
    EXPECT_TRUE(eventually([&] {
        return log.contains("tolvan control: 5 more connections dropped within 0.3 s (last: over 4 idle connections; "
                            "the oldest was closed)");
    })) << ::testing::PrintToString(log.messages());
    const auto lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "tolvan control connection error: over 4 idle connections; the oldest was closed"),
              1);
    for (int i = 6; i < 10; ++i) ::close(idle[i]);
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
}

// The request, in two pieces.
std::vector<std::uint8_t> pingFrame()
{
    return framed(kelmar::json::dump(TolvanRequest(TolvanRequest::Ping{}).toJSON()));
}

bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// The reply frame on `fd`, read whole.
std::optional<TolvanReply> readReply(int fd)
{
    try {
        return TolvanReply::fromJSON(kelmar::json::parse(transport::readFrame(fd)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

TEST_F(ControlServerTest, ClientsThatSendHalfARequestOrDripItNeverStopPingsOnFreshConnections)
{
    // Long enough that no stuck client is cut off while the test runs: the
    // pings are answered because stuck clients hold nothing, not because
    // they were dropped.
    startServer({.socketTimeout = 3 * liveness, .replyWait = liveness});
    const auto frame = pingFrame();
    const std::size_t half = frame.size() / 2;

    std::vector<int> halves;
    for (int i = 0; i < 64; ++i) {
        const int fd = connectTo(path());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, frame.data(), half));
        halves.push_back(fd);
    }
    // One byte of the dripping client's request, then a ping on a fresh
    // connection, and so on: each ping is answered while every stuck client
    // holds, and the drip's own request is answered once it is whole.
    const int drip = connectTo(path());
    ASSERT_GE(drip, 0);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        ASSERT_TRUE(sendAll(drip, &frame[i], 1));
        ASSERT_NO_THROW(EXPECT_TRUE(send(TolvanRequest::Ping{}).ok)) << "ping " << i;
    }
    const auto dripped = readReply(drip);
    ::close(drip);
    ASSERT_TRUE(dripped);
    EXPECT_EQ(dripped->message, "ping");

    // The half-sent requests were waiting all along, and are answered once whole.
    for (const int fd : halves) {
        EXPECT_TRUE(heldOpen(fd));
        ASSERT_TRUE(sendAll(fd, frame.data() + half, frame.size() - half));
    }
    for (const int fd : halves) {
        const auto reply = readReply(fd);
        ::close(fd);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->message, "ping");
    }
}

TEST_F(ControlServerTest, ClientsThatDoNotReadTheirRepliesNeverStopPingsOnFreshConnections)
{
    // Replies far larger than a socket holds, to clients that do not read yet.
    const std::string large(4 << 20, 'x');
    handling->body = [&](const TolvanRequest& request, ControlRequestHandling::Completion done) {
        if (request.is<TolvanRequest::Status>()) return done(TolvanReply{true, large, std::nullopt, std::nullopt});
        done(TolvanReply{true, "ping", std::nullopt, std::nullopt});
    };
    startServer({.socketTimeout = 3 * liveness, .replyWait = liveness});
    const auto status = framed(kelmar::json::dump(TolvanRequest(TolvanRequest::Status{}).toJSON()));
    std::vector<int> readers;
    for (int i = 0; i < 16; ++i) {
        const int fd = connectTo(path());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, status.data(), status.size()));
        readers.push_back(fd);
    }
    for (int i = 0; i < 4; ++i) ASSERT_NO_THROW(EXPECT_TRUE(send(TolvanRequest::Ping{}).ok)) << "ping " << i;
    // Every reply is taken before any is decoded: each must be taken within
    // the socket time-out of its being ready, and decoding 4 MB of text
    // takes long on a loaded machine, so decoding each before taking the
    // next made the last reader's time-out pay for the others' decoding.
    std::vector<std::optional<std::vector<std::uint8_t>>> frames;
    for (const int fd : readers) {
        try {
            frames.emplace_back(transport::readFrame(fd));
        } catch (const std::exception&) {
            frames.emplace_back();
        }
        ::close(fd);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i]) << "reader " << i << "; the server logged " << ::testing::PrintToString(log.messages());
        const auto reply = TolvanReply::fromJSON(kelmar::json::parse(*frames[i]));
        EXPECT_EQ(reply.message.size(), large.size());
    }
}

TEST_F(ControlServerTest, ARequestThatKeepsDrippingIsCutOffWhenItsWholeTimeIsUp)
{
    startServer({.socketTimeout = 0.3, .replyWait = liveness});
    const int fd = connectTo(path());
    ASSERT_GE(fd, 0);
    // Announces far more than it will ever send, one byte at a time, each
    // well within the time-out of the one before.
    const std::uint8_t header[4] = {0x00, 0x00, 0x10, 0x00};
    ASSERT_TRUE(sendAll(fd, header, sizeof header));
    const std::uint8_t byte = '{';
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !sendAll(fd, &byte, 1);
    })) << "the server kept reading the drip";
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return log.contains("tolvan control connection error: no whole request within 0.3 s"); }))
        << ::testing::PrintToString(log.messages());
}

// The soft open-file limit lowered for one test, and put back.
class LoweredOpenFileLimit {
public:
    explicit LoweredOpenFileLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// How many more descriptors the process can open now (up to `wanted`).
std::size_t descriptorsToSpare(std::size_t wanted)
{
    std::vector<int> opened;
    while (opened.size() < wanted) {
        const int fd = ::dup(STDERR_FILENO);
        if (fd < 0) break;
        opened.push_back(fd);
    }
    for (const int fd : opened) ::close(fd);
    return opened.size();
}

struct DescriptorFlood {
    const char* name;
    std::size_t maximumIdleConnections;
    bool pingAnswered; // a ping after the flood
};

class ControlServerDescriptorTest : public ControlServerTest, public ::testing::WithParamInterface<DescriptorFlood> {};

// Another process opens far more connections than the (lowered) limit
// allows and holds them idle: the service keeps its reserve for saves and
// workers either way, by the idle cap taken from the limit as it is now or,
// past that, by refusing the newest connection.
TEST_P(ControlServerDescriptorTest, KeepsTheReserveWhateverTheLimitIsNow)
{
    constexpr std::size_t reserve = 64;
    startServer({.socketTimeout = 3 * liveness, .replyWait = liveness,
                 .maximumIdleConnections = GetParam().maximumIdleConnections, .reservedDescriptors = reserve});
    const auto frame = pingFrame();
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const std::string socketPath = path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Waits for the parent's lowered limit, floods, then pings.
        char go;
        if (::read(toChild[0], &go, 1) != 1) ::_exit(2);
        for (int i = 0; i < 400; ++i) connectTo(socketPath);
        const int ping = connectTo(socketPath);
        (void)!::write(ping, frame.data(), frame.size());
        std::uint8_t header[4];
        const char answered = ::recv(ping, header, sizeof header, MSG_WAITALL) == 4 ? 'y' : 'n';
        (void)!::write(fromChild[1], &answered, 1);
        (void)!::read(toChild[0], &go, 1); // holds every connection until told
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    const auto open = kelmar::openDescriptorCount();
    ASSERT_TRUE(open);
    char answered = '?';
    {
        // Room for 200 connections at most, far below the flood.
        LoweredOpenFileLimit lowered(*open + 200);
        ASSERT_TRUE(lowered.ok());
        ASSERT_EQ(::write(toChild[1], "g", 1), 1);
        // Connections are taken in order: the ping's fate means the flood before it was dealt with.
        ASSERT_EQ(::read(fromChild[0], &answered, 1), 1);
        EXPECT_GE(descriptorsToSpare(reserve), reserve);
    }
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    ::waitpid(child, nullptr, 0);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    EXPECT_EQ(answered == 'y', GetParam().pingAnswered);
    if (!GetParam().pingAnswered) {
        EXPECT_TRUE(eventually([&] {
            return loggedStartingWith("tolvan control connection error: refused a new connection to keep 64 "
                                      "descriptors free for saves and tap workers (");
        })) << ::testing::PrintToString(log.messages());
    }
    EXPECT_TRUE(send(TolvanRequest::Ping{}).ok);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ControlServerDescriptorTest,
    ::testing::Values(DescriptorFlood{"idleCapFromTheLimitNow", 0, true},
                      DescriptorFlood{"reserveBeyondTheCap", 100000, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlServerTest, StopRemovesTheSocketAndRefusesNewConnections)
{
    startServer();
    ASSERT_TRUE(send(TolvanRequest::Ping{}).ok);
    server->stop();
    EXPECT_FALSE(server->running());
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_LT(connectTo(path()), 0);
}

TEST_F(ControlServerTest, PathLengthLimitIs103Bytes)
{
    const auto folder = dir.path() / "p";
    std::filesystem::create_directories(folder);
    const std::size_t base = folder.string().size() + 1;
    ASSERT_LT(base, 100u);
    const std::string fits = (folder / std::string(103 - base, 'a')).string();
    const std::string tooLong = (folder / std::string(104 - base, 'b')).string();
    ASSERT_EQ(fits.size(), 103u);

    auto good = TolvanControlServer::make(handling, fits);
    EXPECT_NO_THROW(good->start());
    good->stop();

    auto bad = TolvanControlServer::make(handling, tooLong);
    try {
        bad->start();
        ADD_FAILURE() << "started";
    } catch (const ControlServerError& error) {
        EXPECT_EQ(error.code(), ENAMETOOLONG);
    }
    EXPECT_FALSE(bad->running());
    EXPECT_TRUE(log.contains("tolvan: control socket path too long (104 bytes); not starting"));
}

TEST_F(ControlServerTest, RefusesAPathItCannotBind)
{
    // The socket's folder is a file: nothing can be bound there.
    { std::ofstream(dir.path() / "Tolvan") << "a file"; }
    server = TolvanControlServer::make(handling, path());
    try {
        server->start();
        ADD_FAILURE() << "started";
    } catch (const ControlServerError& error) {
        EXPECT_EQ(error.code(), EADDRINUSE);
    }
    EXPECT_FALSE(server->running());
}

} // namespace
} // namespace tolvan
