#include "WorkerProtocol/TapWorkerLaunch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvan {
namespace {

// The service names its protocol last, for the worker and for the spare, so
// the application's arguments before it keep their places.
TEST(TapWorkerLaunch, TheProtocolIsTheLastArgumentOfAWorkerAndOfASpare)
{
    const auto worker = TapWorkerLaunch::arguments("org.example.Player", "usb-dac", {7}, {1234});
    EXPECT_EQ(worker, (std::vector<std::string>{TapWorkerLaunch::flag, "org.example.Player", "usb-dac", "7", "1234",
                          "--tolvan-protocol=" + std::to_string(TapWorkerLaunch::protocolVersion)}));
    const auto spare = TapWorkerLaunch::spareArguments();
    EXPECT_EQ(spare.front(), TapWorkerLaunch::spareFlag);
    EXPECT_EQ(spare.back(), TapWorkerLaunch::protocolArgument());
    EXPECT_EQ(TapWorkerLaunch::protocolOf(spare.back()), TapWorkerLaunch::protocolVersion);
}

struct ProtocolCase {
    const char* argument;
    std::optional<std::int64_t> version;
};

class ProtocolArgument : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolArgument, NamesAVersionOnlyWhenWellFormed)
{
    EXPECT_EQ(TapWorkerLaunch::protocolOf(GetParam().argument), GetParam().version) << GetParam().argument;
}

INSTANTIATE_TEST_SUITE_P(Arguments, ProtocolArgument,
    ::testing::Values(ProtocolCase{"--tolvan-protocol=3", 3}, ProtocolCase{"--tolvan-protocol=0", 0},
        ProtocolCase{"--tolvan-protocol=", std::nullopt}, ProtocolCase{"--tolvan-protocol=2x", std::nullopt},
        ProtocolCase{"--tolvan-protocol= 2", std::nullopt}, ProtocolCase{"--tolvan-protocol", std::nullopt},
        ProtocolCase{"org.example.Player", std::nullopt}, ProtocolCase{"", std::nullopt}));

TEST(TapWorkerLaunch, OnlyTheSameProtocolWorksTogether)
{
    EXPECT_EQ(TapWorkerLaunch::protocolMismatch(TapWorkerLaunch::protocolVersion, "it", "this service"), std::nullopt);
    EXPECT_EQ(TapWorkerLaunch::protocolMismatch(std::nullopt, "it", "this service"),
        "it speaks worker protocol none, this service " + std::to_string(TapWorkerLaunch::protocolVersion)
            + " (programs of different versions)");
    EXPECT_NE(TapWorkerLaunch::protocolMismatch(TapWorkerLaunch::protocolVersion + 1, "it", "this service"), std::nullopt);
}

} // namespace
} // namespace tolvan
