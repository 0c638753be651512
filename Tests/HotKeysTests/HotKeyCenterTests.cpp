#include "Platform/HotKeys/HotKeyCenter.hpp"

#include "KeyCodes.hpp"

#include <gtest/gtest.h>

namespace platform::hotkeys {
namespace {

TEST(HotKeyCenter, APressReachesEveryHandlerWithTheRegisteredID)
{
    HotKeyCenter center;
    std::vector<HotKeyID> seen, alsoSeen;
    center.addHandler([&](const HotKeyID& id) { seen.push_back(id); });
    center.addHandler([&](const HotKeyID& id) { alsoSeen.push_back(id); });
    HotKeyToken first = 0, second = 0, taken = 7;
    EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, {fourCharCode("TLVN"), 1}, &first),
        Registration::made);
    EXPECT_EQ(center.registerHotKey(keyD, ctrlModifier | altModifier | superModifier, {fourCharCode("TLVN"), 2}, &second),
        Registration::made);
    EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, {fourCharCode("OTHR"), 9}, &taken), Registration::taken);
    EXPECT_EQ(taken, 0u);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    EXPECT_TRUE(center.press(keyD, ctrlModifier | altModifier | superModifier));
    EXPECT_TRUE(center.press(keyS, ctrlModifier | altModifier));
    EXPECT_FALSE(center.press(keyS, ctrlModifier)) << "another modifier set is another combination";
    const std::vector<HotKeyID> pressed{{fourCharCode("TLVN"), 2}, {fourCharCode("TLVN"), 1}};
    EXPECT_EQ(seen, pressed);
    EXPECT_EQ(alsoSeen, pressed);

    EXPECT_TRUE(center.unregisterHotKey(first));
    EXPECT_FALSE(center.unregisterHotKey(first)) << "gone already";
    EXPECT_FALSE(center.press(keyS, ctrlModifier | altModifier));
}

TEST(HotKeyCenter, WithoutABackendRegistrationIsRefusedAndGivesNoToken)
{
    HotKeyCenter center;
    center.setAvailable(false);
    HotKeyToken token = 5;
    EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier | altModifier, {fourCharCode("TLVN"), 1}, &token), Registration::refused);
    EXPECT_EQ(token, 0u);
    EXPECT_EQ(center.registrationCount(), 0u);
}

// A backend's answer is the registration's: a combination the display
// server gives to another client is not registered here.
TEST(HotKeyCenter, ABackendThatRefusesTheGrabLeavesNothingRegistered)
{
    struct Refusing : HotKeyBackend {
        Registration answer = Registration::taken;
        int grabs = 0, releases = 0;
        Registration grab(keys::Key, std::uint32_t) override { return ++grabs, answer; }
        void release(keys::Key, std::uint32_t) override { ++releases; }
    };
    HotKeyCenter center;
    const auto backend = std::make_shared<Refusing>();
    center.setBackend(backend);
    for (const Registration answer : {Registration::taken, Registration::refused}) {
        backend->answer = answer;
        EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier, {fourCharCode("TLVN"), 1}), answer);
        EXPECT_EQ(center.registrationCount(), 0u);
    }
    backend->answer = Registration::made;
    HotKeyToken token = 0;
    EXPECT_EQ(center.registerHotKey(keyS, ctrlModifier, {fourCharCode("TLVN"), 1}, &token), Registration::made);
    EXPECT_TRUE(center.unregisterHotKey(token));
    EXPECT_EQ(backend->grabs, 3);
    EXPECT_EQ(backend->releases, 1) << "the grab is given back as the hot key goes";
}

} // namespace
} // namespace platform::hotkeys
