// Hot keys through the desktop portal's global shortcuts, against a stand-in
// portal on a private session bus.

#include "Platform/HotKeys/PortalHotKeys.hpp"

#include "TestSupport/FakeShortcutsPortal.hpp"
#include "TestSupport/PrivateBus.hpp"
#include "KeyCodes.hpp"
#include "TestSupport/Eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::hotkeys {
namespace {

// Option-Command-S and Control-Option-Command-D, the shell's two hot keys.
constexpr std::uint32_t showHide = altModifier | ctrlModifier;
constexpr std::uint32_t duck = superModifier | altModifier | ctrlModifier;

class PortalHotKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        bus = PrivateBus::start(whyNot);
        if (!bus) GTEST_SKIP() << whyNot;
        center.addHandler([this](const HotKeyID& id) {
            {
                const std::lock_guard guard(mutex);
                pressed.push_back(id.id);
            }
            changed.notify_all();
        });
    }

    void TearDown() override { center.setBackend(nullptr); }

    // The backend on the private bus, installed on the center.
    std::shared_ptr<PortalHotKeys> connect()
    {
        PortalHotKeys::Options options;
        options.address = bus->address();
        options.describe = [](keys::Key key, std::uint32_t) {
            return key == keyS ? std::string("Show or hide the panel") : std::string("Duck other applications");
        };
        options.log = [this](const std::string& line) {
            const std::lock_guard guard(mutex);
            logs.push_back(line);
        };
        auto backend = PortalHotKeys::connect(center, options);
        center.setBackend(backend);
        return backend;
    }

    void registerBoth()
    {
        HotKeyToken ref = 0;
        ASSERT_EQ(center.registerHotKey(keyS, showHide, HotKeyID{fourCharCode("TLVN"), 1}, &ref), Registration::made);
        ASSERT_EQ(center.registerHotKey(keyD, duck, HotKeyID{fourCharCode("TLVN"), 2}, &ref), Registration::made);
    }

    static bool reaches(const PortalHotKeys& backend, PortalHotKeys::State state)
    {
        return eventually([&] { return backend.state() == state; }, 20.0);
    }

    // The ids pressed up to and including `last`.
    std::vector<std::uint32_t> pressesThrough(std::uint32_t last)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20),
            [&] { return std::find(pressed.begin(), pressed.end(), last) != pressed.end(); });
        return std::exchange(pressed, {});
    }

    std::unique_ptr<PrivateBus> bus;
    HotKeyCenter center;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> pressed;
    std::vector<std::string> logs;
};

// The first registrations open a session and bind both shortcuts at once,
// which the portal asks the user to confirm; a press of either then comes
// back as its hot key. A press of another session's or an unknown shortcut
// is not one.
TEST_F(PortalHotKeysTest, BindsOnFirstUseOnceTheUserConfirmsAndHandsOnThePresses)
{
    FakeShortcutsPortal portal(bus->address());
    auto backend = connect();
    ASSERT_TRUE(backend);
    registerBoth();

    ASSERT_TRUE(portal.waitForBinds(1));
    EXPECT_EQ(portal.bindRequests().front(),
        (FakeShortcutsPortal::Shortcuts{
            {"hotkey-ctrl-alt-s", {"Show or hide the panel", "CTRL+ALT+s"}},
            {"hotkey-ctrl-alt-logo-d", {"Duck other applications", "CTRL+ALT+LOGO+d"}}}));
    EXPECT_EQ(backend->state(), PortalHotKeys::State::asking) << "until the user answers";

    portal.answerBind(0);
    ASSERT_TRUE(reaches(*backend, PortalHotKeys::State::bound));
    EXPECT_EQ(backend->triggers().at("hotkey-ctrl-alt-s"), "Press CTRL+ALT+s");

    portal.activate("hotkey-unknown");
    portal.activate("hotkey-ctrl-alt-logo-d");
    portal.activate("hotkey-ctrl-alt-s");
    EXPECT_EQ(pressesThrough(1), (std::vector<std::uint32_t>{2, 1}));

    // A combination registered later is bound too (with the others).
    HotKeyToken ref = 0;
    ASSERT_EQ(center.registerHotKey(keyQ, ctrlModifier, HotKeyID{fourCharCode("TLVN"), 3}, &ref), Registration::made);
    ASSERT_TRUE(portal.waitForBinds(2));
    EXPECT_EQ(portal.bindRequests().back().size(), 3u);
}

