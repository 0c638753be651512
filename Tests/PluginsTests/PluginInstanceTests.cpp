#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/TestUnits.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/PCMBuffer.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include "UnitRendering.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform::plugins;

namespace {

TEST(ComponentRegistry, ListsTheBuiltInsByType)
{
    auto& registry = ComponentRegistry::shared();
    auto names = [](const std::vector<Component>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    };
    EXPECT_EQ(names(registry.components({componentTypeEffect, 0, testunits::manufacturer, 0, 0})),
        (std::vector<std::string>{"Gain", "Latency Delay", "Failing Loader", "Slow Loader"}));
    EXPECT_EQ(names(registry.components({componentTypeMusicEffect, 0, 0, 0, 0})),
        (std::vector<std::string>{"Failing Renderer"}));
    std::vector<std::string> listed;
    for (const auto& c : registry.components({0, 0, testunits::manufacturer, 0, 0}))
        if (c.listed) listed.push_back(c.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"Gain", "Latency Delay"})) << "the test components are unlisted";
    const auto gain = registry.components(testunits::gain);
    ASSERT_EQ(gain.size(), 1u);
    EXPECT_EQ(gain[0].manufacturerName, "Tolvan");
    EXPECT_TRUE(registry.components({fourCharCode("aumu"), 0, 0, 0, 0}).empty());
}

TEST(ComponentRegistry, RefusesDuplicateAndIncompleteRegistrations)
{
    ComponentRegistry registry;
    testunits::registerTestUnits(registry);
    auto factory = [](const Component&) { return InstantiationResult{}; };
    EXPECT_THROW(registry.registerComponent(Component{testunits::gain, "Other", "Other"}, factory), PluginError);
    EXPECT_THROW(registry.registerComponent(Component{{componentTypeEffect, 0, 1, 0, 0}, "x", "y"}, factory),
        PluginError);
}

TEST(ComponentRegistry, InstantiatesOffTheCallersThreadAndKeepsTheOption)
{
    const auto result = instantiateAndWait(ComponentRegistry::shared(), testunits::gain, InstantiationOptions::loadOutOfProcess);
    ASSERT_TRUE(result.unit);
    EXPECT_FALSE(result.error);
    EXPECT_NE(result.thread, std::this_thread::get_id());
    EXPECT_TRUE(result.unit->isLoadedOutOfProcess());
    EXPECT_EQ(result.unit->name(), "Gain");
}

TEST(ComponentRegistry, UnlistedAndFailingComponentsCompleteWithAnError)
{
    auto& registry = ComponentRegistry::shared();
    // Only exact codes instantiate: a search wildcard is not a component.
    for (const ComponentDescription& d : {ComponentDescription{componentTypeEffect, fourCharCode("none"), testunits::manufacturer, 0, 0},
             ComponentDescription{componentTypeEffect, 0, 0, 0, 0}}) {
        const auto result = instantiateAndWait(registry, d);
        EXPECT_FALSE(result.unit);
        EXPECT_NE(result.error.value_or("").find("is installed"), std::string::npos);
    }
    const auto failing = instantiateAndWait(registry, testunits::failingLoader);
    EXPECT_FALSE(failing.unit);
    EXPECT_EQ(failing.error, std::string(testunits::failingLoaderError));
}

TEST(ComponentRegistry, AFactoryThatThrowsCompletesWithItsText)
{
    ComponentRegistry registry;
    const ComponentDescription d{componentTypeEffect, fourCharCode("thrw"), fourCharCode("Test"), 0, 0};
    registry.registerComponent(Component{d, "Thrower", "Test"},
        [](const Component&) -> InstantiationResult { throw std::runtime_error("factory broke"); });
    const auto result = instantiateAndWait(registry, d);
    EXPECT_FALSE(result.unit);
    EXPECT_EQ(result.error, std::string("factory broke"));
}

TEST(PluginInstance, GainRendersThroughThePullCallback)
{
    auto unit = makeTestUnit(testunits::gain);
    prepare(*unit, 48000, 512);
    unit->parameterTree()->parameter(testunits::gainParameter)->setValue(0.5f);
    std::vector<float> left{1, -1, 0.5f}, right{0.25f, 2, -4};
    ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
    EXPECT_EQ(left, (std::vector<float>{0.5f, -0.5f, 0.25f}));
    EXPECT_EQ(right, (std::vector<float>{0.125f, 1, -2}));
}

