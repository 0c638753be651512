#include "Platform/Plugins/AUHostedEffect.hpp"

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/LV2Components.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "TestSupport/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <ostream>
#include <thread>
#include <vector>

using namespace kelmar;
namespace plugins = platform::plugins;

namespace {

// Records every render call and scales left by 2 and right by 3, so both
// the chunking and the channel order show in the output.
class RecordingUnit final : public plugins::PluginInstance {
public:
    struct Call {
        std::uint32_t frames;
        double sampleTime;
        bool operator==(const Call&) const = default;
    };

    explicit RecordingUnit(double latencySeconds = 0)
        : PluginInstance({plugins::componentTypeEffect, plugins::fourCharCode("rcrd"), plugins::fourCharCode("Test"), 0, 0}, "Recorder",
            "Test", 1, {})
        , latency_(latencySeconds)
    {
        calls.reserve(16);
    }

    std::vector<Call> calls;

protected:
    plugins::RenderStatus processEffect(const plugins::RenderTime& ts, std::uint32_t frames, std::uint32_t channels,
        const float* const* in, float* const* out) noexcept override
    {
        calls.push_back({frames, ts.sampleTime});
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[0][i] = in[0][i] * 2;
            out[1][i] = in[1][i] * 3;
        }
        return plugins::renderOK;
    }
    double effectLatency() const override { return latency_; }

private:
    double latency_;
};

std::shared_ptr<plugins::PluginInstance> testUnit(const plugins::ComponentDescription& d)
{
    auto result = AUHostedEffect::instantiate(d.componentType, d.componentSubType, d.componentManufacturer, true, 10);
    EXPECT_TRUE(result.unit) << result.error.value_or("");
    return result.unit;
}

std::vector<std::uint8_t> gainPreset(double gain, bool xml = false)
{
    kelmar::PropertyListDictionary params{{"0", kelmar::PropertyListValue(gain)}};
    kelmar::PropertyListValue state(kelmar::PropertyListDictionary{{"parameters", kelmar::PropertyListValue(params)}});
    if (!xml) return kelmar::PropertyListSerialization::writeBinary(state);
    const std::string text = kelmar::PropertyListSerialization::writeXML(state);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Interleaved frames 1, 2, 3 ... on the left and their negatives on the right.
std::vector<float> ramp(std::size_t frames)
{
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[2 * i] = static_cast<float>(i + 1);
        out[2 * i + 1] = -static_cast<float>(i + 1);
    }
    return out;
}

// Renders frames written left, right, left, right ... through the host as
// two channels, as the graph's ports hand them, and writes them back.
void render(AUHostedEffect& host, std::vector<float>& frames)
{
    const std::size_t n = frames.size() / 2;
    std::vector<float> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = frames[2 * i];
        right[i] = frames[2 * i + 1];
    }
    host.process(left, right);
    for (std::size_t i = 0; i < n; ++i) {
        frames[2 * i] = left[i];
        frames[2 * i + 1] = right[i];
    }
}

std::string failureReason(const AUHostedEffect& host)
{
    const auto state = host.state();
    const auto* failed = std::get_if<AUHostedEffect::Failed>(&state);
    return failed != nullptr ? failed->reason : "(not failed: " + AUHostedEffect::text(state) + ")";
}

// A gain whose state takes until the test lets it finish, as a plug-in
// restoring a large state does.
class SlowStateUnit final : public plugins::PluginInstance {
public:
    SlowStateUnit()
        : PluginInstance({plugins::componentTypeEffect, plugins::fourCharCode("slst"), plugins::fourCharCode("Test"), 0, 0}, "Slow State",
            "Test", 1, {})
    {
    }
    std::promise<void> entered;
    std::promise<void> release;
    void setFullState(const kelmar::PropertyListDictionary&) override
    {
        entered.set_value();
        release.get_future().wait();
    }

protected:
    plugins::RenderStatus processEffect(const plugins::RenderTime&, std::uint32_t frames, std::uint32_t,
        const float* const* in, float* const* out) noexcept override
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[0][i] = -in[0][i];
            out[1][i] = -in[1][i];
        }
        return plugins::renderOK;
    }
};

// ---- instantiation -------------------------------------------------------

