// Every test of this program runs with SIGPIPE ignored, as the service and
// its tap workers run: a write to a pipe whose reader has gone fails with
// EPIPE rather than ending the process.

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ProtocolTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProtocolTestEnvironment);

} // namespace