TEST(PluginInstance, RenderRefusesWhatItCannotDo)
{
    auto unit = makeTestUnit(testunits::gain);
    std::vector<float> left(8, 1), right(8, 1);
    EXPECT_EQ(renderOnce(*unit, left, right), status::renderResourcesNotAllocated);
    prepare(*unit, 48000, 4);
    EXPECT_EQ(renderOnce(*unit, left, right), status::tooManyFramesToProcess);
    left.resize(4);
    right.resize(4);
    unit->outputBus().setEnabled(false);
    EXPECT_EQ(renderOnce(*unit, left, right), status::busDisabled);
    unit->outputBus().setEnabled(true);

    // A pull failure ends the render call with its status.
    auto out = PCMBuffer::make(unit->outputBus().format(), 4);
    out->setFrameLength(4);
    RenderActionFlags flags = 0;
    auto failingPull = [](RenderActionFlags&, const RenderTime&, std::uint32_t, std::int64_t, PlanarBuffers&) {
        return RenderStatus{-77};
    };
    EXPECT_EQ(unit->renderBlock()(flags, RenderTime{}, 4, 0, out->mutablePlanarBuffers(), failingPull), -77);
    EXPECT_EQ(unit->renderBlock()(flags, RenderTime{}, 4, 1, out->mutablePlanarBuffers(), failingPull),
        status::invalidBus);
}

TEST(PluginInstance, OutputBuffersWithoutMemoryUseTheUnitsOwn)
{
    auto unit = makeTestUnit(testunits::gain);
    prepare(*unit, 48000, 16);
    ChannelBuffer buffers[2] = {{1, 0, nullptr}, {1, 0, nullptr}};
    PlanarBuffers list{std::span<ChannelBuffer>(buffers)};
    RenderActionFlags flags = 0;
    auto pull = [](RenderActionFlags&, const RenderTime&, std::uint32_t n, std::int64_t, PlanarBuffers& in) {
        for (auto& b : in.buffers) std::fill_n(static_cast<float*>(b.data), n, 0.75f);
        return renderOK;
    };
    ASSERT_EQ(unit->renderBlock()(flags, RenderTime{}, 16, 0, list, pull), renderOK);
    ASSERT_NE(buffers[1].data, nullptr);
    EXPECT_EQ(buffers[1].dataByteSize, 64u);
    EXPECT_EQ(static_cast<float*>(buffers[1].data)[15], 0.75f);
}

TEST(PluginInstance, FormatsAndAllocationFailWithATextWhenUnusable)
{
    auto unit = makeTestUnit(testunits::gain);
    EXPECT_THROW(unit->inputBus().setFormat(*AudioFormat::interleavedFloat(48000, 2)), PluginError);
    EXPECT_THROW(unit->inputBus().setFormat(*AudioFormat::standard(48000, 3)), PluginError);

    unit->inputBus().setFormat(*AudioFormat::standard(48000, 2));
    unit->outputBus().setFormat(*AudioFormat::standard(44100, 2));
    EXPECT_THROW(unit->allocateRenderResources(), PluginError);

    unit->outputBus().setFormat(*AudioFormat::standard(48000, 2));
    unit->setMaximumFramesToRender(0);
    EXPECT_THROW(unit->allocateRenderResources(), PluginError);
    unit->setMaximumFramesToRender(PluginInstance::frameLimit + 1);
    EXPECT_THROW(unit->allocateRenderResources(), PluginError);
    EXPECT_FALSE(unit->renderResourcesAllocated());

    unit->setMaximumFramesToRender(256);
    unit->allocateRenderResources();
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_THROW(unit->inputBus().setFormat(*AudioFormat::standard(44100, 2)), PluginError);
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->renderResourcesAllocated());
    unit->inputBus().setFormat(*AudioFormat::standard(44100, 2));
}

TEST(PluginInstance, FullStateRestoresParametersThroughAPropertyList)
{
    auto first = makeTestUnit(testunits::gain);
    first->parameterTree()->parameter(testunits::gainParameter)->setValue(2.5f);
    const auto bytes = kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(*first->fullState()));

    auto second = makeTestUnit(testunits::gain);
    second->setFullState(*kelmar::PropertyListSerialization::read(bytes).dictionary());
    EXPECT_EQ(second->parameterTree()->parameter(testunits::gainParameter)->value(), 2.5f);

    // Values are limited to the parameter's range; unknown or mistyped
    // entries are ignored.
    kelmar::PropertyListDictionary values{{"0", kelmar::PropertyListValue(99.0)}, {"7", kelmar::PropertyListValue(1.0)},
        {"x", kelmar::PropertyListValue(1.0)}};
    second->setFullState({{"parameters", kelmar::PropertyListValue(values)}});
    EXPECT_EQ(second->parameterTree()->parameter(testunits::gainParameter)->value(), 4.0f);
    second->setFullState({{"parameters", kelmar::PropertyListValue("not a dictionary")}});
    second->setFullState({{"parameters", kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"0", kelmar::PropertyListValue("1")}})}});
    EXPECT_EQ(second->parameterTree()->parameter(testunits::gainParameter)->value(), 4.0f);
}

