// Global key monitoring on an X11 display: a virtual display of the test's
// own, keys typed through XTest.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/Events/X11KeyObserver.hpp"

#include "TestSupport/KeyEvents.hpp"
#include "TestSupport/VirtualDisplay.hpp"

#include <X11/XF86keysym.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::events {
namespace {

constexpr keys::Key keyQ = keys::Key::q;

class X11KeyObserverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = VirtualDisplay::start();
        if (!screen) GTEST_SKIP() << "Xvfb is not available";
        monitors.addGlobalMonitor(keyDownEvents | mediaKeyEvents, [this](const Event& event) {
            {
                const std::lock_guard guard(mutex);
                seen.push_back(event);
            }
            changed.notify_all();
        });
        observer = X11KeyObserver::connect(monitors, {}, screen->name());
        ASSERT_TRUE(observer);
    }

    // The events observed up to and including a press of Q, typed last: once
    // it is in, anything typed before it would have been too.
    std::vector<Event> eventsThrough()
    {
        screen->chord({XK_q});
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(seen.begin(), seen.end(), keyDown(keyQ, 0)) != seen.end();
        });
        std::vector<Event> out;
        out.swap(seen);
        return out;
    }

    // In this order so that the observer's thread ends before what its
    // events touch goes away.
    std::unique_ptr<VirtualDisplay> screen;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> seen;
    EventMonitors monitors;
    std::unique_ptr<X11KeyObserver> observer;
};

TEST_F(X11KeyObserverTest, KeyPressesAnywhereReachTheGlobalMonitorsWithTheirModifiers)
{
    struct Case {
        const char* name;
        std::vector<KeySym> locks; // toggled on before, off after
        std::vector<KeySym> keys;
        std::vector<Event> expected; // before Q's own press
    };
    const std::vector<Case> cases{
        {"Escape alone", {}, {XK_Escape}, {keyDown(keys::Key::escape, 0)}},
        {"Control-Shift-Escape", {}, {XK_Control_L, XK_Shift_L, XK_Escape},
         {keyDown(keys::Key::escape, ctrlModifier | shiftModifier)}},
        {"and Alt", {}, {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_Escape},
         {keyDown(keys::Key::escape, ctrlModifier | shiftModifier | altModifier)}},
        {"Super", {}, {XK_Super_L, XK_s}, {keyDown(keys::Key::s, superModifier)}},
        {"Caps Lock on", {XK_Caps_Lock}, {XK_Control_L, XK_Shift_L, XK_Escape},
         {keyDown(keys::Key::escape, ctrlModifier | shiftModifier | capsLockModifier)}},
        {"a key without a virtual key code", {}, {XK_F5}, {}},
        {"volume up, down and up", {}, {XF86XK_AudioRaiseVolume},
         {mediaKeyEvent(MediaKey::volumeUp, true), mediaKeyEvent(MediaKey::volumeUp, false)}},
        {"volume down", {}, {XF86XK_AudioLowerVolume},
         {mediaKeyEvent(MediaKey::volumeDown, true), mediaKeyEvent(MediaKey::volumeDown, false)}},
        {"mute", {}, {XF86XK_AudioMute}, {mediaKeyEvent(MediaKey::mute, true), mediaKeyEvent(MediaKey::mute, false)}},
    };
    for (const auto& c : cases) {
        screen->chordWithLocks(c.locks, c.keys);
        std::vector<Event> expected = c.expected;
        expected.push_back(keyDown(keyQ, 0));
        EXPECT_EQ(eventsThrough(), expected) << c.name;
    }
}

TEST_F(X11KeyObserverTest, KeysTypedIntoThisProcessesOwnWindowAreLeftToTheLocalMonitors)
{
    Display* display = screen->display();
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window, pidAtom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window);
    XSync(display, False);
    // The focus on a child window of ours counts too.
    const Window child = XCreateSimpleWindow(display, window, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, child);
    XSync(display, False);

    for (const Window focus : {window, child}) {
        XSetInputFocus(display, focus, RevertToParent, CurrentTime);
        XSync(display, False);
        screen->chord({XK_Control_L, XK_Shift_L, XK_Escape});
        screen->chord({XF86XK_AudioMute});
        observer->settle(); // handled while the focus is still ours
        XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        EXPECT_EQ(eventsThrough(), (std::vector<Event>{keyDown(keyQ, 0)})) << "focus " << focus;
    }
}

TEST(SystemKeyObservation, X11OnlyWhereADisplayAnswers)
{
    auto screen = VirtualDisplay::start();
    if (!screen) GTEST_SKIP() << "Xvfb is not available";
    DisplayVariable display;
    struct Case {
        const char* name;
        std::optional<std::string> display;
        bool x11;
    };
    const std::vector<Case> cases{
        {"no DISPLAY", std::nullopt, false},
        {"a display nobody serves", ":4095", false},
        {"the virtual display", screen->name(), true},
    };
    for (const auto& c : cases) {
        display.set(c.display);
        EventMonitors monitors;
        EXPECT_EQ(observeSystemKeys(monitors, {}) != nullptr, c.x11) << c.name;
    }
}

} // namespace
} // namespace platform::events
