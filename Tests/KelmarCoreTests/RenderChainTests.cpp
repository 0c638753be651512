#include "KelmarCore/RenderChain.hpp"

#include "KelmarCore/BalancePan.hpp"
#include "KelmarCore/BalancePanSettings.hpp"
#include "KelmarCore/CompressorSettings.hpp"
#include "KelmarCore/EQ10Settings.hpp"
#include "KelmarCore/HeadphoneProfile.hpp"
#include "Support/JSONCoding.hpp"
#include "KelmarCore/LevelerSettings.hpp"
#include "KelmarCore/NoiseSuppressorSettings.hpp"

#include "TestSupport/AllocationCounter.hpp"
#include "EngineTestValues.hpp"
#include "SignalBuffers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

using namespace kelmar;
using namespace enginetest;
using kelmar::json::Json;

namespace {

std::vector<std::uint8_t> document(const Json& value)
{
    return bytes(json::dump(value));
}

EffectSlot slot(std::string id, EffectKind kind, std::vector<std::uint8_t> settings = {}, bool bypassed = false)
{
    return EffectSlot(std::move(id), kind, "", bypassed, std::move(settings));
}

ChainSettings chainOf(std::vector<EffectSlot> slots, double multiplier = 1.0, bool bypassed = false)
{
    ChainSettings chain;
    chain.slots = std::move(slots);
    chain.overdrive.multiplier = multiplier;
    chain.bypassed = bypassed;
    return chain;
}

// Two tones at `level`, frame by frame (left, right).
std::vector<float> programme(double level, std::size_t frames = 512, std::size_t offset = 0)
{
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + offset);
        out[2 * i] = static_cast<float>(level * std::sin(0.031 * t));
        out[2 * i + 1] = static_cast<float>(level * std::sin(0.017 * t + 0.5));
    }
    return out;
}

// Runs `buffers` consecutive buffers through the chain; true when any output
// sample differs from its input.
bool changesAudio(RenderChain& chain, double level, int buffers = 40)
{
    bool changed = false;
    for (int b = 0; b < buffers; ++b) {
        auto buffer = programme(level, 512, static_cast<std::size_t>(b) * 512);
        const auto input = buffer;
        testsignals::asChannels(buffer, [&](std::span<float> l, std::span<float> r) { chain.process(l, r); });
        changed = changed || buffer != input;
    }
    return changed;
}

// ---- a new chain -----------------------------------------------------------

TEST(RenderChain, ANewChainPassesAudioAndMatchesNothing)
{
    RenderChain chain;
    EXPECT_FALSE(changesAudio(chain, 2.0, 2));
    EXPECT_EQ(chain.latencySamples(), 0);
    EXPECT_FALSE(chain.matches(ChainSettings::empty(), rate));
    EXPECT_EQ(chain.rebuildCount(), 0);
    EXPECT_TRUE(chain.slotIDs().empty());
}

// ---- every built-in kind, with working and broken settings ----------------

struct KindCase {
    const char* name;
    EffectKind kind;
    Json active;
    double level;
};

std::vector<KindCase> kindCases()
{
    HeadphoneProfile profile;
    profile.id = "p";
    profile.name = "Test";
    profile.preampDB = -3;
    profile.filters = {ParametricFilter{ParametricFilter::Kind::peaking, 1000, 6, 1}};
    return {
        {"eq10", EffectKind::eq10, EQ10Settings({6, 6, 6, 6, 6, 6, 6, 6, 6, 6}, 0, true).toJSON(), 0.1},
        {"compressor", EffectKind::compressor, CompressorSettings(1, CompressorVoicing::music, true).toJSON(), 0.9},
        {"magicBoost", EffectKind::magicBoost, LevelerSettings(1, true).toJSON(), 0.02},
        {"headphoneEQ", EffectKind::headphoneEQ, profile.toJSON(), 0.1},
        {"balancePan", EffectKind::balancePan, BalancePanSettings(-1, true).toJSON(), 0.1},
        {"noiseSuppressor", EffectKind::noiseSuppressor, NoiseSuppressorSettings(1, true).toJSON(), 0.001},
    };
}

class RenderChainKinds : public testing::TestWithParam<KindCase> {};

TEST_P(RenderChainKinds, DecodedSettingsProcess)
{
    RenderChain chain;
    chain.configure(chainOf({slot("s", GetParam().kind, document(GetParam().active))}), rate);
    ASSERT_EQ(chain.processors().size(), 1u);
    EXPECT_EQ(chain.processors()[0].kind, GetParam().kind);
    EXPECT_TRUE(changesAudio(chain, GetParam().level));
}

