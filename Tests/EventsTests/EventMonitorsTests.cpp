#include "Platform/Events/EventMonitors.hpp"

#include "TestSupport/KeyEvents.hpp"

#include <gtest/gtest.h>

namespace platform::events {
namespace {

TEST(EventMonitors, MonitorsSeeOnlyTheirMaskAndLocalOnesMaySwallow)
{
    EventMonitors monitors;
    int globalKeys = 0, globalSystem = 0;
    ASSERT_TRUE(monitors.addGlobalMonitor(NSEventMaskKeyDown, [&](const Event&) { ++globalKeys; }));
    ASSERT_TRUE(monitors.addGlobalMonitor(NSEventMaskSystemDefined, [&](const Event&) { ++globalSystem; }));
    const auto local = monitors.addLocalMonitor(NSEventMaskKeyDown, [](const Event& e) -> std::optional<Event> {
        if (e.keyCode == 53) return std::nullopt;
        return e;
    });
    monitors.deliverGlobal(keyDown(53, 0));
    monitors.deliverGlobal(mediaKeyEvent(NX_KEYTYPE_SOUND_UP, true));
    EXPECT_EQ(globalKeys, 1);
    EXPECT_EQ(globalSystem, 1);

    EXPECT_FALSE(monitors.deliverLocal(keyDown(53, NSEventModifierFlagCommand)));
    EXPECT_EQ(monitors.deliverLocal(keyDown(1, 0)), keyDown(1, 0));
    EXPECT_EQ(monitors.deliverLocal(mediaKeyEvent(NX_KEYTYPE_MUTE, true)), mediaKeyEvent(NX_KEYTYPE_MUTE, true));
    monitors.removeMonitor(*local);
    EXPECT_TRUE(monitors.deliverLocal(keyDown(53, 0)));
    EXPECT_EQ(monitors.monitorCount(), 2u);
}

TEST(EventMonitors, WithoutGlobalMonitoringNoTokenIsGiven)
{
    EventMonitors monitors;
    monitors.setGlobalMonitoringAvailable(false);
    EXPECT_FALSE(monitors.addGlobalMonitor(NSEventMaskKeyDown, [](const Event&) {}));
    EXPECT_TRUE(monitors.addLocalMonitor(NSEventMaskKeyDown, [](const Event& e) { return std::optional<Event>(e); }));
}

TEST(EventMonitors, MediaKeyEventsCarryThePlatformsData)
{
    struct Case {
        Event event;
        std::int64_t data1;
    };
    const Case cases[] = {
        {mediaKeyEvent(NX_KEYTYPE_SOUND_UP, true), 0x000A00},
        {mediaKeyEvent(NX_KEYTYPE_SOUND_DOWN, true), 0x010A00},
        {mediaKeyEvent(NX_KEYTYPE_MUTE, true), 0x070A00},
        {mediaKeyEvent(NX_KEYTYPE_SOUND_UP, false), 0x000B00},
        {mediaKeyEvent(NX_KEYTYPE_SOUND_UP, true, true), 0x000A01},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.event.data1, c.data1);
        EXPECT_EQ(c.event.type, 14u);
        EXPECT_EQ(c.event.subtype, 8);
    }
}

} // namespace
} // namespace platform::events
