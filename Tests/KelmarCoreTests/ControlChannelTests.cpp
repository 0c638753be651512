#include "KelmarCore/ControlChannel.hpp"

#include "Support/JSONCoding.hpp"
#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kelmar;
using kelmar::ControlTransport::TransportError;
using kelmar::json::Json;

namespace {

// A real server on a Unix-domain socket, answering each connection on its
// own accept thread in the way the test asks.
class TestServer {
public:
    enum class Behaviour { reply, garbage, closeWithoutReply, silent, hugeFrame };

    TestServer(std::string path, Behaviour behaviour, ControlReply reply = {true, "pong", std::nullopt})
        : path_(std::move(path)), behaviour_(behaviour), reply_(std::move(reply))
    {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            ADD_FAILURE() << "cannot listen at " << path_ << ": " << std::strerror(errno);
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~TestServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    // The requests received so far, as JSON.
    std::vector<Json> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run()
    {
        for (;;) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            serve(fd);
            ::close(fd);
            if (stopping_) return;
        }
    }

    void serve(int fd)
    {
        try {
            const auto frame = ControlTransport::readFrame(fd);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(json::parse(frame));
            }
            switch (behaviour_) {
            case Behaviour::reply: ControlTransport::writeFrame(fd, json::dump(reply_.toJSON())); break;
            case Behaviour::garbage: ControlTransport::writeFrame(fd, std::string(R"({"status":1})")); break;
            case Behaviour::closeWithoutReply: break;
            case Behaviour::silent: {
                // Hold the connection until the client gives up and closes.
                char byte;
                while (::read(fd, &byte, 1) > 0) {
                }
                break;
            }
            case Behaviour::hugeFrame: {
                const unsigned char header[4] = {0x01, 0x00, 0x00, 0x00};
                (void)::write(fd, header, sizeof header);
                break;
            }
            }
        } catch (const std::exception&) {
        }
    }

    std::string path_;
    Behaviour behaviour_;
    ControlReply reply_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Json> received_;
};

// Runs `f` and returns the TransportError it throws (or fails the test).
TransportError transportErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TransportError& e) {
        return e;
    }
    ADD_FAILURE() << "no TransportError was thrown";
    return TransportError::io("<none>");
}

std::string notRunning(int code) { return "service not running (" + std::string(std::strerror(code)) + ")"; }

class ControlChannelClient : public testing::Test {
protected:
    TempDir dir;
    std::string path(const std::string& name) const { return (dir / name).string(); }
};

TEST_F(ControlChannelClient, SendsOneRequestAndReturnsTheReply)
{
    const StatusSnapshot status{false, true, false, 10, 2, 48000, 256, 3.5, {}};
    TestServer server(path("a.sock"), TestServer::Behaviour::reply, ControlReply{true, "done", status});

    const auto reply = ControlTransport::send(ControlRequest::setMicLatency(12.5, true), path("a.sock"), 5);
    EXPECT_EQ(reply, (ControlReply{true, "done", status}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(ControlRequest::fromJSON(received[0]), ControlRequest::setMicLatency(12.5, true));
}

TEST_F(ControlChannelClient, NoServerIsCannotConnect)
{
    auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::ping(), path("none.sock"), 1); });
    EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(error.text(), notRunning(ENOENT));
    EXPECT_EQ(std::string(error.what()), "cannot connect: " + notRunning(ENOENT));
}

TEST_F(ControlChannelClient, PathLengthLimitIs103Bytes)
{
    // A folder whose socket path is exactly 103 bytes long.
    const std::string base = dir.path().string() + "/";
    if (base.size() + 3 > ControlTransport::maximumSocketPathLength) GTEST_SKIP() << "temporary folder path too long";
    const std::size_t room = ControlTransport::maximumSocketPathLength - base.size() - std::string("/s").size();
    const std::string folder = base + std::string(room, 'x');
    std::filesystem::create_directory(folder);
    const std::string exact = folder + "/s";
    ASSERT_EQ(exact.size(), 103u);

    TestServer server(exact, TestServer::Behaviour::reply);
    EXPECT_EQ(ControlTransport::send(ControlRequest::ping(), exact, 5).message, "pong");

    const std::string tooLong = folder + "/sx";
    auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::ping(), tooLong, 5); });
    EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(error.text(), "socket path too long");
}

TEST_F(ControlChannelClient, PathWithANulByteIsRefused)
{
    TestServer server(path("a"), TestServer::Behaviour::reply);
    // Without the check this would reach the server at the shorter path.
    const std::string sneaky = path("a") + std::string(1, '\0') + "ignored";
    auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::ping(), sneaky, 5); });
    EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
    EXPECT_TRUE(server.received().empty());
}