TEST(AUHostedEffectInstantiate, GivesAUnitOrTheErrorText)
{
    auto gain = testUnit(plugins::testunits::gain);
    ASSERT_TRUE(gain);
    EXPECT_TRUE(gain->isLoadedOutOfProcess());

    const auto& f = plugins::testunits::failingLoader;
    auto failed = AUHostedEffect::instantiate(f.componentType, f.componentSubType, f.componentManufacturer, false, 10);
    EXPECT_FALSE(failed.unit);
    EXPECT_EQ(failed.error, std::string(plugins::testunits::failingLoaderError));
}

TEST(AUHostedEffectInstantiate, GivesUpAfterTheTimeOut)
{
    const auto& s = plugins::testunits::slowLoader;
    auto slow = AUHostedEffect::instantiate(s.componentType, s.componentSubType, s.componentManufacturer, true, 0.05);
    EXPECT_FALSE(slow.unit);
    EXPECT_EQ(slow.error, std::string("instantiation timed out after 0 s"));

    plugins::ComponentRegistry registry;
    const plugins::ComponentDescription never{plugins::componentTypeEffect, plugins::fourCharCode("nevr"), plugins::fourCharCode("Test"), 0, 0};
    registry.registerComponent(plugins::Component{never, "Never", "Test"}, [](const plugins::Component&) {
        return plugins::InstantiationResult{nullptr, std::nullopt, std::numeric_limits<double>::infinity()};
    });
    auto result = AUHostedEffect::instantiate(never.componentType, never.componentSubType,
        never.componentManufacturer, true, 0.02, registry);
    EXPECT_FALSE(result.unit);
    EXPECT_EQ(result.error, std::string("instantiation timed out after 0 s"));
}

TEST(AUHostedEffectInstantiate, TimeOutTextTruncatesToWholeSeconds)
{
    EXPECT_EQ(detail::instantiationTimeoutText(30), "instantiation timed out after 30 s");
    EXPECT_EQ(detail::instantiationTimeoutText(30.9), "instantiation timed out after 30 s");
    EXPECT_EQ(detail::instantiationTimeoutText(std::nan("")), "instantiation timed out after 0 s");
}

// ---- attaching -------------------------------------------------------------

TEST(AUHostedEffect, RestoresThePresetAndRenders)
{
    for (bool xml : {false, true}) {
        AUHostedEffect host;
        EXPECT_TRUE(std::holds_alternative<AUHostedEffect::Loading>(host.state()));
        ASSERT_TRUE(host.attach(testUnit(plugins::testunits::gain), 44100, 4096, gainPreset(0.5, xml)));
        EXPECT_TRUE(host.isReady());
        EXPECT_EQ(host.state(), AUHostedEffect::State(AUHostedEffect::Ready{}));
        EXPECT_EQ(host.sampleRate(), 44100);
        EXPECT_EQ(host.hostedUnit()->inputBus().format().sampleRate(), 44100);
        std::vector<float> buffer{1, -2, 4, 8};
        render(host, buffer);
        EXPECT_EQ(buffer, (std::vector<float>{0.5f, -1, 2, 4})) << (xml ? "xml" : "binary");
        host.detach();
    }
}

struct AttachFailure {
    const char* name;
    double sampleRate;
    std::int64_t maximumFrames;
    std::optional<std::vector<std::uint8_t>> preset;
    std::string reasonStart;
};

class AUHostedEffectAttachFailure : public testing::TestWithParam<AttachFailure> {};

TEST_P(AUHostedEffectAttachFailure, RecordsWhyAndPassesAudioThrough)
{
    const auto& c = GetParam();
    AUHostedEffect host;
    EXPECT_FALSE(host.attach(testUnit(plugins::testunits::gain), c.sampleRate, c.maximumFrames, c.preset));
    EXPECT_FALSE(host.isReady());
    EXPECT_EQ(failureReason(host).rfind(c.reasonStart, 0), 0u) << failureReason(host);
    EXPECT_EQ(host.latencySamples(), 0);
    auto buffer = ramp(8);
    const auto before = buffer;
    render(host, buffer);
    EXPECT_EQ(buffer, before);
}

