// Routing of control requests onto the state queue: which answer at once and
// which complete later, and the order kept between output selections.

#include "TolvanService/RequestRouter.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tolvan {
namespace {

using platform::dispatch::SerialQueue;
using Completion = ControlRequestHandling::Completion;

TolvanReply reply(bool ok, std::string message) { return TolvanReply{ok, std::move(message), std::nullopt, std::nullopt}; }

// A router over its own queue whose output selections wait until the test
// completes them.
struct RouterFixture {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("tolvan.runtime");
    std::mutex lock;
    std::vector<std::pair<std::string, Completion>> selections; // uid, completion
    std::vector<std::string> scenes;
    std::atomic<bool> dispatcherRanOnQueue{true};
    // A Solo's reply waits until the test lets it go.
    std::promise<void> letSoloGo;
    std::shared_future<void> soloGoes = letSoloGo.get_future().share();
    bool soloHandled = false; // queue only
    std::atomic<bool> soloWaits{false};
    std::shared_ptr<RequestRouter> router;

    RouterFixture()
    {
        RequestRouter::Paths paths;
        paths.handleLocked = [this](const TolvanRequest& request) {
            if (!queue->isCurrent()) dispatcherRanOnQueue = false;
            soloHandled = std::holds_alternative<TolvanRequest::SetAppSolo>(request.value);
            return reply(true, "handled " + std::string(request.caseName()));
        };
        paths.takeReplyWait = [this]() -> std::function<void()> {
            if (!queue->isCurrent()) dispatcherRanOnQueue = false;
            if (!std::exchange(soloHandled, false)) return nullptr;
            return [this] {
                soloWaits = true;
                soloGoes.wait();
            };
        };
        paths.selectOutputAsync = [this](const std::string& uid, bool remember, Completion done) {
            EXPECT_TRUE(queue->isCurrent());
            EXPECT_TRUE(remember);
            std::lock_guard guard(lock);
            selections.emplace_back(uid, std::move(done));
        };
        paths.loadSceneAsync = [this](const std::string& name, Completion done) {
            EXPECT_TRUE(queue->isCurrent());
            {
                std::lock_guard guard(lock);
                scenes.push_back(name);
            }
            done(reply(true, "scene " + name));
        };
        router = RequestRouter::make(queue, std::move(paths));
    }

    // Sends one request and answers the reply once the queue has run
    // everything queued so far (none when the completion did not run).
    std::optional<TolvanReply> route(const TolvanRequest& request)
    {
        auto result = std::make_shared<std::optional<TolvanReply>>();
        auto guard = std::make_shared<std::mutex>();
        router->handleAsync(request, [result, guard](TolvanReply r) {
            std::lock_guard g(*guard);
            *result = std::move(r);
        });
        queue->sync([] {});
        std::lock_guard g(*guard);
        return *result;
    }