// What an earlier run bound is the portal's still: nothing is asked again.
TEST_F(PortalHotKeysTest, ShortcutsBoundOnAnEarlierRunAreNotAskedForAgain)
{
    FakeShortcutsPortal portal(bus->address(), true,
        {{"hotkey-ctrl-alt-s", {"Show or hide the panel", "CTRL+ALT+s"}},
            {"hotkey-ctrl-alt-logo-d", {"Duck other applications", "CTRL+ALT+LOGO+d"}}});
    auto backend = connect();
    registerBoth();
    ASSERT_TRUE(reaches(*backend, PortalHotKeys::State::bound));
    EXPECT_TRUE(portal.bindRequests().empty());
    portal.activate("hotkey-ctrl-alt-s");
    EXPECT_EQ(pressesThrough(1), (std::vector<std::uint32_t>{1}));
}

// A user who declines leaves the keys to the application's windows, and the
// log says so.
TEST_F(PortalHotKeysTest, ADeclinedBindingLeavesTheKeysToTheWindows)
{
    FakeShortcutsPortal portal(bus->address());
    auto backend = connect();
    registerBoth();
    ASSERT_TRUE(portal.waitForBinds(1));
    portal.answerBind(1);
    ASSERT_TRUE(reaches(*backend, PortalHotKeys::State::declined));
    EXPECT_EQ(portal.bindRequests().size(), 1u);
    const std::lock_guard guard(mutex);
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("not confirmed"), std::string::npos) << logs.back();
}

// A desktop whose portal has no global shortcuts, or that runs no portal at
// all: the keys are left to the application's windows, and the log says so.
TEST_F(PortalHotKeysTest, WithoutTheirPortalTheShortcutsAreUnavailable)
{
    for (const bool portalRuns : {true, false}) {
        SCOPED_TRACE(portalRuns ? "a portal without global shortcuts" : "no portal");
        std::unique_ptr<FakeShortcutsPortal> portal;
        if (portalRuns) portal = std::make_unique<FakeShortcutsPortal>(bus->address(), false);
        HotKeyCenter fresh;
        PortalHotKeys::Options options;
        options.address = bus->address();
        std::vector<std::string> said;
        std::mutex saidMutex;
        options.log = [&](const std::string& line) {
            const std::lock_guard guard(saidMutex);
            said.push_back(line);
        };
        auto backend = PortalHotKeys::connect(fresh, options);
        ASSERT_TRUE(backend);
        fresh.setBackend(backend);
        HotKeyToken ref = 0;
        EXPECT_EQ(fresh.registerHotKey(keyS, showHide, HotKeyID{fourCharCode("TLVN"), 1}, &ref), Registration::made);
        EXPECT_TRUE(reaches(*backend, PortalHotKeys::State::unavailable));
        fresh.setBackend(nullptr);
        fresh.unregisterHotKey(ref);
        backend.reset();
        const std::lock_guard guard(saidMutex);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("while a Tolvan window has the focus"), std::string::npos) << said[0];
    }
}

TEST(PortalHotKeys, NamesCombinationsInThePortalsTriggerFormat)
{
    EXPECT_EQ(PortalHotKeys::preferredTrigger(keyS, showHide), "CTRL+ALT+s");
    EXPECT_EQ(PortalHotKeys::preferredTrigger(keyD, duck), "CTRL+ALT+LOGO+d");
    EXPECT_EQ(PortalHotKeys::preferredTrigger(keys::Key::escape, ctrlModifier | shiftModifier), "CTRL+SHIFT+Escape");
    EXPECT_EQ(PortalHotKeys::shortcutID(keyD, duck), "hotkey-ctrl-alt-logo-d");
}

} // namespace
} // namespace platform::hotkeys
