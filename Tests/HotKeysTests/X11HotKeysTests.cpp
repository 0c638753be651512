// Hot keys grabbed on an X11 display: a virtual display of the test's own,
// keys typed through XTest.

// GoogleTest before the X headers, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "Platform/HotKeys/X11HotKeys.hpp"

#include "TestSupport/VirtualDisplay.hpp"
#include "KeyCodes.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::hotkeys {
namespace {

constexpr std::uint32_t sentinelID = 99;

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = VirtualDisplay::start();
        if (!screen) GTEST_SKIP() << "Xvfb is not available";
        center.addHandler([this](const HotKeyID& id) {
            {
                const std::lock_guard guard(mutex);
                pressed.push_back(id.id);
            }
            changed.notify_all();
        });
        backend = X11HotKeys::connect(center, {}, screen->name());
        ASSERT_TRUE(backend);
        center.setBackend(backend);
        // Control-Q: pressed after a key that must not arrive; once it is in,
        // anything typed before it would have been too.
        ASSERT_EQ(center.registerHotKey(keyQ, ctrlModifier, HotKeyID{fourCharCode("TLVN"), sentinelID}, &sentinel), Registration::made);
    }

    void TearDown() override
    {
        center.setBackend(nullptr);
        backend.reset();
    }

    // The ids that arrived up to and including the sentinel's press.
    std::vector<std::uint32_t> pressesThrough()
    {
        screen->chord({XK_Control_L, XK_q});
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(pressed.begin(), pressed.end(), sentinelID) != pressed.end();
        });
        std::vector<std::uint32_t> out;
        out.swap(pressed);
        return out;
    }

    // In this order so that the connection's thread, which the center's
    // registrations keep, ends before what its presses touch goes away.
    std::unique_ptr<VirtualDisplay> screen;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> pressed;
    HotKeyCenter center;
    std::shared_ptr<X11HotKeys> backend;
    HotKeyToken sentinel = 0;
};

TEST_F(X11HotKeysTest, AGrabbedCombinationReachesTheHandlerAndNothingElseDoes)
{
    HotKeyToken showHide = 0;
    ASSERT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, HotKeyID{fourCharCode("TLVN"), 1}, &showHide), Registration::made);
    ASSERT_NE(showHide, 0u);

    struct Case {
        const char* name;
        std::vector<KeySym> locks; // toggled on before, off after
        std::vector<KeySym> keys;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases{
        {"the combination (Control and Alt)", {}, {XK_Control_L, XK_Alt_L, XK_s}, {1, sentinelID}},
        {"with Caps Lock on", {XK_Caps_Lock}, {XK_Control_L, XK_Alt_L, XK_s}, {1, sentinelID}},
        {"with Num Lock on", {XK_Num_Lock}, {XK_Control_L, XK_Alt_L, XK_s}, {1, sentinelID}},
        {"another key with the same modifiers", {}, {XK_Control_L, XK_Alt_L, XK_d}, {sentinelID}},
        {"the key alone", {}, {XK_s}, {sentinelID}},
        {"one modifier more", {}, {XK_Control_L, XK_Alt_L, XK_Shift_L, XK_s}, {sentinelID}},
        {"one modifier fewer", {}, {XK_Alt_L, XK_s}, {sentinelID}},
    };
    for (const auto& c : cases) {
        screen->chordWithLocks(c.locks, c.keys);
        EXPECT_EQ(pressesThrough(), c.expected) << c.name;
    }
}

TEST_F(X11HotKeysTest, AKeyHeldDownPressesOnceAndAgainAfterItIsLetGo)
{
    HotKeyToken showHide = 0;
    ASSERT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, HotKeyID{fourCharCode("TLVN"), 1}, &showHide), Registration::made);
    Display* display = screen->display();
    const KeyCode control = screen->keycode(XK_Control_L);
    const KeyCode alt = screen->keycode(XK_Alt_L);
    const KeyCode s = screen->keycode(XK_s);
    // The server repeats a held key quickly here: 20 ms before the first
    // repeat, then every 10 ms.
    XAutoRepeatOn(display);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 20, 10);
    XSync(display, False);
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, s, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // held
    XTestFakeKeyEvent(display, s, False, CurrentTime);
    XTestFakeKeyEvent(display, s, True, CurrentTime);
    XTestFakeKeyEvent(display, s, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(pressesThrough(), (std::vector<std::uint32_t>{1, 1, sentinelID}));
}

TEST_F(X11HotKeysTest, UnregisteringGivesTheCombinationBack)
{
    HotKeyToken duck = 0;
    ASSERT_EQ(center.registerHotKey(keyD, ctrlModifier | altModifier | superModifier, HotKeyID{fourCharCode("TLVN"), 2}, &duck), Registration::made);
    screen->chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_d});
    EXPECT_EQ(pressesThrough(), (std::vector<std::uint32_t>{2, sentinelID}));

    ASSERT_TRUE(center.unregisterHotKey(duck));
    screen->chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_d});
    EXPECT_EQ(pressesThrough(), (std::vector<std::uint32_t>{sentinelID}));

    // Another client can take it now.
    static int grabError = 0;
    Display* other = screen->display();
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        grabError = error->error_code;
        return 0;
    });
    XGrabKey(other, screen->keycode(XK_d), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(previous);
    EXPECT_EQ(grabError, 0) << "the combination was not given back";
    HotKeyToken again = 0;
    EXPECT_EQ(center.registerHotKey(keyD, ctrlModifier | altModifier | superModifier, HotKeyID{fourCharCode("TLVN"), 2}, &again),
              Registration::taken)
        << "the other client's grab holds";
}

TEST_F(X11HotKeysTest, ACombinationAnotherClientHoldsFailsCleanlyAndTheOthersStillWork)
{
    Display* other = screen->display();
    XGrabKey(other, screen->keycode(XK_d), ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    const std::size_t before = center.registrationCount();
    HotKeyToken duck = 1;
    EXPECT_EQ(center.registerHotKey(keyD, ctrlModifier | altModifier | superModifier, HotKeyID{fourCharCode("TLVN"), 2}, &duck),
              Registration::taken);
    EXPECT_EQ(duck, 0u);
    EXPECT_EQ(center.registrationCount(), before);

    HotKeyToken showHide = 0;
    ASSERT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, HotKeyID{fourCharCode("TLVN"), 1}, &showHide), Registration::made);
    screen->chord({XK_Control_L, XK_Alt_L, XK_s});
    EXPECT_EQ(pressesThrough(), (std::vector<std::uint32_t>{1, sentinelID}));
}

TEST(SystemHotKeys, X11OnlyWhereADisplayAnswers)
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
        {"an empty DISPLAY", "", false},
        {"a display nobody serves", ":4095", false},
        {"the virtual display", screen->name(), true},
    };
    for (const auto& c : cases) {
        display.set(c.display);
        HotKeyCenter center;
        EXPECT_EQ(useSystemHotKeys(center, {}), c.x11) << c.name;
        // Scripted presses work either way.
        HotKeyToken ref = 0;
        EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, HotKeyID{fourCharCode("TLVN"), 1}, &ref), Registration::made) << c.name;
        EXPECT_TRUE(center.press(keyS, ctrlModifier | altModifier)) << c.name;
        center.setBackend(nullptr);
    }
}

} // namespace
} // namespace platform::hotkeys