    std::size_t selectionCount()
    {
        std::lock_guard guard(lock);
        return selections.size();
    }
};

TEST(RequestRouter, AnswersOtherRequestsBeforeReturningWithTheDispatchersReplyRunOnTheQueue)
{
    RouterFixture fixture;
    for (const TolvanRequest& request : {TolvanRequest(TolvanRequest::Ping{}), TolvanRequest(TolvanRequest::Status{}),
                                         TolvanRequest(TolvanRequest::SetInputDevice{"mic"})}) {
        std::optional<TolvanReply> answer;
        fixture.router->handleAsync(request, [&](TolvanReply r) { answer = std::move(r); });
        ASSERT_TRUE(answer) << request.caseName();
        EXPECT_EQ(*answer, reply(true, "handled " + std::string(request.caseName())));
    }
    EXPECT_TRUE(fixture.dispatcherRanOnQueue);
    EXPECT_EQ(fixture.router->handle(TolvanRequest::Ping{}), reply(true, "handled ping"));
}

// A reply that waits for something (a Solo, for the applications it
// silences) waits off the queue: requests that come meanwhile are answered,
// and it goes once what it waited for is done.
TEST(RequestRouter, AReplyThatWaitsLeavesTheQueueToOthers)
{
    RouterFixture fixture;
    std::promise<TolvanReply> solo;
    auto soloAnswered = solo.get_future();
    std::thread client([&] {
        fixture.router->handleAsync(TolvanRequest::SetAppSolo{"org.example.Player", true},
            [&](TolvanReply r) { solo.set_value(std::move(r)); });
    });
    ASSERT_TRUE(eventually([&] { return fixture.soloWaits.load(); }, 20.0));
    EXPECT_EQ(fixture.route(TolvanRequest::Ping{}), reply(true, "handled ping"));
    EXPECT_EQ(fixture.router->handle(TolvanRequest::Status{}), reply(true, "handled status"));
    EXPECT_EQ(soloAnswered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    fixture.letSoloGo.set_value();
    client.join();
    EXPECT_EQ(soloAnswered.get(), reply(true, "handled setAppSolo"));
    EXPECT_TRUE(fixture.dispatcherRanOnQueue);
}

TEST(RequestRouter, OutputSelectionCompletesWhenTheSwitchDoes)
{
    RouterFixture fixture;
    std::optional<TolvanReply> answer;
    std::mutex lock;
    fixture.router->handleAsync(TolvanRequest::SetOutputDevice{"headphones"}, [&](TolvanReply r) {
        std::lock_guard guard(lock);
        answer = std::move(r);
    });
    fixture.queue->sync([] {});
    ASSERT_EQ(fixture.selectionCount(), 1u);
    EXPECT_EQ(fixture.selections[0].first, "headphones");
    {
        std::lock_guard guard(lock);
        EXPECT_FALSE(answer);
    }
    fixture.selections[0].second(reply(true, ""));
    std::lock_guard guard(lock);
    EXPECT_EQ(answer, reply(true, ""));
}

TEST(RequestRouter, SceneRecallRunsOnTheQueue)
{
    RouterFixture fixture;
    EXPECT_EQ(fixture.route(TolvanRequest::LoadConfig{"Studio"}), reply(true, "scene Studio"));
    EXPECT_EQ(fixture.scenes, std::vector<std::string>{"Studio"});
}

// Ordered selections, each (client, generation), and whether each reaches
// the output switch.
struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> selections;
    std::vector<bool> accepted;
};

class RequestRouterOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RequestRouterOrderTest, RefusesSelectionsOlderThanTheClientsNewest)
{
    RouterFixture fixture;
    for (std::size_t i = 0; i < GetParam().selections.size(); ++i) {
        const auto& [client, generation] = GetParam().selections[i];
        const std::size_t before = fixture.selectionCount();
        const auto answer = fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", client, generation});
        if (GetParam().accepted[i]) {
            EXPECT_EQ(fixture.selectionCount(), before + 1) << i;
            EXPECT_FALSE(answer) << i;
        } else {
            EXPECT_EQ(fixture.selectionCount(), before) << i;
            EXPECT_EQ(answer, reply(false, RequestRouter::supersededMessage)) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, RequestRouterOrderTest,
    ::testing::Values(OrderCase{"generationZero", {{"a", 0}}, {false}},
                      OrderCase{"emptyClient", {{"", 7}}, {false}},
                      OrderCase{"older", {{"a", 5}, {"a", 4}}, {true, false}},
                      OrderCase{"same", {{"a", 5}, {"a", 5}}, {true, false}},
                      OrderCase{"newer", {{"a", 5}, {"a", 6}}, {true, true}},
                      OrderCase{"clientsApart", {{"a", 5}, {"b", 1}, {"a", 6}, {"b", 2}}, {true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestRouter, ForgetsTheOldestClientAfter128Others)
{
    RouterFixture fixture;
    ASSERT_FALSE(fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", "first", 50}));
    for (int i = 0; i < 127; ++i) fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", "c" + std::to_string(i), 1});
    // Still remembered: 128 clients in all.
    EXPECT_TRUE(fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", "first", 2}));
    fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", "one-more", 1});
    const std::size_t before = fixture.selectionCount();
    EXPECT_FALSE(fixture.route(TolvanRequest::SetOutputDeviceOrdered{"speakers", "first", 2}));
    EXPECT_EQ(fixture.selectionCount(), before + 1);
}

TEST(RequestRouter, AQueuedSelectionOfAGoneRouterNeverCompletes)
{
    RouterFixture fixture;
    std::atomic<bool> called{false};
    // The queue is kept busy until the router is gone, so the selection
    // waits on it behind that.
    std::promise<void> routerGone;
    fixture.queue->async([gone = routerGone.get_future().share()] { gone.wait(); });
    fixture.router->handleAsync(TolvanRequest::SetOutputDevice{"x"}, [&](TolvanReply) { called = true; });
    fixture.router.reset();
    routerGone.set_value();
    fixture.queue->sync([] {});
    EXPECT_FALSE(called);
    EXPECT_EQ(fixture.selectionCount(), 0u);
}

} // namespace
} // namespace tolvan