TEST(AUParameterTree, ObserversHearChangesUntilRemoved)
{
    auto unit = makeTestUnit(testunits::gain);
    AUParameterTree& tree = *unit->parameterTree();
    ASSERT_EQ(tree.allParameters().size(), 1u);
    const AUParameter& p = *tree.allParameters()[0];
    EXPECT_EQ(p.displayName(), "Gain");
    EXPECT_EQ(p.minValue(), 0.0f);
    EXPECT_EQ(p.maxValue(), 4.0f);
    EXPECT_EQ(p.value(), 1.0f);

    std::vector<std::pair<AUParameterAddress, float>> heard;
    const auto token = tree.addObserver([&](AUParameterAddress a, float v) { heard.emplace_back(a, v); });
    tree.parameter(0)->setValue(3.0f);
    tree.parameter(0)->setValue(std::nanf(""));
    unit->setFullState({{"parameters", kelmar::PropertyListValue(kelmar::PropertyListDictionary{{"0", kelmar::PropertyListValue(-1.0)}})}});
    tree.removeObserver(token);
    tree.parameter(0)->setValue(2.0f);
    EXPECT_EQ(heard, (std::vector<std::pair<AUParameterAddress, float>>{{0, 3.0f}, {0, 0.0f}}));
}

TEST(PluginInstance, LatencyDelayReportsTheDelayItApplies)
{
    auto unit = makeTestUnit(testunits::latencyDelay);
    EXPECT_DOUBLE_EQ(unit->latency(), 0.0015);
    prepare(*unit, 48000, 64);
    // The impulse comes out where the reported latency says, across calls.
    std::vector<float> out;
    for (int call = 0; call < 3; ++call) {
        std::vector<float> left(64, 0), right(64, 0);
        if (call == 0) left[0] = right[0] = 1;
        ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
        out.insert(out.end(), left.begin(), left.end());
    }
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, std::lround(unit->latency() * 48000));
    EXPECT_EQ(peak, 72);
}

TEST(PluginInstance, FailingRendererFailsOnceItsFramesAreUsedUp)
{
    auto unit = makeTestUnit(testunits::failingRenderer);
    prepare(*unit, 48000, 4096);
    std::vector<float> left(4096, 0.5f), right(4096, 0.5f);
    ASSERT_EQ(renderOnce(*unit, left, right), renderOK);
    EXPECT_EQ(left[4095], -0.5f);
    EXPECT_EQ(renderOnce(*unit, left, right), testunits::failingRendererStatus);
    // Allocating again starts the count again.
    unit->deallocateRenderResources();
    unit->allocateRenderResources();
    EXPECT_EQ(renderOnce(*unit, left, right), renderOK);
}

TEST(AudioFormat, StandardNeedsAUsableRateAndChannelCount)
{
    for (double rate : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(AudioFormat::standard(rate, 2)) << rate;
    EXPECT_FALSE(AudioFormat::standard(48000, 0));
    const auto f = AudioFormat::standard(48000, 2);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->isInterleaved());
    EXPECT_EQ(f->channelCount(), 2u);
}

TEST(PCMBuffer, RefusesImpossibleCapacitiesAndTracksFrameLength)
{
    const auto format = *AudioFormat::standard(48000, 2);
    EXPECT_FALSE(PCMBuffer::make(format, 0));
    EXPECT_FALSE(PCMBuffer::make(format, 0x40000000u)); // 4 GiB per channel
    EXPECT_FALSE(PCMBuffer::make(*AudioFormat::interleavedFloat(48000, 2), 16));
    auto buffer = PCMBuffer::make(format, 16);
    ASSERT_TRUE(buffer);
    buffer->setFrameLength(100);
    EXPECT_EQ(buffer->frameLength(), 16u);
    buffer->setFrameLength(5);
    auto& list = buffer->mutablePlanarBuffers();
    ASSERT_EQ(list.numberBuffers(), 2u);
    EXPECT_EQ(list.buffers[1].dataByteSize, 20u);
    EXPECT_EQ(list.buffers[1].data, buffer->floatChannelData()[1]);
}

TEST(FourCharCode, PrintsCodesOrHexadecimal)
{
    EXPECT_EQ(fourCharCodeText(fourCharCode("aufx")), "'aufx'");
    EXPECT_EQ(fourCharCodeText(1), "0x00000001");
}

} // namespace