std::vector<AttachFailure> attachFailures()
{
    const auto array = kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(kelmar::PropertyListValue::Array{}));
    return {
        {"noStereoFormat", 0, 4096, std::nullopt, "no stereo format at 0.0 Hz"},
        {"negativeRate", -1, 4096, std::nullopt, "no stereo format at -1.0 Hz"},
        {"presetIsAnArray", 48000, 4096, array, "plug-in preset is not a property-list dictionary"},
        {"presetUnreadable", 48000, 4096, std::vector<std::uint8_t>{'x', 'y'}, "format/allocate: The data is not"},
        {"presetTooLarge", 48000, 4096,
            std::vector<std::uint8_t>(kelmar::PropertyListSerialization::maximumBytes + 1, ' '),
            "format/allocate: The property list is larger"},
        {"noFrames", 48000, 0, std::nullopt, "format/allocate: The maximum frames to render (0)"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, AUHostedEffectAttachFailure, testing::ValuesIn(attachFailures()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AUHostedEffect, SampleRateTextLooksLikeADouble)
{
    EXPECT_EQ(detail::sampleRateText(48000), "48000.0");
    EXPECT_EQ(detail::sampleRateText(44100.5), "44100.5");
    EXPECT_EQ(detail::sampleRateText(std::nan("")), "nan");
}

TEST(AUHostedEffect, AFailedAttachKeepsTheEarlierUnit)
{
    AUHostedEffect host;
    auto first = testUnit(plugins::testunits::gain);
    ASSERT_TRUE(host.attach(first, 48000, 512, std::nullopt));
    EXPECT_FALSE(host.attach(testUnit(plugins::testunits::gain), 0, 512, std::nullopt));
    EXPECT_EQ(host.hostedUnit(), first);
    host.detach();
}

TEST(AUHostedEffect, PassesThroughBeforeAttachAndAfterDetach)
{
    AUHostedEffect host;
    auto buffer = ramp(16);
    const auto before = buffer;
    render(host, buffer);
    EXPECT_EQ(buffer, before);

    auto unit = testUnit(plugins::testunits::gain);
    ASSERT_TRUE(host.attach(unit, 48000, 512, gainPreset(0.5)));
    host.detach();
    EXPECT_TRUE(std::holds_alternative<AUHostedEffect::Loading>(host.state()));
    EXPECT_FALSE(host.hostedUnit());
    EXPECT_FALSE(unit->renderResourcesAllocated());
    render(host, buffer);
    EXPECT_EQ(buffer, before);
}

// ---- rendering -------------------------------------------------------------

TEST(AUHostedEffect, RendersLongBuffersInChunksWithRunningSampleTimes)
{
    auto unit = std::make_shared<RecordingUnit>();
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(unit, 48000, 4096, std::nullopt));
    auto buffer = ramp(10000);
    render(host, buffer);
    EXPECT_EQ(unit->calls, (std::vector<RecordingUnit::Call>{{4096, 0}, {4096, 4096}, {1808, 8192}}));
    for (std::size_t i : {0u, 4095u, 4096u, 9999u}) {
        EXPECT_EQ(buffer[2 * i], 2.0f * (i + 1)) << i;
        EXPECT_EQ(buffer[2 * i + 1], -3.0f * (i + 1)) << i;
    }
    render(host, buffer);
    EXPECT_EQ(unit->calls.back(), (RecordingUnit::Call{1808, 18192}));
    host.detach();
}

TEST(AUHostedEffect, RendersOnlyTheFramesOfTheShorterChannelAndNothingForNone)
{
    auto unit = std::make_shared<RecordingUnit>();
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(unit, 48000, 4, std::nullopt));
    std::vector<float> left{1, 1, 7}, right{1, 1};
    host.process(left, right);
    EXPECT_EQ(left, (std::vector<float>{2, 2, 7}));
    EXPECT_EQ(right, (std::vector<float>{3, 3}));
    host.process({}, {});
    EXPECT_EQ(unit->calls.size(), 1u);
    host.detach();
}

TEST(AUHostedEffect, ARenderErrorPassesThroughAndIsReportedOncePerAttach)
{
    AUHostedEffect host;
    std::vector<std::string> reports;
    host.onFailure = [&](const std::string& reason) { reports.push_back(reason); };
    ASSERT_TRUE(host.attach(testUnit(plugins::testunits::failingRenderer), 48000, 4096, std::nullopt));

    EXPECT_FALSE(host.reportPendingFailure()) << "nothing failed yet";
    auto buffer = ramp(10000);
    const auto original = buffer;
    render(host, buffer);
    const std::string expected = "render error " + std::to_string(plugins::testunits::failingRendererStatus);
    EXPECT_EQ(failureReason(host), expected);
    EXPECT_EQ(buffer[2 * 4095], -original[2 * 4095]); // first chunk rendered
    EXPECT_EQ(buffer[2 * 4096], original[2 * 4096]);  // the rest as it came
    EXPECT_EQ(buffer[2 * 9999 + 1], original[2 * 9999 + 1]);
    EXPECT_TRUE(reports.empty()) << "the render thread only raises a flag";
    EXPECT_TRUE(host.reportPendingFailure());
    EXPECT_EQ(reports, std::vector<std::string>{expected});

    auto again = original;
    render(host, again);
    EXPECT_EQ(again, original);
    EXPECT_FALSE(host.reportPendingFailure());
    EXPECT_EQ(reports.size(), 1u);

    host.detach();
    ASSERT_TRUE(host.attach(testUnit(plugins::testunits::failingRenderer), 48000, 4096, std::nullopt));
    render(host, again);
    EXPECT_TRUE(host.reportPendingFailure());
    EXPECT_EQ(reports, (std::vector<std::string>{expected, expected}));
    host.detach();
}