// Once a buffer has gone through, a chain of the kind, a hosted plug-in slot
// and the output boost renders any buffer length without allocating or
// freeing: everything was built by configure().
TEST_P(RenderChainKinds, RendersAnyLengthWithoutAllocatingOnceWarm)
{
    RenderChain chain;
    chain.externalAURender = [](const std::string&, std::span<float> left, std::span<float> right) {
        for (float& sample : left) sample *= 0.5f;
        for (float& sample : right) sample *= 0.5f;
    };
    chain.configure(chainOf({slot("s", GetParam().kind, document(GetParam().active)), auSlot("au")}, 2.0), rate);
    ASSERT_TRUE(chain.overdriveActive());
    auto warmUp = programme(GetParam().level, 512);
    testsignals::asChannels(warmUp, [&](std::span<float> l, std::span<float> r) { chain.process(l, r); });

    std::vector<std::vector<float>> lefts, rights;
    for (const std::size_t frames : {0u, 1u, 17u, 511u, 4096u, 10000u}) {
        const auto buffer = programme(GetParam().level, frames);
        lefts.emplace_back(frames);
        rights.emplace_back(frames);
        for (std::size_t f = 0; f < frames; ++f) {
            lefts.back()[f] = buffer[2 * f];
            rights.back()[f] = buffer[2 * f + 1];
        }
    }

    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    test::AllocationCounter counter;
    for (std::size_t b = 0; b < lefts.size(); ++b) chain.process(lefts[b], rights[b]);
    EXPECT_EQ(counter.allocations(), 0u);
    EXPECT_EQ(counter.deallocations(), 0u);
}

TEST(AllocationCounter, CountsTheCallingThreadOnly)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    test::AllocationCounter counter;
    std::thread([] {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    }).join();
    EXPECT_LE(counter.allocations(), 1u) << "at most the thread's own start-up state";
}

