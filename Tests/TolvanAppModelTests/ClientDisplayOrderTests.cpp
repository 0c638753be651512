#include "ClientFixture.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

TEST_F(ClientTest, SyncKeepsUnconfirmedEditsAndAFailedOrderKeepsThemToo)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetSmartSettings>()) service.waitForRelease();
        if (r.is<R::SetAppDisplayOrder>()) return refusal("order refused", serviceStatus());
        return okReply(serviceStatus());
    });
    SmartSettings edited = client->smart();
    edited.autoDuck = !edited.autoDuck;
    client->setSmart(edited);
    client->syncLocalConfig();
    EXPECT_EQ(client->smart(), edited) << "a pending Smart edit survives a re-read of the file";

    client->setAppDisplayOrder({"com.b", "com.a"});
    EXPECT_EQ(client->status().apps[0].id, "com.b");
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: order refused." + restored);
    EXPECT_FALSE(client->pendingDisplayOrder().has_value());
    EXPECT_EQ(client->smart(), edited) << "the failed order's reload keeps the other unconfirmed edits";
    EXPECT_FALSE(client->localConfig().app("com.b").has_value());
    EXPECT_EQ(client->status().apps[0].id, "com.a");
    service.release();
}

TEST_F(ClientTest, DisplayOrdersMergeIntoTheStoredOrderAndOnlyTheNewestConfirms)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppDisplayOrder>()) service.waitForRelease();
        return okReply(serviceStatus());
    });
    client->moveAppToTop("com.c", {"com.a", "com.b", "com.c"});
    const auto firstGeneration = client->pendingDisplayOrder()->generation;
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, 1);
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, 5); // outside the list: nothing
    client->moveApp("com.a", {"com.c", "com.a", "com.b"}, std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(client->pendingDisplayOrder().has_value());
    EXPECT_NE(client->pendingDisplayOrder()->generation, firstGeneration);
    const std::vector<std::string> expected{"com.c", "com.b", "com.a"};
    EXPECT_EQ(client->pendingDisplayOrder()->ids, expected);
    EXPECT_EQ(client->localConfig().app("com.a")->displayRank, 2);
    EXPECT_EQ(client->localConfig().app("com.a")->displayName, "com.a name") << "named after the live row";
    EXPECT_TRUE(client->localConfig().app("com.a")->metersEnabled);
    service.release();
    ASSERT_TRUE(spinUntil([&] { return !client->pendingDisplayOrder().has_value(); }));
    EXPECT_EQ(service.requests("setAppDisplayOrder").size(), 2u);
    EXPECT_TRUE(client->lastError().empty());
}

TEST_F(ClientTest, AnUnansweredOrderReloadsReportsAndRefreshes)
{
    auto client = makeClient();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (r.is<R::SetAppDisplayOrder>()) return std::nullopt;
        return okReply(serviceStatus());
    });
    const auto polls = service.requests("status").size();
    client->setAppDisplayOrder({"com.b"});
    ASSERT_TRUE(spinUntil([&] { return !client->lastError().empty(); }));
    EXPECT_EQ(client->lastError(), "Couldn't apply that change: the saved order could not be confirmed." + restored);
    ASSERT_TRUE(spinUntil([&] { return service.requests("status").size() == polls + 1; }));
    EXPECT_TRUE(client->connected()) << "the order's own failure leaves the connection flag alone";
}

} // namespace