// ---- latency and presets ---------------------------------------------------

TEST(AUHostedEffect, LatencyIsTheUnitsSecondsAtTheAttachedRate)
{
    AUHostedEffect host;
    EXPECT_EQ(host.latencySamples(), 0);
    ASSERT_TRUE(host.attach(testUnit(plugins::testunits::latencyDelay), 48000, 512, std::nullopt));
    EXPECT_EQ(host.latencySamples(), 72); // 1.5 ms
    host.detach();
    EXPECT_EQ(host.latencySamples(), 0);

    ASSERT_TRUE(host.attach(std::make_shared<RecordingUnit>(0.5), 5, 512, std::nullopt));
    EXPECT_EQ(host.latencySamples(), 3); // 2.5 rounds away from zero
    host.detach();
}

TEST(AUHostedEffect, AppliesPresetsOnlyToAReadyUnit)
{
    AUHostedEffect host;
    EXPECT_FALSE(host.applyPresetData(gainPreset(2)));
    auto unit = testUnit(plugins::testunits::gain);
    ASSERT_TRUE(host.attach(unit, 48000, 512, std::nullopt));
    auto& gain = *unit->parameterTree()->parameter(plugins::testunits::gainParameter);
    EXPECT_TRUE(host.applyPresetData(gainPreset(2)));
    EXPECT_EQ(gain.value(), 2.0f);
    const auto array = kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(kelmar::PropertyListValue::Array{}));
    EXPECT_FALSE(host.applyPresetData(array));
    EXPECT_FALSE(host.applyPresetData({1, 2, 3}));
    EXPECT_EQ(gain.value(), 2.0f);
    EXPECT_TRUE(host.isReady());
    host.detach();
}

// The render thread never waits for a control call: a buffer rendered while
// a preset is being applied comes back at once.
TEST(AUHostedEffect, RenderingDoesNotWaitForAPresetBeingApplied)
{
    auto unit = std::make_shared<SlowStateUnit>();
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(unit, 48000, 256, std::nullopt));
    auto applying = std::async(std::launch::async, [&] { return host.applyPresetData(gainPreset(1)); });
    unit->entered.get_future().wait();

    auto rendered = std::async(std::launch::async, [&] {
        std::vector<float> buffer{1, 2};
        render(host, buffer);
        return buffer;
    });
    const bool finished = rendered.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    unit->release.set_value();
    ASSERT_TRUE(finished) << "the buffer waited for the preset";
    EXPECT_EQ(rendered.get(), (std::vector<float>{-1, -2}));
    EXPECT_TRUE(applying.get());
    host.detach();
}

// An installed LV2 plug-in (swh-lv2's mono amplifier, so one instance per
// channel) takes its stored settings and renders without the host
// allocating or freeing.
TEST(AUHostedEffect, HostsAnLV2PluginWithoutAllocatingWhileRendering)
{
    const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
    auto unit = AUHostedEffect::instantiate(plugins::componentTypeEffect, plugins::lv2::subtypeCode(amp),
        plugins::lv2::manufacturerCode(amp), true, 10);
    ASSERT_TRUE(unit.unit) << unit.error.value_or("");
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(unit.unit, 48000, 256, gainPreset(-20)));
    std::vector<float> left(1000), right(1000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(i + 1);
        right[i] = -static_cast<float>(i + 1);
    }
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    {
        test::AllocationCounter counter;
        host.process(left, right);
        EXPECT_EQ(counter.allocations(), 0u);
        EXPECT_EQ(counter.deallocations(), 0u);
    }
    EXPECT_NEAR(left[999], 100.0f, 0.01f);
    EXPECT_NEAR(right[999], -100.0f, 0.01f);
    host.detach();
}

