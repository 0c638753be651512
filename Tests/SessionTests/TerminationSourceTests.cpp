#include "Platform/Session/TerminationSource.hpp"

#include <gtest/gtest.h>

namespace platform::session {
namespace {

TEST(TerminationSource, OnlyAQuitWithALogOutRestartOrShutDownIsSystemInitiated)
{
    struct Case {
        std::optional<QuitReason> reason;
        bool system;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {QuitReason::logOut, true},
        {QuitReason::restart, true},
        {QuitReason::shutDown, true},
    };
    for (const auto& c : cases) EXPECT_EQ(isSystemInitiatedQuit(c.reason), c.system);
    TerminationSource& source = TerminationSource::shared();
    source.setCurrentQuitReason(QuitReason::shutDown);
    EXPECT_TRUE(isSystemInitiatedQuit(source.currentQuitReason()));
    source.setCurrentQuitReason(std::nullopt);
}

} // namespace
} // namespace platform::session
