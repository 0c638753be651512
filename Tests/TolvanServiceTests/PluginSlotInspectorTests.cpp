// What the service learns of its chains' plug-ins: each slot tried out once
// for what it wants, its latency known once it passes, each failure told in
// the texts the workers' registries use. The checks here run the built-in
// components in this process, as the check process would.

#include "TolvanService/PluginSlotInspector.hpp"

#include "AUChains.hpp"
#include "CapturedLog.hpp"

#include "TestSupport/HeldWork.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;
using kelmar::AUComponentKey;
using kelmar::ChainSettings;
using kelmar::EffectKind;
using kelmar::EffectSlot;

using test::auSlot;
using test::chain;
using test::delayKey;
using test::failingLoaderKey;
using test::failingRendererKey;
using test::gainKey;
using test::parameterPreset;

const std::vector<std::uint8_t> unreadable{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};

// Checks wait here until the test runs them.
class InspectorTest : public ::testing::Test {
protected:
    InspectorTest()
    {
        inspector = PluginSlotInspector::make(
            [this](const PluginCheckRequest& request) {
                checked.push_back(request.slotID);
                if (duringCheck) std::exchange(duringCheck, nullptr)();
                return PluginCheck::perform(request);
            },
            [this] { ++idles; }, holdingIn(pending));
        inspector->onFailure = [this](const std::string& slot, const std::string& message) {
            failures.emplace_back(slot, message);
        };
    }

    void sync(std::vector<ChainSettings> chains) { inspector->sync(chains, 48000); }
    void runChecks() { runHeld(pending); }

    test::CapturedLog log;
    std::shared_ptr<PluginSlotInspector> inspector;
    HeldWork pending;
    std::function<void()> duringCheck;
    std::vector<std::string> checked;
    int idles = 0;
    std::vector<std::pair<std::string, std::string>> failures;
};

TEST_F(InspectorTest, EachSlotIsTriedOutAndEachFailureToldInItsOwnWords)
{
    sync({chain({auSlot("delay", delayKey), auSlot("gain", gainKey, parameterPreset(0.5)),
              auSlot("loader", failingLoaderKey), auSlot("renderer", failingRendererKey, parameterPreset(0)),
              auSlot("garbled", gainKey, unreadable)}),
        chain({auSlot("bypassed", gainKey, std::nullopt, true)}), chain({auSlot("in-bypassed", gainKey)}, true)});
    EXPECT_TRUE(failures.empty()) << "sync returns before any check";
    runChecks();

    EXPECT_EQ(checked, (std::vector<std::string>{"delay", "gain", "garbled", "loader", "renderer"}));
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].first, "garbled");
    EXPECT_EQ(failures[0].second.rfind("could not prepare Gain: failed: ", 0), 0u) << failures[0].second;
    EXPECT_EQ(failures[1], std::make_pair(std::string("loader"),
        std::string("could not load Failing Loader: ") + plugins::testunits::failingLoaderError));
    EXPECT_EQ(failures[2].first, "renderer");
    EXPECT_EQ(failures[2].second.rfind("Failing Renderer stopped rendering (render error ", 0), 0u) << failures[2].second;
    EXPECT_TRUE(log.contains("tolvan: plug-in " + failures[1].second));
    EXPECT_TRUE(log.contains("tolvan: plug-in Latency Delay (Tolvan) checked for slot delay, latency 72 samples"));
    EXPECT_EQ(idles, 1);
}

TEST_F(InspectorTest, OnlyASlotThatWantsSomethingElseIsTriedAgain)
{
    sync({chain({auSlot("s", gainKey, parameterPreset(0.5)), auSlot("d", delayKey)})});
    runChecks();
    sync({chain({auSlot("s", gainKey, parameterPreset(0.5)), auSlot("d", delayKey)})});
    EXPECT_TRUE(pending.empty()) << "nothing changed";

    // New saved state the plug-in takes; then state it will not take, which
    // leaves what it had.
    sync({chain({auSlot("s", gainKey, parameterPreset(0.25)), auSlot("d", delayKey)})});
    runChecks();
    sync({chain({auSlot("s", gainKey, unreadable), auSlot("d", delayKey)})});
    runChecks();
    EXPECT_EQ(checked, (std::vector<std::string>{"d", "s", "s", "s"}));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second, "could not apply live preset to Gain; previous settings remain active");

    // Another plug-in in the slot, then none.
    sync({chain({auSlot("s", gainKey), auSlot("d", gainKey)})});
    runChecks();
    EXPECT_EQ(checked, (std::vector<std::string>{"d", "s", "s", "s", "d", "s"}));
    sync({chain({auSlot("s", gainKey)})});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(InspectorTest, ASlotChangedDuringItsCheckIsKnownByItsLatestCheckAlone)
{
    sync({chain({auSlot("s", failingLoaderKey)})});
    duringCheck = [this] { sync({chain({auSlot("s", delayKey)})}); };
    runChecks();
    EXPECT_TRUE(pending.empty()) << "the run under way takes the new check";
    EXPECT_EQ(checked.size(), 2u);
    EXPECT_TRUE(failures.empty()) << "the failure of what the slot no longer wants";
    EXPECT_TRUE(log.contains("tolvan: plug-in Latency Delay (Tolvan) checked for slot s, latency 72 samples"));

    // A slot removed during its check is forgotten with its result.
    sync({chain({auSlot("t", delayKey)})});
    duringCheck = [this] { sync({}); };
    runChecks();
    EXPECT_FALSE(log.contains("tolvan: plug-in Latency Delay (Tolvan) checked for slot t, latency 72 samples"));
    EXPECT_EQ(idles, 2);
}

} // namespace
} // namespace tolvan
