#include "ClientFixture.hpp"

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::client_test;

namespace {

// ---- Pending overlays

TEST_F(ClientTest, PendingValuesCoverTheStatusUntilTheyExpire)
{
    auto client = makeClient();
    service.hold();
    service.setScript([&](const TolvanRequest& r) -> std::optional<TolvanReply> {
        if (!r.is<R::Status>()) service.waitForRelease();
        return okReply(serviceStatus());
    });
    client->toggleMute("com.b", true);
    client->liveVolume("app:com.gone", 0.3, true, [](double v) { return R::SetAppVolume{"com.gone", v}; });
    client->liveVolume("output", 0.8, false, [](double v) { return R::SetOutputVolume{v}; });
    EXPECT_TRUE(client->status().apps[1].muted) << "written into the shown status at once";
    EXPECT_EQ(client->status().outputVolume, 0.8);

    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_TRUE(client->status().apps[1].muted) << "a poll lagging behind does not undo the pending mute";
    EXPECT_EQ(client->status().outputVolume, 0.8);
    EXPECT_EQ(client->pendingVolumes().count("app:com.gone"), 1u) << "kept while unexpired, though unmatched";

    clock = clock + 1.2; // the mute's and the final value's `until`: expired at equality
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_FALSE(client->status().apps[1].muted);
    EXPECT_EQ(client->pendingVolumes().count("app:com.gone"), 0u);
    EXPECT_EQ(client->status().outputVolume, 0.8) << "a drag value holds for 3 s";
    clock = clock + 1.8;
    client->refresh();
    ASSERT_TRUE(spinUntil([&] { return !client->refreshInFlight(); }));
    EXPECT_EQ(client->status().outputVolume, 0.4);
    service.release();
}

TEST_F(ClientTest, AnApplicationFaderDragIsNotWrittenIntoTheStatusButItsFinalValueIs)
{
    auto client = makeClient();
    const auto make = [](double v) { return R::SetAppVolume{"com.a", v}; };
    client->liveVolume("app:com.a", 0.9, false, make);
    EXPECT_EQ(client->status().apps[0].volume, 0.5);
    client->liveVolume("app:com.a", 1.3, true, make);
    EXPECT_EQ(client->status().apps[0].volume, 1.0) << "clamped to 1";
    client->liveVolume("device:dev", -0.2, true, [](double v) { return R::SetDeviceVolume{"dev", v}; });
    EXPECT_EQ(client->pendingVolumes().at("device:dev").value, 0.0);
}

TEST_F(ClientTest, HiddenApplicationsAndTheirOnsetsLeaveTheShownStatus)
{
    auto s = sampleStatus();
    AudioOnset onset;
    onset.id = "com.b";
    s.recentOnsets = std::vector<AudioOnset>{onset};
    setServiceStatus(s);
    auto client = makeClient();
    client->setAppVisible("com.b", "B", false);
    ASSERT_EQ(client->status().apps.size(), 2u);
    EXPECT_EQ(client->status().apps[1].id, "com.c");
    ASSERT_TRUE(client->status().recentOnsets.has_value());
    EXPECT_TRUE(client->status().recentOnsets->empty());
    ASSERT_TRUE(spinUntil([&] { return client->removedApp().has_value(); }));
    EXPECT_EQ(client->removedApp()->name, "B");
}

} // namespace
