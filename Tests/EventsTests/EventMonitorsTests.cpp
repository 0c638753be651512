#include "Platform/Events/EventMonitors.hpp"

#include "TestSupport/KeyEvents.hpp"

#include <gtest/gtest.h>

namespace platform::events {
namespace {

TEST(EventMonitors, MonitorsSeeOnlyTheirMaskAndLocalOnesMaySwallow)
{
    EventMonitors monitors;
    int globalKeys = 0, globalMedia = 0;
    ASSERT_TRUE(monitors.addGlobalMonitor(keyDownEvents, [&](const Event&) { ++globalKeys; }));
    ASSERT_TRUE(monitors.addGlobalMonitor(mediaKeyEvents, [&](const Event&) { ++globalMedia; }));
    const auto local = monitors.addLocalMonitor(keyDownEvents, [](const Event& e) -> std::optional<Event> {
        if (e.key == keys::Key::escape) return std::nullopt;
        return e;
    });
    monitors.deliverGlobal(keyDown(keys::Key::escape, 0));
    monitors.deliverGlobal(mediaKeyEvent(MediaKey::volumeUp, true));
    EXPECT_EQ(globalKeys, 1);
    EXPECT_EQ(globalMedia, 1);

    EXPECT_FALSE(monitors.deliverLocal(keyDown(keys::Key::escape, ctrlModifier)));
    EXPECT_EQ(monitors.deliverLocal(keyDown(keys::Key::s, 0)), keyDown(keys::Key::s, 0));
    EXPECT_EQ(monitors.deliverLocal(mediaKeyEvent(MediaKey::mute, true)), mediaKeyEvent(MediaKey::mute, true));
    monitors.removeMonitor(*local);
    EXPECT_TRUE(monitors.deliverLocal(keyDown(keys::Key::escape, 0)));
    EXPECT_EQ(monitors.monitorCount(), 2u);
}

TEST(EventMonitors, WithoutGlobalMonitoringNoTokenIsGiven)
{
    EventMonitors monitors;
    monitors.setGlobalMonitoringAvailable(false);
    EXPECT_FALSE(monitors.addGlobalMonitor(keyDownEvents, [](const Event&) {}));
    EXPECT_TRUE(monitors.addLocalMonitor(keyDownEvents, [](const Event& e) { return std::optional<Event>(e); }));
}

} // namespace
} // namespace platform::events
