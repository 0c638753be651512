#include "TapWorker/AUSlotRegistry.hpp"

#include "AUChains.hpp"
#include "CapturedLog.hpp"

#include "TestSupport/Eventually.hpp"
#include "TestSupport/HeldWork.hpp"

#include "KelmarCore/ChainSettings.hpp"
#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

namespace tolvan {
namespace {

namespace plugins = platform::plugins;
using kelmar::AUComponentKey;
using kelmar::AUHostedEffect;
using kelmar::ChainSettings;
using kelmar::EffectKind;
using kelmar::EffectSlot;

using test::auSlot;
using test::chain;
using test::delayKey;
using test::failingLoaderKey;
using test::failingRendererKey;
using test::gainKey;

std::vector<std::uint8_t> gainPreset(double gain) { return test::parameterPreset(gain); }

// Loads wait here until the test runs them, so every interleaving of a
// load with later syncs can be staged.
class RegistryTest : public ::testing::Test {
protected:
    RegistryTest()
    {
        registry = AUSlotRegistry::make(
            [this](const AUComponentKey& key) {
                ++instantiations;
                if (key.name == "No Error Text") return AUHostedEffect::Instantiation{};
                return AUHostedEffect::instantiate(key.type, key.subtype, key.manufacturer, false, 5);
            },
            holdingIn(pending));
        registry->onFailure = [this](const std::string& slot, const std::string& message) {
            std::lock_guard guard(mutex);
            failures.emplace_back(slot, message);
        };
    }

    void runLoads() { runHeld(pending); }

    void sync(std::vector<ChainSettings> chains) { registry->sync(chains, 48000); }

    float gainOf(const std::string& slot)
    {
        std::vector<float> left{1.0f}, right{1.0f};
        registry->process(slot, left, right);
        return left[0];
    }

