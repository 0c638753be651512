// Plug-ins tried out in the program's own check process: a plug-in of the
// tests' own that crashes (as it is made, or as it renders) fails its check
// with its reason, and the checks after it run in a new process.

#include "TolvanService/PluginCheck.hpp"
#include "TolvanService/PluginCheckMain.hpp"
#include "TolvanService/PluginChecker.hpp"

#include "AUChains.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;
using kelmar::AUComponentKey;

using test::crashingPlugIn;
using test::delayKey;

TEST(PluginCheckLines, RequestsAndResultsTravelWholeAndNoResultIsEmpty)
{
    const PluginCheckRequest request{"s1", test::gainKey, std::vector<std::uint8_t>{1, 2, 3}, 44100};
    EXPECT_EQ(PluginCheckRequest::decodeLine(request.encodedLine().value()), request);
    for (const auto& result : {PluginCheckResult::passed("s1", 64), PluginCheckResult::failed("s1", "load", "no")})
        EXPECT_EQ(PluginCheckResult::decodeLine(result.encodedLine().value()), result);
    EXPECT_FALSE(PluginCheckResult::decodeLine(R"({"slotID":"s1"})")) << "neither passed nor failed";
    EXPECT_FALSE(PluginCheckRequest::decodeLine(R"({"slotID":"s1","sampleRate":48000})"));
}

TEST(PluginCheckProcess, APlugInThatCrashesFailsItsCheckAndTheChecksGoOn)
{
    const test::CrashingPlugInsInstalled installed;
    PluginChecker checker(TOLVAN_SERVICE_EXECUTABLE);
    const auto delay = delayKey;
    const std::string crashed = "the plug-in crashed (Segmentation fault)";
    struct Case {
        AUComponentKey key;
        PluginCheckResult expected;
    };
    const std::vector<Case> cases = {
        {delay, PluginCheckResult::passed("s", 72)},
        {crashingPlugIn("crash-in-instantiate", "Tolvan Crash In Instantiate"), PluginCheckResult::failed("s", "load", crashed)},
        {delay, PluginCheckResult::passed("s", 72)},
        {crashingPlugIn("crash-in-run", "Tolvan Crash In Run"), PluginCheckResult::failed("s", "load", crashed)},
        {test::failingLoaderKey, PluginCheckResult::failed("s", "load", plugins::testunits::failingLoaderError)},
        {delay, PluginCheckResult::passed("s", 72)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checker.check(PluginCheckRequest{"s", c.key, std::nullopt, 48000}), c.expected) << c.key.name;
    checker.release();
}

TEST(PluginCheckProgram, AnUnreadableRequestEndsItWith65AndItsInputsEndWith0)
{
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);
    ASSERT_EQ(::write(input[1], "{}\n", 3), 3);
    EXPECT_EQ(PluginCheckMain::run(input[0], output[1]), PluginCheckMain::exitUnreadable);
    ::close(input[1]);
    EXPECT_EQ(PluginCheckMain::run(input[0], output[1]), PluginCheckMain::exitDone);
    for (const int fd : {input[0], output[0], output[1]}) ::close(fd);
}

} // namespace
} // namespace tolvan
