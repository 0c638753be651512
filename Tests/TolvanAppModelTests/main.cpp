// Model tests run inside a QCoreApplication so queued calls, timers and
// signals work as in the application, with no display.

#include <QCoreApplication>

#include "TestSupport/TempDir.hpp"

#include <gtest/gtest.h>

namespace {

// The application's defaults go to a folder of this run, never the user's.
class ConfigHome : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1); }

private:
    TempDir dir_;
};
const auto* const configHome = ::testing::AddGlobalTestEnvironment(new ConfigHome);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
