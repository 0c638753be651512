// The request dispatcher over a runtime with a fake worker provider: reply
// shapes, the status's stable-order save and the saves of per-application
// changes.

#include "TolvanService/RequestDispatcher.hpp"

#include "RuntimeFixture.hpp"

#include "TolvanCore/AppLiveStatus.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <gtest/gtest.h>

namespace tolvan::test {
namespace {

class RequestDispatcherTest : public RuntimeTest {
protected:
    TolvanReply handle(const TolvanRequest& request)
    {
        TolvanReply reply;
        runtime->onSerialQueue([&] { reply = dispatcher->handleLocked(request); });
        return reply;
    }

    void startDispatcher()
    {
        start();
        dispatcher = std::make_unique<RequestDispatcher>(*runtime, "3.1");
    }

    std::unique_ptr<RequestDispatcher> dispatcher;
};

TEST_F(RequestDispatcherTest, ServiceRequestsAnswerTheirShapes)
{
    startDispatcher();
    EXPECT_EQ(handle(TolvanRequest::Ping{}), (TolvanReply{true, "tolvan 3.1", std::nullopt, std::nullopt}));
    const TolvanReply status = handle(TolvanRequest::Status{});
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.message, "");
    EXPECT_TRUE(status.status);
    EXPECT_EQ(handle(TolvanRequest::ListDevices{}),
              (TolvanReply{false, RequestDispatcher::unhandledMessage, std::nullopt, std::nullopt}));
    EXPECT_EQ(handle(TolvanRequest::Shutdown{}),
              (TolvanReply{true, "audio returned to the OS", std::nullopt, std::nullopt}));
}

TEST_F(RequestDispatcherTest, ANewRowIsRankedAndSavedOnce)
{
    TolvanConfig config;
    config.manuallyVisibleAppIDs = {player};
    writeConfig(config);
    startDispatcher();

    const TolvanReply first = handle(TolvanRequest::Status{});
    ASSERT_TRUE(first.status);
    ASSERT_EQ(first.status->apps.size(), 1u);
    EXPECT_EQ(first.status->apps[0].displayRank, 0);
    const auto saved = savedConfig().app(player);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->displayRank, 0);
    const std::string line = "tolvan: appended newly discovered audio apps to stable My Order";
    EXPECT_EQ(log.count(line), 1u);

    handle(TolvanRequest::Status{});
    EXPECT_EQ(log.count(line), 1u); // nothing new to rank, nothing saved
}

TEST_F(RequestDispatcherTest, VolumeChangesSaveOnceAfterTheQuietPeriodAndAMuteSavesAtOnce)
{
    // Already ranked, so the status's stable-order step saves nothing.
    TolvanConfig config;
    AppAudioState ranked;
    ranked.id = player;
    ranked.displayName = "Player";
    ranked.displayRank = 0;
    config.apps = {ranked};
    writeConfig(config);
    startDispatcher();
    for (const double volume : {0.2, 0.3, 0.4}) {
        const TolvanReply reply = handle(TolvanRequest::SetAppVolume{player, volume});
        EXPECT_TRUE(reply.ok);
        time.advance(0.1, *runtime);
    }
    EXPECT_EQ(savedConfig().app(player)->volume, 1.0); // not yet written
    time.advance(0.2, *runtime);
    ASSERT_TRUE(savedConfig().app(player));
    EXPECT_EQ(savedConfig().app(player)->volume, 0.4);

    handle(TolvanRequest::SetAppVolume{player, 0.9});
    const TolvanReply muted = handle(TolvanRequest::SetAppMuted{player, true});
    ASSERT_TRUE(muted.status);
    const auto saved = savedConfig().app(player);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->muted);
    EXPECT_EQ(saved->volume, 0.9); // the pending volume went out with the mute
}

// The changes of the requests that go through the mutation.
struct ChangeCase {
    const char* name;
    TolvanRequest request;
    std::function<void(const AppAudioState&)> check;
};

class RequestDispatcherChangeTest : public RequestDispatcherTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RequestDispatcherChangeTest, StoresTheChange)
{
    startDispatcher();
    const TolvanReply reply = handle(GetParam().request);
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.status);
    runtime->onSerialQueue([] {});
    const auto app = runtime->engine().config().app(RuntimeTest::player);
    ASSERT_TRUE(app);
    GetParam().check(*app);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestDispatcherChangeTest,
    ::testing::Values(
        ChangeCase{"volumeAboveUnity", TolvanRequest::SetAppVolume{RuntimeTest::player, 1.7},
                   [](const AppAudioState& a) {
                       EXPECT_EQ(a.volume, 1.0);
                       EXPECT_TRUE(a.controlAttached);
                   }},
        ChangeCase{"volumeBelowZero", TolvanRequest::SetAppVolume{RuntimeTest::player, -0.2},
                   [](const AppAudioState& a) { EXPECT_EQ(a.volume, 0.0); }},
        ChangeCase{"mute", TolvanRequest::SetAppMuted{RuntimeTest::player, true},
                   [](const AppAudioState& a) {
                       EXPECT_TRUE(a.muted);
                       EXPECT_FALSE(a.muteWhileBypassed); // not direct-locked
                       EXPECT_TRUE(a.controlAttached);
                   }},
        ChangeCase{"steadyVolume", TolvanRequest::SetAppSteadyVolume{RuntimeTest::player, true},
                   [](const AppAudioState& a) {
                       EXPECT_TRUE(a.steadyVolume);
                       EXPECT_FALSE(a.controlAttached);
                   }},
        ChangeCase{"boostAboveRange", TolvanRequest::SetAppBoost{RuntimeTest::player, 9.0},
                   [](const AppAudioState& a) { EXPECT_EQ(a.chain.overdrive.multiplier, 4.0); }},
        ChangeCase{"boostBelowRange", TolvanRequest::SetAppBoost{RuntimeTest::player, 0.5},
                   [](const AppAudioState& a) { EXPECT_EQ(a.chain.overdrive.multiplier, 1.0); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvan::test