    test::CapturedLog log;
    std::shared_ptr<AUSlotRegistry> registry;
    HeldWork pending;
    int instantiations = 0;
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> failures;
};

TEST_F(RegistryTest, WantedSlotLoadsInTheBackgroundAndGoesLive)
{
    sync({chain({auSlot("s1", gainKey, gainPreset(2.0))})});
    EXPECT_EQ(registry->host("s1"), nullptr) << "sync returns before the plug-in exists";
    ASSERT_EQ(pending.size(), 1u);
    runLoads();
    ASSERT_NE(registry->host("s1"), nullptr);
    EXPECT_FLOAT_EQ(gainOf("s1"), 2.0f);
    EXPECT_TRUE(log.contains("tolvan: plug-in Gain (Tolvan) live on slot s1, latency 0 samples"));
    EXPECT_TRUE(failures.empty());
}

TEST_F(RegistryTest, LatencyHookAnswersTheHostsLatencyOrZero)
{
    sync({chain({auSlot("d", delayKey)})});
    runLoads();
    EXPECT_EQ(registry->latencySamples("d"), 72) << "1.5 ms at 48 kHz";
    EXPECT_EQ(registry->latencySamples("missing"), 0);
    std::vector<float> left{0.25f}, right{-0.5f};
    registry->process("missing", left, right);
    EXPECT_EQ(left, std::vector<float>{0.25f});
    EXPECT_EQ(right, std::vector<float>{-0.5f});
}

struct NoHostCase {
    const char* name;
    ChainSettings chain;
};

class SlotsWithoutHost : public RegistryTest, public ::testing::WithParamInterface<NoHostCase> {};

TEST_P(SlotsWithoutHost, StartNoLoad)
{
    sync({GetParam().chain});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(registry->host("s"), nullptr);
}

EffectSlot withoutComponent()
{
    auto slot = auSlot("s", gainKey);
    slot.auComponent.reset();
    return slot;
}

EffectSlot builtInKind()
{
    auto slot = auSlot("s", gainKey);
    slot.kind = EffectKind::eq10;
    return slot;
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotsWithoutHost,
    ::testing::Values(NoHostCase{"bypassedChain", chain({auSlot("s", gainKey)}, true)},
        NoHostCase{"bypassedSlot", chain({auSlot("s", gainKey, std::nullopt, true)})},
        NoHostCase{"noComponent", chain({withoutComponent()})}, NoHostCase{"otherKind", chain({builtInKind()})}),
    [](const auto& info) { return info.param.name; });

TEST_F(RegistryTest, BypassingDetachesAndUnbypassingLoadsAFreshInstance)
{
    sync({chain({auSlot("s", gainKey)})});
    runLoads();
    const auto first = registry->host("s");
    ASSERT_NE(first, nullptr);

    sync({chain({auSlot("s", gainKey, std::nullopt, true)})});
    EXPECT_EQ(registry->host("s"), nullptr);
    EXPECT_FALSE(first->isReady()) << "the dropped host is detached";

    sync({chain({auSlot("s", gainKey)})});
    runLoads();
    EXPECT_EQ(instantiations, 2);
    EXPECT_NE(registry->host("s"), first);
}

TEST_F(RegistryTest, ChangedPresetIsAppliedInPlaceAndRemovingItReloads)
{
    sync({chain({auSlot("s", gainKey, gainPreset(2.0))})});
    runLoads();
    const auto live = registry->host("s");

    sync({chain({auSlot("s", gainKey, gainPreset(3.0))})});
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(registry->host("s"), live);
    EXPECT_FLOAT_EQ(gainOf("s"), 3.0f);

    sync({chain({auSlot("s", gainKey)})});
    EXPECT_EQ(registry->host("s"), nullptr) << "no preset means a fresh instance without one";
    runLoads();
    EXPECT_EQ(instantiations, 2);
    EXPECT_FLOAT_EQ(gainOf("s"), 1.0f);
}

TEST_F(RegistryTest, UnchangedChainsStartNoSecondLoadWhileLoadingOrLive)
{
    const auto chains = std::vector{chain({auSlot("s", gainKey, gainPreset(2.0))})};
    sync(chains);
    sync(chains);
    EXPECT_EQ(pending.size(), 1u);
    runLoads();
    sync(chains);
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(instantiations, 1);
}

TEST_F(RegistryTest, ChangingThePluginWhileItLoadsKeepsOnlyTheNewerLoad)
{
    sync({chain({auSlot("s", gainKey)})});
    sync({chain({auSlot("s", delayKey)})});
    ASSERT_EQ(pending.size(), 2u);
    pending[0](); // the gain completes first and is discarded
    EXPECT_EQ(registry->host("s"), nullptr);
    pending[1]();
    pending.clear();
    EXPECT_EQ(registry->latencySamples("s"), 72);
    const auto messages = log.messages();
    EXPECT_EQ(log.count("tolvan: plug-in Latency Delay (Tolvan) live on slot s, latency 72 samples"), 1u);
    EXPECT_FALSE(log.contains("tolvan: plug-in Gain (Tolvan) live on slot s, latency 0 samples"));
    EXPECT_TRUE(failures.empty());
}

TEST_F(RegistryTest, RemovedSlotsLoadIsDiscardedSilentlyEvenWhenItFails)
{
    sync({chain({auSlot("s", failingLoaderKey)})});
    sync({});
    runLoads();
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(RegistryTest, FailedInstantiationIsReportedWithItsErrorOrUnknownError)
{
    auto unnamed = gainKey;
    unnamed.name = "No Error Text";
    sync({chain({auSlot("a", failingLoaderKey), auSlot("b", unnamed)})});
    runLoads();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"a", std::string("could not load Failing Loader: ") + plugins::testunits::failingLoaderError},
        {"b", "could not load No Error Text: unknown error"}};
    EXPECT_EQ(failures, expected);
    EXPECT_TRUE(log.contains("tolvan: plug-in could not load No Error Text: unknown error"));
    EXPECT_EQ(registry->host("a"), nullptr);

    sync({chain({auSlot("a", failingLoaderKey), auSlot("b", unnamed)})});
    EXPECT_EQ(pending.size(), 2u) << "a later sync tries again";
}

TEST_F(RegistryTest, FailedAttachIsReportedWithTheHostsState)
{
    const std::vector<std::uint8_t> notAPropertyList{'n', 'o', 'p', 'e'};
    sync({chain({auSlot("s", gainKey, notAPropertyList)})});
    runLoads();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second.rfind("could not prepare Gain: failed: ", 0), 0u) << failures[0].second;
    EXPECT_EQ(registry->host("s"), nullptr);
}

TEST_F(RegistryTest, LivePresetThatCannotBeAppliedKeepsTheOldStateAndIsRetried)
{
    sync({chain({auSlot("s", gainKey, gainPreset(2.0))})});
    runLoads();
    const std::vector<std::uint8_t> broken{'x'};
    sync({chain({auSlot("s", gainKey, broken)})});
    sync({chain({auSlot("s", gainKey, broken)})});
    const std::pair<std::string, std::string> failure{
        "s", "could not apply live preset to Gain; previous settings remain active"};
    EXPECT_EQ(failures, (std::vector{failure, failure}));
    EXPECT_FLOAT_EQ(gainOf("s"), 2.0f);
    EXPECT_TRUE(pending.empty());
}

