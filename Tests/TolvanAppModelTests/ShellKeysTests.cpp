#include "FakeShellClient.hpp"

#include "TolvanAppModel/ShellKeys.hpp"

#include "TestSupport/KeyEvents.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace tolvan_test {
namespace {

using namespace platform::events;
using platform::hotkeys::HotKeyCenter;
using platform::keys::Key;
namespace hot = platform::hotkeys;

void runMainLoopTurn() { QCoreApplication::processEvents(); }

TEST(GlobalHotkeys, APressRunsItsActionOnTheNextMainLoopTurn)
{
    HotKeyCenter center;
    tolvan::GlobalHotkeys hotkeys(center);
    int shows = 0, ducks = 0;
    tolvan::ShowHideHotkey::install([&] { ++shows; }, hotkeys);
    hotkeys.registerHotkey(2, Key::d, hot::ctrlModifier | hot::altModifier | hot::superModifier, [&] { ++ducks; });
    ASSERT_EQ(hotkeys.refs().size(), 2u);
    EXPECT_TRUE(hotkeys.handlerInstalled());

    EXPECT_TRUE(center.press(Key::s, hot::ctrlModifier | hot::altModifier));
    EXPECT_EQ(shows, 0) << "never inside the event callback";
    runMainLoopTurn();
    EXPECT_EQ(shows, 1);
    center.press(Key::d, hot::ctrlModifier | hot::altModifier | hot::superModifier);
    runMainLoopTurn();
    EXPECT_EQ(ducks, 1);

    // A press of a hot key registered without an action does nothing.
    center.registerHotKey(Key::q, hot::ctrlModifier, {tolvan::GlobalHotkeys::signature, 9});
    EXPECT_TRUE(center.press(Key::q, hot::ctrlModifier));
    runMainLoopTurn();
    EXPECT_EQ(shows + ducks, 2);
}

// In Tolvan's own windows a hot key's keys are its combination by the one
// modifier table, so they work where the desktop takes no keys for Tolvan.
TEST(GlobalHotkeys, KeysPressedInTolvansWindowsAreTheirCombinations)
{
    HotKeyCenter center;
    tolvan::GlobalHotkeys hotkeys(center);
    int shows = 0;
    tolvan::ShowHideHotkey::install([&] { ++shows; }, hotkeys);
    const auto showHide = tolvan::hotKeyFromQtKey(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, false);
    ASSERT_TRUE(showHide);
    EXPECT_EQ(*showHide, std::make_pair(tolvan::showHideHotKey.key, tolvan::showHideHotKey.modifiers));
    EXPECT_TRUE(center.press(showHide->first, showHide->second));
    runMainLoopTurn();
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(tolvan::hotKeyFromQtKey(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, false),
        std::make_pair(tolvan::manualDuckHotKey.key, tolvan::manualDuckHotKey.modifiers));
    EXPECT_FALSE(tolvan::hotKeyFromQtKey(Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, true)) << "a repeat";
    EXPECT_FALSE(tolvan::hotKeyFromQtKey(Qt::Key_F1, Qt::ControlModifier, false));
    const auto plain = tolvan::hotKeyFromQtKey(Qt::Key_S, Qt::ControlModifier, false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(center.press(plain->first, plain->second)) << "no hot key of those keys";
}

TEST(GlobalHotkeys, AFailedRegistrationIsSilentAndKeepsNoToken)
{
    HotKeyCenter center;
    center.setAvailable(false);
    tolvan::GlobalHotkeys hotkeys(center);
    tolvan::ShowHideHotkey::install([] {}, hotkeys);
    ASSERT_EQ(hotkeys.refs().size(), 1u);
    EXPECT_EQ(hotkeys.refs()[0], 0u);
}

TEST(ManualDuck, FlipsTheShownStateAndDoesNothingWithoutAClient)
{
    tolvan::manualDuckAction();
    runMainLoopTurn();
    FakeShellClient client;
    SharedClient shared(&client);
    client.status = tolvan::TolvanStatus{};
    client.status->manualDuckOn = true;
    tolvan::manualDuckAction();
    runMainLoopTurn();
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0], tolvan::TolvanRequest(tolvan::TolvanRequest::SetManualDuck{false}));
}

