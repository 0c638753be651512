#include "TolvanCore/TolvanChannel.hpp"

#include "LiveSamples.hpp"
#include "TestSupport/SocketServer.hpp"
#include "TestSupport/TempDir.hpp"

#include "Support/ControlTransport.hpp"
#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <memory>

using namespace tolvan;
using kelmar::ControlTransport::TransportError;
using kelmar::json::Json;

namespace {

// The socket path is fixed for the life of the process on first use. Pin it
// under a temporary home before any test runs, so no test ever touches the
// real home folder; HOME itself is left as it was.
class ChannelHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        home_ = std::make_unique<TempDir>();
        ScopedHome scoped(home_->path());
        pinnedHome = home_->path().string();
        TolvanChannel::socketPath();
    }
    void TearDown() override { home_.reset(); }

    static inline std::string pinnedHome;

private:
    std::unique_ptr<TempDir> home_;
};

[[maybe_unused]] const auto* const channelHome = ::testing::AddGlobalTestEnvironment(new ChannelHome);

TEST(TolvanChannelPath, IsTheControlSocketInTheRuntimeFolder)
{
    EXPECT_EQ(TolvanChannel::socketPath("/run/user/1000/tolvan"), "/run/user/1000/tolvan/control.sock");
    EXPECT_EQ(TolvanChannel::socketPath(),
              TolvanChannel::socketPath(TolvanHomeFolders(ChannelHome::pinnedHome).runtime.string()));
}

TEST(TolvanChannelPath, StaysFixedWhenHomeChangesLater)
{
    const std::string before = TolvanChannel::socketPath();
    TempDir other;
    ScopedHome scoped(other.path());
    EXPECT_EQ(TolvanChannel::socketPath(), before);
}

constexpr double generousTimeout = 20;

// A service stand-in at the channel's socket path.
class TolvanChannelExchange : public ::testing::Test {
protected:
    static std::string path() { return TolvanChannel::socketPath(); }

    // Answers every request with `reply`, and keeps what was asked.
    std::unique_ptr<SocketServer> serve(std::vector<std::uint8_t> reply)
    {
        return std::make_unique<SocketServer>(path(), [this, reply](int fd) {
            auto request = kelmar::ControlTransport::readFrame(fd);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            kelmar::ControlTransport::writeFrame(fd, reply);
        });
    }

    static std::vector<std::uint8_t> encoded(const TolvanReply& reply)
    {
        const auto text = kelmar::json::dump(reply.toJSON());
        return {text.begin(), text.end()};
    }

    std::vector<Json> requests()
    {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& r : requests_) out.push_back(kelmar::json::parse(r));
        return out;
    }

    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> requests_;
};

TEST_F(TolvanChannelExchange, SendsTheRequestAndDecodesTheReply)
{
    const TolvanReply reply{true, "", samples::fullStatus(), std::nullopt};
    auto server = serve(encoded(reply));
    const auto got = TolvanChannel::send(TolvanRequest::SetAppVolume{"com.example.player", 0.25}, generousTimeout);
    EXPECT_EQ(got, reply);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0], Json::parse(R"({"setAppVolume":{"bundleID":"com.example.player","volume":0.25}})"));
}

