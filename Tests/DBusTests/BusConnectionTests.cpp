#include "Platform/DBus/BusConnection.hpp"

#include "TestSupport/PrivateBus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::dbus::BusConnection;
using namespace std::chrono_literals;

class BusConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        bus = PrivateBus::start(whyNot);
        if (!bus) GTEST_SKIP() << whyNot;
    }

    std::shared_ptr<BusConnection> connect(std::function<void()> closed = {},
        std::function<void(sd_bus*, bool)> connected = {})
    {
        std::string error;
        auto connection = BusConnection::open(bus->address(), error, std::move(closed), std::move(connected));
        EXPECT_TRUE(connection) << error;
        return connection;
    }

    std::unique_ptr<PrivateBus> bus;
};

// What one asynchronous call ended with.
struct Outcome {
    std::promise<std::string> error; // empty for a reply
    static int handle(sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        const sd_bus_error* e = sd_bus_message_get_error(reply);
        static_cast<Outcome*>(userdata)->error.set_value(e != nullptr && e->name != nullptr ? e->name : "");
        return 0;
    }
};

TEST_F(BusConnectionTest, WorkRunsOnTheConnectionsOwnThreadInOrder)
{
    auto connection = connect();
    std::promise<std::thread::id> first;
    std::promise<std::string> second;
    connection->post([&](sd_bus*) { first.set_value(std::this_thread::get_id()); });
    connection->post([&](sd_bus* bus) {
        const char* name = nullptr;
        second.set_value(sd_bus_get_unique_name(bus, &name) >= 0 && name ? name : "");
    });
    auto thread = first.get_future();
    ASSERT_EQ(thread.wait_for(5s), std::future_status::ready);
    EXPECT_NE(thread.get(), std::this_thread::get_id());
    auto name = second.get_future();
    ASSERT_EQ(name.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(name.get().rfind(":", 0), 0u) << "the connection has its unique name on the bus";
}

// An absent name is not started by activation: the call fails at once.
TEST_F(BusConnectionTest, CallsToAbsentOrSilentPeersEndWithoutBlockingTheConnection)
{
    // A peer that owns a name and never answers its one method (handled,
    // reply kept back).
    auto silent = connect();
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Wait", "", "", [](sd_bus_message*, void*, sd_bus_error*) { return 1; }, 0),
        SD_BUS_VTABLE_END,
    };
    std::promise<int> registered;
    sd_bus_slot* object = nullptr;
    silent->post([&](sd_bus* b) {
        int r = sd_bus_add_object_vtable(b, &object, "/silent", "org.example.Silent", vtable, nullptr);
        if (r >= 0) r = sd_bus_request_name(b, "org.example.Silent", 0);
        registered.set_value(r);
    });
    ASSERT_GE(registered.get_future().get(), 0);

    auto caller = connect();
    Outcome absent;
    Outcome waiting;
    sd_bus_slot* slots[2] = {nullptr, nullptr};
    caller->post([&](sd_bus* b) {
        EXPECT_GE(BusConnection::callAsync(b, &slots[0], "org.example.Nobody", "/", "org.example.Nobody", "Hello", 5,
                      Outcome::handle, &absent),
            0);
        EXPECT_GE(BusConnection::callAsync(b, &slots[1], "org.example.Silent", "/silent", "org.example.Silent", "Wait",
                      0.2, Outcome::handle, &waiting),
            0);
    });
    auto absentError = absent.error.get_future();
    ASSERT_EQ(absentError.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(absentError.get(), "org.freedesktop.DBus.Error.NameHasNoOwner");
    auto waitingError = waiting.error.get_future();
    ASSERT_EQ(waitingError.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waitingError.get(), "org.freedesktop.DBus.Error.NoReply");

    caller.reset();
    silent.reset();
    for (auto* slot : slots) sd_bus_slot_unref(slot);
    sd_bus_slot_unref(object);
}

TEST_F(BusConnectionTest, ABusThatGoesAwayIsReportedAndWorkStillRuns)
{
    std::promise<void> closed;
    auto connection = connect([&] { closed.set_value(); });
    bus->stop();
    ASSERT_EQ(closed.get_future().wait_for(5s), std::future_status::ready);
    std::promise<void> ran;
    connection->post([&](sd_bus*) { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// What a reconnecting connection told, in order.
class Told {
public:
    void add(std::string item)
    {
        {
            std::lock_guard guard(mutex_);
            items_.push_back(std::move(item));
        }
        changed_.notify_all();
    }
    // The items once there are `count` of them, or after 5 s.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return items_.size() >= count; });
        return items_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> items_;
};

// Whether the connection's bus answers a call made on its thread.
bool answers(BusConnection& connection)
{
    std::promise<int> answer;
    connection.post([&](sd_bus* b) {
        answer.set_value(sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, ""));
    });
    auto result = answer.get_future();
    return result.wait_for(5s) == std::future_status::ready && result.get() >= 0;
}

TEST_F(BusConnectionTest, WithAConnectedHandlerABusThatRestartsIsConnectedAgainAndToldOnce)
{
    Told told;
    auto connection = connect([&] { told.add("closed"); },
        [&](sd_bus*, bool again) { told.add(again ? "connected again" : "connected"); });
    ASSERT_EQ(told.waitFor(1), std::vector<std::string>{"connected"});
    EXPECT_TRUE(answers(*connection));

    // Away long enough for several attempts to fail, unsaid.
    bus->stop();
    ASSERT_EQ(told.waitFor(2).size(), 2u);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(told.waitFor(2), (std::vector<std::string>{"connected", "closed"}));

    ASSERT_EQ(bus->restart(), "");
    EXPECT_EQ(told.waitFor(3), (std::vector<std::string>{"connected", "closed", "connected again"}));
    EXPECT_TRUE(answers(*connection)) << "work runs on the new connection";
}

TEST(BusConnectionOpen, AnAddressWhereNoBusListensIsRefusedWithAReason)
{
    TempDir folder;
    std::string error;
    EXPECT_EQ(BusConnection::open("unix:path=" + (folder / "none").string(), error), nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