namespace {

struct Delivered {
    std::shared_ptr<PluginView> controller;
    std::thread::id thread;
};

// Waits up to `seconds` for the view-controller request to complete.
std::optional<Delivered> requestAndWait(PluginInstance& unit, double seconds)
{
    auto m = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto result = std::make_shared<std::optional<Delivered>>();
    unit.requestViewController([=](std::shared_ptr<PluginView> controller) {
        std::lock_guard g(*m);
        *result = Delivered{std::move(controller), std::this_thread::get_id()};
        cv->notify_all();
    });
    std::unique_lock lock(*m);
    cv->wait_for(lock, std::chrono::duration<double>(seconds), [&] { return result->has_value(); });
    return *result;
}

} // namespace

TEST(PluginViewTest, ScriptedOutcomesDeliverOffTheCallersThread)
{
    using Outcome = PluginViewScript::Outcome;
    auto unit = makeTestUnit(testunits::gain);
    ASSERT_TRUE(unit);

    // A unit that was not scripted has no view of its own.
    auto plain = requestAndWait(*unit, 5);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->controller, nullptr);
    EXPECT_NE(plain->thread, std::this_thread::get_id());

    unit->setPluginViewScript({Outcome::immediate, {600, 400}, 0});
    auto immediate = requestAndWait(*unit, 5);
    ASSERT_TRUE(immediate && immediate->controller);
    EXPECT_EQ(immediate->controller->preferredContentSize(), (ViewSize{600, 400}));

    unit->setPluginViewScript({Outcome::never, {600, 400}, 0});
    EXPECT_FALSE(requestAndWait(*unit, 0.2));

    const auto start = std::chrono::steady_clock::now();
    unit->setPluginViewScript({Outcome::late, {700, 500}, 0.15});
    auto late = requestAndWait(*unit, 5);
    ASSERT_TRUE(late && late->controller);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    EXPECT_EQ(late->controller->preferredContentSize(), (ViewSize{700, 500}));
}

TEST(PluginViewTest, TinyControllerGrowsAndTellsItsObservers)
{
    auto unit = makeTestUnit(testunits::gain);
    ASSERT_TRUE(unit);
    unit->setPluginViewScript({PluginViewScript::Outcome::tinyThenValid, {640, 480}, 0.1});
    auto tiny = requestAndWait(*unit, 5);
    ASSERT_TRUE(tiny && tiny->controller);
    auto controller = tiny->controller;

    std::mutex m;
    std::condition_variable cv;
    std::vector<ViewSize> seen;
    const auto token = controller->observePreferredContentSize([&](ViewSize size) {
        std::lock_guard g(m);
        seen.push_back(size);
        cv.notify_all();
    });
    // The growth may already have happened before the observer was added.
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(5),
        [&] { return controller->preferredContentSize() == ViewSize{640, 480}; });
    EXPECT_EQ(controller->preferredContentSize(), (ViewSize{640, 480}));
    lock.unlock();

    controller->removeObserver(token);
    controller->setPreferredContentSize({800, 600});
    std::lock_guard g(m);
    for (const auto& size : seen) EXPECT_EQ(size, (ViewSize{640, 480}));

    // The growth above may have come before the observer did; a change made
    // now reaches an observer that is still registered, and only that one.
    const std::size_t seenBefore = seen.size();
    std::vector<ViewSize> told;
    const auto other = controller->observePreferredContentSize([&](ViewSize size) { told.push_back(size); });
    controller->setPreferredContentSize({700, 500});
    EXPECT_EQ(told, (std::vector<ViewSize>{{700, 500}}));
    EXPECT_EQ(seen.size(), seenBefore);
    controller->removeObserver(other);
}

TEST(PluginViewTest, LatencyDelaysOwnEditorSetsTheUnitsParametersAndOutlivesIt)
{
    auto unit = makeTestUnit(testunits::latencyDelay);
    ASSERT_TRUE(unit);
    auto delivered = requestAndWait(*unit, 5);
    ASSERT_TRUE(delivered && delivered->controller);
    auto controller = delivered->controller;
    EXPECT_EQ(controller->preferredContentSize(), testunits::latencyDelayViewSize);
    EXPECT_EQ(controller->pluginName(), "Latency Delay");
    ASSERT_TRUE(controller->parameters());
    AUParameter* delay = controller->parameters()->parameter(testunits::delayMillisecondsParameter);
    ASSERT_TRUE(delay);
    delay->setValue(12.5f);
    EXPECT_EQ(unit->parameterTree()->parameter(testunits::delayMillisecondsParameter)->value(), 12.5f);

    // The editor may still be on screen when the unit is released.
    unit.reset();
    delay->setValue(3.0f);
    EXPECT_EQ(delay->value(), 3.0f);
}