TEST_F(RegistryTest, PluginThatStopsRenderingIsReportedOnceAndPassesAudioThrough)
{
    sync({chain({auSlot("s", failingRendererKey)})});
    runLoads();
    ASSERT_NE(registry->host("s"), nullptr);
    std::vector<float> left(4096, 0.5f), right(4096, 0.5f);
    registry->process("s", left, right); // its allowance of frames
    for (int i = 0; i < 3; ++i) {
        std::fill(left.begin(), left.end(), 0.5f);
        std::fill(right.begin(), right.end(), 0.5f);
        registry->process("s", left, right);
    }
    EXPECT_EQ(left.front(), 0.5f);
    registry->reportRenderFailures();
    registry->reportRenderFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].second.find("Failing Renderer stopped rendering ("), 0u) << failures[0].second;
    EXPECT_NE(failures[0].second.find("); audio passing through"), std::string::npos);
    EXPECT_NE(registry->host("s"), nullptr) << "the failed host stays until a sync drops it";
}

// Nothing is reported on the render thread; the registry's own timer finds
// the failure and reports it once.
TEST_F(RegistryTest, ARenderFailureIsReportedByTheTimerOffTheRenderThread)
{
    sync({chain({auSlot("s", failingRendererKey)})});
    runLoads();
    std::vector<float> left(8192, 0.5f), right(8192, 0.5f);
    registry->process("s", left, right);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard guard(mutex);
        return !failures.empty();
    }));
    // That it is reported only once is a check that nothing more happens:
    // three more turns of the timer are given to report it again.
    std::this_thread::sleep_for(3 * std::chrono::duration<double>(AUSlotRegistry::failureCheckInterval));
    std::lock_guard guard(mutex);
    EXPECT_EQ(failures.size(), 1u) << "once per failure";
    EXPECT_EQ(failures[0].first, "s");
    EXPECT_TRUE(log.contains("tolvan: plug-in " + failures[0].second));
}

// The failure check runs only while a plug-in is hosted: a registry with
// none (a tap worker whose chain has no plug-in) never wakes its process.
TEST(AUSlotRegistryTimer, ChecksForFailuresOnlyWhileAPluginIsHosted)
{
    test::CapturedLog log;
    std::vector<std::function<void()>> loads, checks;
    auto registry = AUSlotRegistry::make(
        [](const AUComponentKey& key) {
            return AUHostedEffect::instantiate(key.type, key.subtype, key.manufacturer, false, 5);
        },
        [&](std::function<void()> work) { loads.push_back(std::move(work)); },
        [&](double seconds, std::function<void()> work) {
            EXPECT_EQ(seconds, AUSlotRegistry::failureCheckInterval);
            checks.push_back(std::move(work));
        });
    const auto runChecks = [&] {
        auto due = std::move(checks);
        checks.clear();
        for (auto& check : due) check();
    };
    registry->sync({chain({}), chain({auSlot("bypassed", gainKey)}, true)}, 48000);
    EXPECT_TRUE(checks.empty()) << "no plug-in, no check";

    registry->sync({chain({auSlot("s", gainKey)})}, 48000);
    EXPECT_TRUE(checks.empty()) << "none while the plug-in loads";
    for (auto& load : loads) load();
    ASSERT_NE(registry->host("s"), nullptr);
    ASSERT_EQ(checks.size(), 1u);
    runChecks();
    runChecks();
    EXPECT_EQ(checks.size(), 1u) << "one check at a time while it is hosted";

    registry->sync({chain({})}, 48000);
    runChecks();
    EXPECT_TRUE(checks.empty()) << "the last plug-in gone, the checks stop";
}

TEST_F(RegistryTest, SlotIdInTwoChainsIsHostedOnceForTheLaterOccurrence)
{
    sync({chain({auSlot("s", gainKey)}), chain({auSlot("s", delayKey)})});
    ASSERT_EQ(pending.size(), 1u);
    runLoads();
    EXPECT_EQ(registry->latencySamples("s"), 72);
}

TEST_F(RegistryTest, LoadFinishingAfterTheRegistryIsGoneDoesNothing)
{
    sync({chain({auSlot("s", gainKey)})});
    registry.reset();
    EXPECT_NO_FATAL_FAILURE(runLoads());
    EXPECT_EQ(instantiations, 0);
}

TEST(AUSlotRegistryDefaults, DefaultBackgroundLoadsTheBuiltInComponent)
{
    test::CapturedLog log;
    auto registry = AUSlotRegistry::make();
    registry->sync({chain({auSlot("s", gainKey, gainPreset(0.5))})}, 44100);
    eventually([&] { return registry->host("s") != nullptr; });
    const auto host = registry->host("s");
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->sampleRate(), 44100);
    EXPECT_TRUE(host->hostedUnit()->isLoadedOutOfProcess());
}

} // namespace
} // namespace tolvan
