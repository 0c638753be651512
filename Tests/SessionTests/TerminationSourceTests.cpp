#include "Platform/Session/TerminationSource.hpp"

#include <gtest/gtest.h>

namespace platform::session {
namespace {

TEST(TerminationSource, OnlyAQuitWithALogOutRestartOrShutDownReasonIsSystemInitiated)
{
    struct Case {
        std::optional<AppleEvent> event;
        bool system;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {AppleEvent{kAEQuitApplication, std::nullopt}, false},
        {AppleEvent{kAEQuitApplication, kAELogOut}, true},
        {AppleEvent{kAEQuitApplication, kAEReallyLogOut}, true},
        {AppleEvent{kAEQuitApplication, kAERestart}, true},
        {AppleEvent{kAEQuitApplication, kAEReallyRestart}, true},
        {AppleEvent{kAEQuitApplication, kAEShutDown}, true},
        {AppleEvent{kAEQuitApplication, kAEReallyShutDown}, true},
        {AppleEvent{kAEQuitApplication, fourCharCode("oops")}, false},
        {AppleEvent{fourCharCode("odoc"), kAEShutDown}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSystemInitiatedQuit(c.event), c.system);
    EXPECT_EQ(kAEShutDown, 0x73687574u);
}

} // namespace
} // namespace platform::session