// Requests one after another share one connection, as long as the service
// keeps it; one the service has closed is replaced.
TEST_F(TolvanChannelExchange, KeepsOneConnectionForRequestAfterRequest)
{
    const auto ok = encoded({true, "", std::nullopt, std::nullopt});
    {
        // Serves three requests on each connection.
        SocketServer server(path(), [&](int fd) {
            try {
                for (int served = 0; served < 3; ++served) {
                    kelmar::ControlTransport::readFrame(fd);
                    kelmar::ControlTransport::writeFrame(fd, ok);
                }
            } catch (const TransportError&) {
                // The client closed its connection.
            }
        });
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(TolvanChannel::send(TolvanRequest::Ping{}, generousTimeout).ok);
        EXPECT_EQ(server.accepted(), 1);
    }
    // Closes each connection after one request: the kept one is found
    // closed (or fails unanswered) and the request goes on a new one.
    auto server = serve(ok);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(TolvanChannel::send(TolvanRequest::Ping{}, generousTimeout).ok);
    EXPECT_EQ(server->accepted(), 3);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(TolvanChannelExchange, FailureReplyIsReturnedNotThrown)
{
    const TolvanReply reply{false, "superseded by a newer output selection", std::nullopt, std::nullopt};
    auto server = serve(encoded(reply));
    const auto got =
        TolvanChannel::send(TolvanRequest::SetOutputDeviceOrdered{"USB-DAC", "client", 3}, generousTimeout);
    EXPECT_EQ(got, reply);
}

TEST_F(TolvanChannelExchange, PayloadComesBackAsBytes)
{
    const std::string list = R"(["Studio","Evening"])";
    const TolvanReply reply{true, "", std::nullopt, std::vector<std::uint8_t>(list.begin(), list.end())};
    auto server = serve(encoded(reply));
    const auto got = TolvanChannel::send(TolvanRequest::ListConfigs{}, generousTimeout);
    ASSERT_TRUE(got.payload);
    EXPECT_EQ(std::string(got.payload->begin(), got.payload->end()), list);
}

TEST_F(TolvanChannelExchange, UnwritableRequestOpensNoConnection)
{
    auto server = serve(encoded({true, "", std::nullopt, std::nullopt}));
    EXPECT_THROW(TolvanChannel::send(TolvanRequest::SetAppVolume{"b", std::numeric_limits<double>::quiet_NaN()},
                                     generousTimeout),
                 kelmar::json::EncodingError);
    server->stop();
    EXPECT_EQ(server->accepted(), 0);
}

TEST_F(TolvanChannelExchange, NoServiceIsCannotConnect)
{
    try {
        TolvanChannel::send(TolvanRequest::Ping{}, generousTimeout);
        FAIL() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::cannotConnect);
        EXPECT_EQ(std::string(e.what()),
                  std::string("cannot connect: service not running (") + std::strerror(ENOENT) + ")");
    }
}

TEST_F(TolvanChannelExchange, ServiceThatDropsTheRequestIsConnectionClosed)
{
    // As the service does with a request it cannot read.
    SocketServer server(path(), [](int fd) { kelmar::ControlTransport::readFrame(fd); });
    try {
        TolvanChannel::send(TolvanRequest::Ping{}, generousTimeout);
        FAIL() << "no error";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "io error: connection closed");
    }
}

TEST_F(TolvanChannelExchange, SilentServiceTimesOut)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    SocketServer server(path(), [released](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        released.wait();
    });
    try {
        TolvanChannel::send(TolvanRequest::Status{}, 0.2);
        ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), TransportError::Kind::io);
        EXPECT_EQ(e.text(), std::strerror(EAGAIN));
    }
    release.set_value();
}

TEST_F(TolvanChannelExchange, OversizeReplyIsFrameTooLarge)
{
    SocketServer server(path(), [](int fd) {
        kelmar::ControlTransport::readFrame(fd);
        const std::uint8_t header[] = {0xff, 0xff, 0xff, 0xff};
        ::send(fd, header, sizeof header, MSG_NOSIGNAL);
    });
    try {
        TolvanChannel::send(TolvanRequest::Status{}, generousTimeout);
        FAIL() << "no error";
    } catch (const TransportError& e) {
        EXPECT_STREQ(e.what(), "io error: frame too large");
    }
}

TEST_F(TolvanChannelExchange, UnreadableReplyIsADecodingError)
{
    for (const std::string text : {R"({"ok":true})", R"({"ok":"yes","message":""})", "not json", ""}) {
        auto server = std::make_unique<SocketServer>(path(), [text](int fd) {
            kelmar::ControlTransport::readFrame(fd);
            kelmar::ControlTransport::writeFrame(fd, text);
        });
        EXPECT_THROW(TolvanChannel::send(TolvanRequest::Ping{}, generousTimeout), kelmar::json::DecodingError) << text;
    }
}

} // namespace
