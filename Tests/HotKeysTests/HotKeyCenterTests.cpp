#include "Platform/HotKeys/HotKeyCenter.hpp"

#include <gtest/gtest.h>

namespace platform::hotkeys {
namespace {

TEST(HotKeyCenter, APressReachesTheHandlerWithTheRegisteredID)
{
    HotKeyCenter center;
    std::vector<EventHotKeyID> seen;
    int userData = 0;
    center.installApplicationEventHandler(
        [&](const Event* event, void* data) {
            EXPECT_EQ(data, &userData);
            EventHotKeyID id;
            if (getEventParameter(*event, kEventParamDirectObject, typeEventHotKeyID, id) == noErr) seen.push_back(id);
            return noErr;
        },
        {{kEventClassKeyboard, kEventHotKeyPressed}}, &userData);
    EventHotKeyRef first = nullptr, second = nullptr, taken = nullptr;
    EXPECT_EQ(center.registerEventHotKey(1, cmdKey | optionKey, {fourCharCode("TLVN"), 1}, &first), noErr);
    EXPECT_EQ(center.registerEventHotKey(2, cmdKey | optionKey | controlKey, {fourCharCode("TLVN"), 2}, &second), noErr);
    EXPECT_EQ(center.registerEventHotKey(1, 0x0900, {fourCharCode("OTHR"), 9}, &taken), eventHotKeyExistsErr);
    EXPECT_EQ(taken, nullptr);
    EXPECT_NE(first, nullptr);

    EXPECT_TRUE(center.press(2, 0x1900));
    EXPECT_TRUE(center.press(1, 0x0900));
    EXPECT_FALSE(center.press(1, 0x0100)) << "another modifier set is another combination";
    EXPECT_EQ(seen, (std::vector<EventHotKeyID>{{fourCharCode("TLVN"), 2}, {fourCharCode("TLVN"), 1}}));

    EXPECT_EQ(center.unregisterEventHotKey(first), noErr);
    EXPECT_FALSE(center.press(1, 0x0900));
}

TEST(HotKeyCenter, WithoutABackendRegistrationFailsAndLeavesAnEmptyReference)
{
    HotKeyCenter center;
    center.setAvailable(false);
    EventHotKeyRef ref = reinterpret_cast<EventHotKeyRef>(1);
    EXPECT_NE(center.registerEventHotKey(1, 0x0900, {fourCharCode("TLVN"), 1}, &ref), noErr);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(center.registrationCount(), 0u);
}

TEST(HotKeyCenter, AnEventWithoutADirectObjectReadsNoID)
{
    Event event;
    EventHotKeyID id{1, 1};
    EXPECT_EQ(getEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, id), eventParameterNotFoundErr);
    EXPECT_EQ(id, (EventHotKeyID{1, 1}));
    HotKeyCenter center;
    EXPECT_EQ(center.dispatch(event), eventNotHandledErr) << "no handler installed";
}

} // namespace
} // namespace platform::hotkeys