TEST(StageModeHotkey, OnlyCtrlShiftEscapeMatches)
{
    struct Case {
        Key code;
        std::uint32_t modifiers;
        bool match;
    };
    constexpr std::uint32_t ctrlShift = ctrlModifier | shiftModifier;
    const Case cases[] = {
        {Key::escape, ctrlShift, true},
        {Key::escape, ctrlShift | capsLockModifier, false},
        {Key::escape, ctrlShift | altModifier, false},
        {Key::escape, ctrlShift | superModifier, false},
        {Key::escape, ctrlShift | keypadModifier, false},
        {Key::escape, ctrlModifier, false},
        {Key::escape, 0, false},
        {Key::s, ctrlShift, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tolvan::StageModeHotkey::matches(keyDown(c.code, c.modifiers)), c.match)
            << static_cast<int>(c.code) << " " << std::hex << c.modifiers;
    EXPECT_FALSE(tolvan::StageModeHotkey::matches(mediaKeyEvent(MediaKey::mute, true))) << "no key down";
}

TEST(StageModeHotkey, TheLocalMonitorTogglesOnceAndSwallowsTheKey)
{
    EventMonitors monitors;
    tolvan::StageModeHotkey hotkey(monitors);
    hotkey.install();
    EXPECT_TRUE(hotkey.monitor);
    EXPECT_TRUE(hotkey.localMonitor);
    FakeShellClient client;
    SharedClient shared(&client);

    EXPECT_FALSE(monitors.deliverLocal(keyDown(Key::escape, ctrlModifier | shiftModifier))) << "goes no further in this application";
    EXPECT_EQ(monitors.deliverLocal(keyDown(Key::escape, 0)), keyDown(Key::escape, 0)) << "Escape alone passes through";
    monitors.deliverGlobal(keyDown(Key::escape, ctrlModifier | shiftModifier));
    runMainLoopTurn();
    EXPECT_EQ(client.bypassToggles, 2);
}

class SuperVolumeKeysTest : public ::testing::Test {
protected:
    SuperVolumeKeysTest() : shared(&client)
    {
        client.status = tolvan::TolvanStatus{};
        client.status->defaultOutputUID = "hdmi";
        tolvan::DeviceLiveStatus hdmi;
        hdmi.id = "hdmi";
        hdmi.hasVolume = false;
        tolvan::DeviceLiveStatus speakers;
        speakers.id = "speakers";
        speakers.hasVolume = true;
        client.status->devices = {hdmi, speakers};
    }
    FakeShellClient client;
    SharedClient shared;
    EventMonitors monitors;
};

TEST_F(SuperVolumeKeysTest, KeysBecomeOutputRequestsWhenTheOutputHasNoHardwareVolume)
{
    using R = tolvan::TolvanRequest;
    struct Case {
        double volume;
        bool muted;
        Event event;
        std::optional<R> request;
    };
    const Case cases[] = {
        {0.97, false, mediaKeyEvent(MediaKey::volumeUp, true), R(R::SetOutputVolume{1.0})},
        {1.0, false, mediaKeyEvent(MediaKey::volumeUp, true), R(R::SetOutputVolume{1.0})},
        {0.5, false, mediaKeyEvent(MediaKey::volumeUp, true), R(R::SetOutputVolume{0.5625})},
        {0.03, false, mediaKeyEvent(MediaKey::volumeDown, true), R(R::SetOutputVolume{0.0})},
        {0.5, true, mediaKeyEvent(MediaKey::volumeUp, true), R(R::SetOutputVolume{0.0625})},
        {0.5, true, mediaKeyEvent(MediaKey::volumeDown, true), R(R::SetOutputVolume{0.0})},
        {0.5, false, mediaKeyEvent(MediaKey::mute, true), R(R::SetOutputMuted{true})},
        {0.5, true, mediaKeyEvent(MediaKey::mute, true), R(R::SetOutputMuted{false})},
        {0.5, false, mediaKeyEvent(MediaKey::volumeUp, true, true), R(R::SetOutputVolume{0.5625})},
        {0.5, false, mediaKeyEvent(MediaKey::volumeUp, false), std::nullopt},
        {0.5, false, keyDown(Key::escape, 0), std::nullopt},
    };
    tolvan::SuperVolumeKeys keys(monitors);
    for (const auto& c : cases) {
        client.sent.clear();
        client.status->outputVolume = c.volume;
        client.status->outputMuted = c.muted;
        keys.handle(c.event);
        if (!c.request) {
            EXPECT_TRUE(client.sent.empty()) << c.volume;
            continue;
        }
        ASSERT_EQ(client.sent.size(), 1u) << c.volume;
        EXPECT_EQ(client.sent[0], *c.request) << c.volume;
    }
}

TEST_F(SuperVolumeKeysTest, AnOutputWithHardwareVolumeIsLeftToTheSystemAndAnUnlistedOneIsNot)
{
    tolvan::SuperVolumeKeys keys(monitors);
    client.status->defaultOutputUID = "speakers";
    EXPECT_FALSE(keys.handle(mediaKeyEvent(MediaKey::volumeUp, true)));
    EXPECT_TRUE(client.sent.empty());
    client.status->defaultOutputUID = "unlisted";
    EXPECT_TRUE(keys.handle(mediaKeyEvent(MediaKey::volumeUp, true)));
}

TEST_F(SuperVolumeKeysTest, WorksWhileTolvanIsFrontmostAndInstallsOnce)
{
    tolvan::SuperVolumeKeys keys(monitors);
    keys.install();
    keys.install();
    EXPECT_EQ(monitors.monitorCount(), 2u) << "one global and one local monitor";
    EXPECT_FALSE(monitors.deliverLocal(mediaKeyEvent(MediaKey::mute, true))) << "used here";
    monitors.deliverGlobal(mediaKeyEvent(MediaKey::volumeDown, true));
    EXPECT_EQ(client.sent.size(), 2u);
    keys.uninstall();
    EXPECT_EQ(monitors.monitorCount(), 0u);
    EXPECT_FALSE(keys.installed());
}

TEST_F(SuperVolumeKeysTest, WithoutGlobalMonitoringInstallIsRetriedLater)
{
    tolvan::SuperVolumeKeys keys(monitors);
    monitors.setGlobalMonitoringAvailable(false);
    keys.install();
    EXPECT_FALSE(keys.installed());
    monitors.setGlobalMonitoringAvailable(true);
    keys.install();
    EXPECT_TRUE(keys.installed());
}

} // namespace
} // namespace tolvan_test