// A document that does not decode gives that kind's disabled settings: the
// slot stays in the chain and the audio passes bit for bit.
TEST_P(RenderChainKinds, BrokenSettingsDocumentsPassAudio)
{
    for (const auto& broken : {bytes("not json {"), bytes("{\"enabled\": true}"), bytes("[]"), bytes("")}) {
        RenderChain chain;
        chain.configure(chainOf({slot("s", GetParam().kind, broken)}), rate);
        EXPECT_EQ(chain.processors().size(), 1u);
        EXPECT_FALSE(changesAudio(chain, GetParam().level)) << std::string(broken.begin(), broken.end());
        EXPECT_EQ(chain.latencySamples(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenderChainKinds, testing::ValuesIn(kindCases()),
    [](const auto& info) { return std::string(info.param.name); });

// ---- building and rebuilding ----------------------------------------------

TEST(RenderChain, RebuildsOnlyWhenSomethingDiffers)
{
    const auto eq = document(EQ10Settings({3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, true).toJSON());
    ChainSettings settings = chainOf({slot("a", EffectKind::eq10, eq)});
    RenderChain chain;
    chain.configure(settings, rate);
    chain.configure(settings, rate);
    EXPECT_EQ(chain.rebuildCount(), 1);
    EXPECT_TRUE(chain.matches(settings, rate));

    auto renamed = settings;
    renamed.slots[0].nickname = "Warm";
    EXPECT_FALSE(chain.matches(renamed, rate));
    chain.configure(renamed, rate);
    EXPECT_EQ(chain.rebuildCount(), 2);

    auto oneByte = renamed;
    oneByte.slots[0].settingsJSON.push_back(' ');
    chain.configure(oneByte, rate);
    EXPECT_EQ(chain.rebuildCount(), 3);
    chain.configure(oneByte, 44100);
    EXPECT_EQ(chain.rebuildCount(), 4);
    auto boosted = oneByte;
    boosted.overdrive.multiplier = 2;
    chain.configure(boosted, 44100);
    EXPECT_EQ(chain.rebuildCount(), 5);
}

// What retune() takes in place (an equaliser's document, a name) and what
// changes the chain's shape and so needs a rebuild.
struct RetuneCase {
    const char* name;
    std::function<void(ChainSettings&, double& sampleRate)> change;
    bool inPlace;
};

class RenderChainRetune : public ::testing::TestWithParam<RetuneCase> {};

TEST_P(RenderChainRetune, RetunesOnlyWhatChangesInPlace)
{
    const auto eq = document(EQ10Settings({3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, true).toJSON());
    const auto compressor = document(CompressorSettings(0.5, CompressorVoicing::music, true).toJSON());
    const ChainSettings settings = chainOf({slot("eq", EffectKind::eq10, eq),
                                            slot("comp", EffectKind::compressor, compressor),
                                            slot("off", EffectKind::eq10, eq, true)});
    RenderChain chain;
    chain.configure(settings, rate);
    ChainSettings changed = settings;
    double changedRate = rate;
    GetParam().change(changed, changedRate);

    EXPECT_EQ(chain.retune(changed, changedRate), GetParam().inPlace);
    EXPECT_EQ(chain.matches(changed, changedRate), GetParam().inPlace);
    EXPECT_EQ(chain.matches(settings, rate), !GetParam().inPlace);
    EXPECT_EQ(chain.rebuildCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RenderChainRetune,
    ::testing::Values(
        RetuneCase{"equaliserBands",
                   [](ChainSettings& c, double&) {
                       c.slots[0].settingsJSON = document(EQ10Settings({-4, 2, 0, 0, 0, 0, 0, 0, 0, 1}, 0, true).toJSON());
                   },
                   true},
        RetuneCase{"bypassedSlotsDocument",
                   [](ChainSettings& c, double&) { c.slots[2].settingsJSON = document(EQ10Settings::flat().toJSON()); },
                   true},
        RetuneCase{"nickname", [](ChainSettings& c, double&) { c.slots[1].nickname = "Glue"; }, true},
        RetuneCase{"compressorDocument",
                   [](ChainSettings& c, double&) {
                       c.slots[1].settingsJSON = document(CompressorSettings(0.9, CompressorVoicing::music, true).toJSON());
                   },
                   false},
        RetuneCase{"slotBypass", [](ChainSettings& c, double&) { c.slots[0].bypassed = true; }, false},
        RetuneCase{"order", [](ChainSettings& c, double&) { std::swap(c.slots[0], c.slots[1]); }, false},
        RetuneCase{"kind", [](ChainSettings& c, double&) { c.slots[2].kind = EffectKind::balancePan; }, false},
        RetuneCase{"boost", [](ChainSettings& c, double&) { c.overdrive.multiplier = 2; }, false},
        RetuneCase{"chainBypass", [](ChainSettings& c, double&) { c.bypassed = true; }, false},
        RetuneCase{"sampleRate", [](ChainSettings&, double& r) { r = 44100; }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderChain, BuildsFromTheStoredJSONAndRebuildsWhenItChanges)
{
    Json stored = chainOf({slot("eq", EffectKind::eq10,
                               document(EQ10Settings({0, 0, 0, 0, 0, 6, 0, 0, 0, 0}, 0, true).toJSON())),
                              slot("bal", EffectKind::balancePan, document(BalancePanSettings(0.5, true).toJSON()), true),
                              auSlot("au")})
                      .toJSON();
    RenderChain chain;
    chain.configure(ChainSettings::fromJSON(json::parse(json::dump(stored))), rate);
    EXPECT_EQ(chain.slotIDs(), (std::vector<std::string>{"eq", "bal", "au"}));
    ASSERT_EQ(chain.processors().size(), 2u); // the bypassed slot renders nothing
    EXPECT_EQ(chain.processors()[0].id, "eq");
    EXPECT_EQ(chain.processors()[1].id, "au");
    EXPECT_TRUE(changesAudio(chain, 0.1, 2));

    chain.configure(ChainSettings::fromJSON(json::parse(json::dump(stored))), rate);
    EXPECT_EQ(chain.rebuildCount(), 1);

    stored["slots"][1]["bypassed"] = false;
    chain.configure(ChainSettings::fromJSON(stored), rate);
    EXPECT_EQ(chain.rebuildCount(), 2);
    EXPECT_EQ(chain.processors().size(), 3u);
}

// ---- bypass and boost ------------------------------------------------------

TEST(RenderChain, ABypassedChainDoesNothingEvenWithABoost)
{
    RenderChain chain;
    chain.configure(chainOf({slot("m", EffectKind::magicBoost, document(LevelerSettings(1, true).toJSON()))}, 4.0, true),
        rate);
    EXPECT_FALSE(changesAudio(chain, 0.5, 3));
    EXPECT_EQ(chain.latencySamples(), 0);
}

struct BoostCase {
    double multiplier;
    bool active;
};

class RenderChainBoost : public testing::TestWithParam<BoostCase> {};

TEST_P(RenderChainBoost, RunsOnlyAboveNeutral)
{
    RenderChain chain;
    chain.configure(chainOf({}, GetParam().multiplier), rate);
    EXPECT_EQ(chain.overdriveActive(), GetParam().active);
    std::vector<float> buffer{0.25f, -0.25f, 1.5f, -1.5f};
    testsignals::asChannels(buffer, [&](std::span<float> l, std::span<float> r) { chain.process(l, r); });
    if (!GetParam().active) {
        EXPECT_EQ(buffer, (std::vector<float>{0.25f, -0.25f, 1.5f, -1.5f}));
        return;
    }
    EXPECT_FLOAT_EQ(buffer[0], static_cast<float>(0.25 * GetParam().multiplier));
    for (float s : {buffer[2], buffer[3]}) EXPECT_LE(std::fabs(s), static_cast<float>(OverdriveLimiter::ceilingLinear));
    EXPECT_EQ(chain.latencySamples(), 0); // the boost has no look-ahead
}

INSTANTIATE_TEST_SUITE_P(Multipliers, RenderChainBoost,
    testing::Values(BoostCase{1.0, false}, BoostCase{1.001, false}, BoostCase{0.5, false}, BoostCase{1.0011, true},
        BoostCase{2.0, true}));

// ---- hosted plug-ins through the hooks -------------------------------------

TEST(RenderChain, PluginSlotsRunThroughTheRenderHookInChainOrder)
{
    RenderChain chain;
    chain.configure(chainOf({slot("bal", EffectKind::balancePan, document(BalancePanSettings(-1, true).toJSON())),
                                auSlot("first"), auSlot("second")},
                        2.0),
        rate);
    std::vector<std::string> order;
    std::vector<float> seen;
    chain.externalAURender = [&](const std::string& id, std::span<float> left, std::span<float> right) {
        order.push_back(id);
        seen = {left[0], right[0]};
        for (float& s : left) s *= 0.5f;
        for (float& s : right) s *= 0.5f;
    };
    std::vector<float> buffer{0.2f, 0.2f};
    testsignals::asChannels(buffer, [&](std::span<float> l, std::span<float> r) { chain.process(l, r); });
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // The second hook sees the balance and the first hook; the boost comes last.
    std::vector<float> afterBalance{0.2f, 0.2f};
    BalancePan balance;
    balance.configure(BalancePanSettings(-1, true));
    testsignals::asChannels(afterBalance, [&](std::span<float> l, std::span<float> r) { balance.process(l, r); });
    EXPECT_FLOAT_EQ(seen[0], afterBalance[0] * 0.5f);
    EXPECT_FLOAT_EQ(seen[1], afterBalance[1] * 0.5f);
    EXPECT_FLOAT_EQ(buffer[0], afterBalance[0] * 0.25f * 2.0f);
}

TEST(RenderChain, PluginSlotsWithoutAHookPassAudioAndReportTheHooksLatency)
{
    RenderChain chain;
    chain.configure(chainOf({auSlot("au")}), rate);
    EXPECT_FALSE(changesAudio(chain, 0.5, 2));
    EXPECT_EQ(chain.latencySamples(), 0);

    // Hooks are read at each call: new ones work without a rebuild.
    chain.externalAULatencySamples = [](const std::string& id) -> std::int64_t { return id == "au" ? 72 : 0; };
    chain.externalAURender = [](const std::string&, std::span<float> left, std::span<float>) { left[0] = 9; };
    EXPECT_EQ(chain.latencySamples(), 72);
    EXPECT_TRUE(changesAudio(chain, 0.5, 1));
    chain.externalAURender = nullptr;
    chain.externalAULatencySamples = nullptr;
    EXPECT_FALSE(changesAudio(chain, 0.5, 1));
    EXPECT_EQ(chain.latencySamples(), 0);
    EXPECT_EQ(chain.rebuildCount(), 1);
}

// ---- latency figures -------------------------------------------------------

TEST(RenderChain, LatencyAddsTheLevellerLookAheadAndThePlugins)
{
    RenderChain chain;
    chain.externalAULatencySamples = [](const std::string& id) -> std::int64_t { return id == "au" ? 72 : 5; };
    chain.configure(chainOf({slot("lev", EffectKind::magicBoost, document(LevelerSettings(1, true).toJSON())),
                                auSlot("au"), slot("eq", EffectKind::eq10, {})}),
        rate);
    EXPECT_EQ(chain.latencySamples(), 96 + 72); // 2 ms at 48 kHz
    chain.configure(chainOf({slot("lev", EffectKind::magicBoost, document(LevelerSettings(0, true).toJSON()))}), rate);
    EXPECT_EQ(chain.latencySamples(), 0); // an inactive leveller adds nothing
    chain.configure(chainOf({auSlot("au")}, 1.0, true), rate);
    EXPECT_EQ(chain.latencySamples(), 0);
}

TEST(LatencyMath, ConvertsAndAddsLatencies)
{
    EXPECT_EQ(LatencyMath::ms(480, 48000), 10.0);
    for (double bad : {0.0, -48000.0, std::nan("")}) EXPECT_EQ(LatencyMath::ms(480, bad), 0.0);
    EXPECT_EQ(LatencyMath::engagedPathSamples(128, 96, 512), 736);
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(LatencyMath::engagedPathSamples(most, 1, 0), most);
}

} // namespace