TEST_F(ControlChannelClient, FailuresAfterConnectingAreIOOrDecoderErrors)
{
    {
        TestServer server(path("closes.sock"), TestServer::Behaviour::closeWithoutReply);
        auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::ping(), path("closes.sock"), 5); });
        EXPECT_EQ(error.kind(), TransportError::Kind::io);
        EXPECT_EQ(error.text(), "connection closed");
    }
    {
        TestServer server(path("huge.sock"), TestServer::Behaviour::hugeFrame);
        auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::ping(), path("huge.sock"), 5); });
        EXPECT_EQ(error.kind(), TransportError::Kind::io);
        EXPECT_EQ(error.text(), "frame too large");
    }
    {
        TestServer server(path("garbage.sock"), TestServer::Behaviour::garbage);
        EXPECT_THROW(ControlTransport::send(ControlRequest::ping(), path("garbage.sock"), 5), json::DecodingError);
    }
}

TEST_F(ControlChannelClient, ReceiveTimeOutEndsTheWait)
{
    TestServer server(path("silent.sock"), TestServer::Behaviour::silent);
    auto error = transportErrorOf([&] { ControlTransport::send(ControlRequest::status(), path("silent.sock"), 0.05); });
    EXPECT_EQ(error.kind(), TransportError::Kind::io);
    EXPECT_EQ(error.text(), std::strerror(EAGAIN));
}

TEST_F(ControlChannelClient, FallsBackOnlyWhenNoConnectionWasMade)
{
    TestServer good(path("good.sock"), TestServer::Behaviour::reply, ControlReply{true, "second", std::nullopt});

    // Nothing at the first path: the second answers.
    auto reply = ControlTransport::detail::sendToFirstReachable(ControlRequest::ping(),
                                                                {path("missing.sock"), path("good.sock")}, 5);
    EXPECT_EQ(reply.message, "second");
    EXPECT_EQ(good.received().size(), 1u);

    // A request that reached the first server is never sent again, whatever
    // went wrong afterwards.
    TestServer garbage(path("garbage.sock"), TestServer::Behaviour::garbage);
    EXPECT_THROW(ControlTransport::detail::sendToFirstReachable(ControlRequest::panic(),
                                                                {path("garbage.sock"), path("good.sock")}, 5),
                 json::DecodingError);
    TestServer closes(path("closes.sock"), TestServer::Behaviour::closeWithoutReply);
    auto error = transportErrorOf([&] {
        ControlTransport::detail::sendToFirstReachable(ControlRequest::panic(),
                                                       {path("closes.sock"), path("good.sock")}, 5);
    });
    EXPECT_EQ(error.kind(), TransportError::Kind::io);
    EXPECT_EQ(good.received().size(), 1u) << "the second server must not see a request twice-sent";
    EXPECT_EQ(garbage.received().size(), 1u);
    EXPECT_EQ(closes.received().size(), 1u);
}

TEST_F(ControlChannelClient, WhenEveryPathFailsTheLastErrorIsThrown)
{
    // A plain file refuses connections; a missing name does not exist.
    std::ofstream(path("plain")) << "x";
    auto error = transportErrorOf([&] {
        ControlTransport::detail::sendToFirstReachable(ControlRequest::ping(), {path("missing"), path("plain")}, 1);
    });
    EXPECT_EQ(error.kind(), TransportError::Kind::cannotConnect);
    EXPECT_EQ(error.text(), notRunning(ECONNREFUSED));

    error = transportErrorOf([&] { ControlTransport::detail::sendToFirstReachable(ControlRequest::ping(), {}, 1); });
    EXPECT_EQ(error.text(), "no service socket");
}

TEST(ControlChannelPaths, PerUserSystemWideAndClientOrder)
{
    const std::string suffix = "/Library/Application Support/Kelmar/control.sock";
    EXPECT_EQ(std::string(ControlChannel::sharedSocketPath), suffix);
    EXPECT_EQ(suffix.size(), 48u);
    const auto& perUser = ControlChannel::socketPath();
    ASSERT_GT(perUser.size(), suffix.size());
    EXPECT_EQ(perUser.substr(perUser.size() - suffix.size()), suffix);
    EXPECT_EQ(&ControlChannel::socketPath(), &perUser) << "computed once";
    EXPECT_EQ(ControlChannel::clientSocketPaths(), (std::vector<std::string>{perUser, suffix}));
    EXPECT_EQ(ControlChannel::serverSocketPath(), ::geteuid() == 0 ? suffix : perUser);
}

} // namespace