namespace tolvan_test {
namespace {

using namespace platform::events;

TEST(LocalKeys, QtKeysBecomeTheEventsTheMonitorsSee)
{
    using platform::events::Event;
    const auto escape = tolvan::eventFromQtKey(Qt::Key_Escape, Qt::ControlModifier | Qt::ShiftModifier, false);
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->key, platform::keys::Key::escape);
    EXPECT_TRUE(tolvan::StageModeHotkey::matches(*escape));
    EXPECT_FALSE(tolvan::StageModeHotkey::matches(
        *tolvan::eventFromQtKey(Qt::Key_Escape, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, false)));
    EXPECT_FALSE(tolvan::StageModeHotkey::matches(
        *tolvan::eventFromQtKey(Qt::Key_Escape, Qt::MetaModifier | Qt::ShiftModifier, false)));
    EXPECT_EQ(tolvan::eventFromQtKey(Qt::Key_VolumeUp, {}, false), mediaKeyEvent(MediaKey::volumeUp, true));
    EXPECT_EQ(tolvan::eventFromQtKey(Qt::Key_VolumeDown, {}, true), mediaKeyEvent(MediaKey::volumeDown, true, true));
    EXPECT_EQ(tolvan::eventFromQtKey(Qt::Key_VolumeMute, {}, false), mediaKeyEvent(MediaKey::mute, true));
    EXPECT_FALSE(tolvan::eventFromQtKey(Qt::Key_A, Qt::ControlModifier, false));
}

} // namespace
} // namespace tolvan_test