// Reverses each chunk it renders, per channel: right only while its output
// is not the memory it reads, so it says it cannot work in place.
class ReversingUnit final : public plugins::PluginInstance {
public:
    ReversingUnit()
        : PluginInstance({plugins::componentTypeEffect, plugins::fourCharCode("rvrs"), plugins::fourCharCode("Test"), 0, 0}, "Reverser",
            "Test", 1, {})
    {
    }
    bool processesInPlace() const override { return false; }

protected:
    plugins::RenderStatus processEffect(const plugins::RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* in, float* const* out) noexcept override
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) out[c][i] = in[c][frames - 1 - i];
        return plugins::renderOK;
    }
};

struct UnitCase {
    const char* name;
    std::function<std::shared_ptr<plugins::PluginInstance>()> make;
    // What frame f of channel c, holding `in`, becomes, the unit rendering
    // in chunks of 256 frames.
    float (*expected)(const std::vector<float>& in, std::size_t c, std::size_t f);
};

void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }

class BlockHosting : public ::testing::TestWithParam<UnitCase> {};

// A block (the graph's ports, as the chain hands them on) comes out of a
// unit chunk by chunk, rendered in its own place when the unit works in
// place and through the unit's own buffers, copied back, when it cannot;
// without allocating or freeing.
TEST_P(BlockHosting, RendersTheBlockInPlaceOrThroughTheUnitsOwnBuffers)
{
    ASSERT_TRUE(test::AllocationCounter::replacesGlobalOperators());
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(GetParam().make(), 48000, 256, gainPreset(-6)));
    constexpr std::size_t frames = 1000;
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<float> left(frames), right(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = static_cast<float>(i + 1 + pass);
            right[i] = -static_cast<float>(2 * i + 1);
        }
        const auto leftIn = left, rightIn = right;
        {
            test::AllocationCounter counter;
            host.process(left, right);
            EXPECT_EQ(counter.allocations() + counter.deallocations(), 0u);
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const float l = GetParam().expected(leftIn, 0, i), r = GetParam().expected(rightIn, 1, i);
            ASSERT_NEAR(left[i], l, std::fabs(l) * 1e-6f) << "pass " << pass << ", frame " << i;
            ASSERT_NEAR(right[i], r, std::fabs(r) * 1e-6f) << "pass " << pass << ", frame " << i;
        }
    }
    host.detach();
}

INSTANTIATE_TEST_SUITE_P(Units, BlockHosting,
    ::testing::Values(
        UnitCase{"inPlace", [] { return std::make_shared<RecordingUnit>(); },
            [](const std::vector<float>& in, std::size_t c, std::size_t f) { return in[f] * (c == 0 ? 2.0f : 3.0f); }},
        UnitCase{"notInPlace", [] { return std::make_shared<ReversingUnit>(); },
            [](const std::vector<float>& in, std::size_t, std::size_t f) {
                const std::size_t start = f / 256 * 256;
                const std::size_t end = std::min(start + 256, in.size());
                return in[end - 1 - (f - start)];
            }},
        UnitCase{"lv2Amplifier",
            [] {
                const std::string amp = "http://plugin.org.uk/swh-plugins/amp";
                return AUHostedEffect::instantiate(plugins::componentTypeEffect, plugins::lv2::subtypeCode(amp),
                    plugins::lv2::manufacturerCode(amp), true, 10)
                    .unit;
            },
            [](const std::vector<float>& in, std::size_t, std::size_t f) {
                return static_cast<float>(in[f] * std::pow(10.0, -6.0 / 20.0));
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// Control calls from another thread wait for the buffer being rendered; run
// under the sanitizers this shows the lock covers everything it must.
TEST(AUHostedEffect, ControlCallsAndRenderingInterleaveSafely)
{
    AUHostedEffect host;
    ASSERT_TRUE(host.attach(testUnit(plugins::testunits::gain), 48000, 256, std::nullopt));
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        std::vector<float> left(512, 0.25f), right(512, 0.25f);
        while (!stop.load()) host.process(left, right);
    });
    for (int i = 0; i < 200; ++i) {
        host.applyPresetData(gainPreset(i % 2 ? 0.5 : 1.0));
        (void)host.latencySamples();
        if (i % 50 == 0) {
            host.detach();
            host.attach(testUnit(plugins::testunits::gain), 48000, 256, std::nullopt);
        }
    }
    stop = true;
    renderer.join();
    host.detach();
}

} // namespace
