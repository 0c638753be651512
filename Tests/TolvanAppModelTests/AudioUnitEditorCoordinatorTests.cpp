// The plug-in editor coordinator with a scripted window factory, a manual
// clock and a main queue the test drains, over a registry of test plug-ins.

#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"
#include "TolvanAppModel/PluginEditorSizing.hpp"

#include "Platform/Plugins/AUParameterTree.hpp"
#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/FourCharCode.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

using namespace tolvan;
namespace plugins = platform::plugins;

namespace {

using Outcome = plugins::PluginViewScript::Outcome;

// A window the plug-in draws itself, as a host sees it: it opens (or says
// why not), names its size, hears values and sends the user's.
class FakePluginWindow : public plugins::PluginWindow {
public:
    std::uint64_t open(std::uint64_t parent, Callbacks callbacks) override
    {
        if (!refusal.empty()) throw plugins::PluginError(refusal);
        callbacks_ = std::move(callbacks);
        parent_ = parent;
        if (callbacks_.resize) callbacks_.resize(size);
        return 99;
    }
    void close(std::uint64_t parent) override
    {
        if (parent == parent_) parent_ = 0;
    }
    void parameterChanged(plugins::AUParameterAddress address, float value) override { received.emplace_back(address, value); }
    bool idle() override { return true; }

    // The user sets a value in it.
    void edit(plugins::AUParameterAddress address, float value) { callbacks_.edit(address, value); }
    bool isOpen() const { return parent_ != 0; }

    std::string refusal;
    plugins::ViewSize size{500, 300};
    std::vector<std::pair<plugins::AUParameterAddress, float>> received;

private:
    Callbacks callbacks_;
    std::uint64_t parent_ = 0;
};

class TestUnit : public plugins::PluginInstance {
public:
    explicit TestUnit(const plugins::Component& c)
        : PluginInstance(c.description, c.name, c.manufacturerName, 1,
              {{0, "drive", "Drive", 0, 10, 1}, {1, "mix", "Mix", 0, 1, 0.5f}})
    {
    }

    // One factory preset, "Crunch": drive 8.
    std::vector<std::string> factoryPresetNames() const override { return {"Crunch"}; }
    bool applyFactoryPreset(std::size_t index) override
    {
        if (index != 0) return false;
        parameterTree()->parameter(0)->setValue(8);
        return true;
    }

    std::shared_ptr<plugins::PluginWindow> ownWindow;

protected:
    std::shared_ptr<plugins::PluginWindow> makePluginWindow() override { return ownWindow; }

    plugins::RenderStatus processEffect(const plugins::RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) output[c][i] = input[c][i];
        return 0;
    }
};

// What one window was asked to show, kept after the window is gone.
struct WindowRecord {
    std::string title;
    std::string showing; // "loading", "failure", "generic", "plugin"
    std::string text;    // failure message or generic explanation
    double width = 0;
    double height = 0;
    bool closed = false;
    std::function<void()> retry;
    PluginEditorWindowPort::ParameterChange onParameterChange;
    PluginEditorWindowPort::FactoryPresets presets;
    std::vector<plugins::AUParameter*> parameters;
    std::map<std::uint64_t, float> initialValues;
    std::shared_ptr<plugins::PluginView> controller;
    PluginEditorWindowPort* window = nullptr;
};

class FakeWindow : public PluginEditorWindowPort {
public:
    explicit FakeWindow(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) { record_->window = this; }
    ~FakeWindow() override { record_->window = nullptr; }

    void showLoading(const std::string&) override { record_->showing = "loading"; }
    void showFailure(const std::string& message, std::function<void()> retry) override
    {
        record_->showing = "failure";
        record_->text = message;
        record_->retry = std::move(retry);
    }
    void showGenericEditor(const std::string&, const std::string& explanation,
        std::vector<plugins::AUParameter*> parameters, std::map<std::uint64_t, float> initialValues,
        ParameterChange onParameterChange, FactoryPresets presets) override
    {
        record_->showing = "generic";
        record_->presets = std::move(presets);
        record_->text = explanation;
        record_->parameters = std::move(parameters);
        record_->initialValues = std::move(initialValues);
        record_->onParameterChange = std::move(onParameterChange);
    }
    std::optional<std::string> showPluginView(
        std::shared_ptr<plugins::PluginView> controller, double width, double, PluginWindowEdit edit) override
    {
        if (const auto& own = controller->pluginWindow()) {
            // The window belongs to the controller: holding the controller
            // from its callbacks would keep both alive for good.
            plugins::PluginWindow::Callbacks callbacks{std::move(edit),
                [weak = std::weak_ptr<plugins::PluginView>(controller)](plugins::ViewSize size) {
                    if (const auto controller = weak.lock()) controller->setPreferredContentSize(size);
                }};
            try {
                own->open(1, std::move(callbacks));
            } catch (const std::exception& e) {
                return e.what();
            }
        }
        record_->showing = "plugin";
        record_->controller = controller;
        controller->setViewWidth(width);
        return std::nullopt;
    }
    void setContentSize(double width, double height) override
    {
        record_->width = width;
        record_->height = height;
    }
    double contentWidth() const override { return record_->width; }
    double contentHeight() const override { return record_->height; }
    bool screenVisibleSize(double& width, double& height) const override
    {
        width = 1000;
        height = 700;
        return true;
    }
    void center() override {}
    void bringToFront() override {}
    void close() override
    {
        if (record_->closed) return;
        record_->closed = true;
        if (willClose) willClose();
    }

private:
    std::shared_ptr<WindowRecord> record_;
};

struct ManualWorld {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<std::function<void()>> main;
    double now = 0;
    std::multimap<double, std::function<void()>> timers;
    std::vector<std::shared_ptr<WindowRecord>> windows;
    std::vector<std::function<void()>> released;

    // Runs everything posted to the main thread, including what that posts.
    void drain()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard g(lock);
                if (main.empty()) return;
                work = std::move(main.front());
                main.pop_front();
            }
            work();
        }
    }

    // Drains the main queue until `done` holds, waiting for other threads.
    bool settle(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            drain();
            if (done()) return true;
            std::unique_lock g(lock);
            if (!posted.wait_until(g, limit, [&] { return !main.empty(); })) return false;
        }
    }

    // Moves the clock, firing due timers in order.
    void advance(double seconds)
    {
        const double until = now + seconds;
        drain();
        for (;;) {
            auto first = timers.begin();
            if (first == timers.end() || first->first > until) break;
            now = first->first;
            auto work = std::move(first->second);
            timers.erase(first);
            work();
            drain();
        }
        now = until;
    }
};

class ManualEnvironment : public PluginEditorEnvironment {
public:
    explicit ManualEnvironment(ManualWorld& world) : world_(world) {}
    void postToMain(std::function<void()> work) override
    {
        std::lock_guard g(world_.lock);
        world_.main.push_back(std::move(work));
        world_.posted.notify_all();
    }
    void after(double seconds, std::function<void()> work) override
    {
        world_.timers.emplace(world_.now + seconds, std::move(work));
    }
    // In order and at once: the order of a serial queue is what matters here.
    SerialExecutor makeSerialQueue(const std::string& label) override
    {
        if (label.find("release") != std::string::npos)
            return [this](std::function<void()> work) { world_.released.push_back(work), work(); };
        return [](std::function<void()> work) { work(); };
    }
    std::unique_ptr<PluginEditorWindowPort> makeWindow(const std::string& title) override
    {
        auto record = std::make_shared<WindowRecord>();
        record->title = title;
        world_.windows.push_back(record);
        return std::make_unique<FakeWindow>(record);
    }

private:
    ManualWorld& world_;
};

const plugins::ComponentDescription testComponent{
    plugins::componentTypeEffect, plugins::fourCharCode("tdrv"), plugins::fourCharCode("Tstm"), 0, 0};

kelmar::EffectSlot pluginSlot(const std::string& id = "slot-1")
{
    kelmar::EffectSlot slot;
    slot.id = id;
    slot.kind = kelmar::EffectKind::audioUnit;
    slot.auComponent = kelmar::AUComponentKey{testComponent.componentType, testComponent.componentSubType,
        testComponent.componentManufacturer, "Drive & Tone", "Test"};
    return slot;
}

class CoordinatorTest : public testing::Test {
public:
    void SetUp() override
    {
        registry.registerComponent(plugins::Component{testComponent, "Drive & Tone", "Test", 1},
            [this](const plugins::Component& c) -> plugins::InstantiationResult {
                if (gate) gate->wait();
                if (failInstantiation) return {nullptr, std::string("The component refused to load."), 0};
                auto unit = std::make_shared<TestUnit>(c);
                unit->setPluginViewScript(script);
                unit->ownWindow = pluginWindow;
                units.push_back(unit);
                return {unit, std::nullopt, 0};
            });
        coordinator = std::make_unique<AudioUnitEditorCoordinator>(
            registry, std::make_unique<ManualEnvironment>(world));
    }

    void openSlot(const kelmar::EffectSlot& slot)
    {
        coordinator->open(slot, "Music", [this](const kelmar::EffectSlot& s) { changes.push_back(s); });
    }
    bool loaded(const std::string& id = "slot-1")
    {
        return world.settle([&] { return !coordinator->loadingSlotIDs().contains(id); });
    }
    WindowRecord& window() { return *world.windows.back(); }
    // The load finished and the view was asked for: its 5 s deadline runs.
    bool viewRequested()
    {
        const double due = world.now + AudioUnitEditorCoordinator::viewDeadlineSeconds;
        const auto before = world.timers.count(due);
        return world.settle([&] { return world.timers.count(due) > before; });
    }
    bool isLoading(const std::string& id = "slot-1") { return coordinator->loadingSlotIDs().contains(id); }

    plugins::ComponentRegistry registry;
    ManualWorld world;
    std::unique_ptr<AudioUnitEditorCoordinator> coordinator;
    plugins::PluginViewScript script;
    std::shared_ptr<FakePluginWindow> pluginWindow;
    bool failInstantiation = false;
    std::shared_future<void> *gate = nullptr;
    std::vector<std::shared_ptr<TestUnit>> units;
    std::vector<kelmar::EffectSlot> changes;
};

TEST_F(CoordinatorTest, OpensOnlyPluginSlotsAndOneWindowPerSlot)
{
    kelmar::EffectSlot eq = pluginSlot();
    eq.kind = kelmar::EffectKind::eq10;
    openSlot(eq);
    kelmar::EffectSlot noComponent = pluginSlot();
    noComponent.auComponent.reset();
    openSlot(noComponent);
    EXPECT_TRUE(coordinator->openSlotIDs().empty());
    EXPECT_TRUE(world.windows.empty());

    openSlot(pluginSlot());
    openSlot(pluginSlot());
    EXPECT_EQ(world.windows.size(), 1u);
    EXPECT_EQ(window().title, "Drive & Tone - Music");
    EXPECT_EQ(window().showing, "loading");
    EXPECT_TRUE(coordinator->openSlotIDs().contains("slot-1"));
    EXPECT_TRUE(isLoading());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(units.size(), 1u);
    EXPECT_TRUE(units[0]->isLoadedOutOfProcess());
    EXPECT_TRUE(units[0]->renderResourcesAllocated());
}

TEST_F(CoordinatorTest, ViewOutcomesChooseTheEditor)
{
    struct Case {
        const char* name;
        plugins::PluginViewScript script;
        double advance;
        const char* showing;
        double width, height;
        bool fallback;
    };
    const std::string noWindow =
        "This plug-in does not provide a custom window. These are its published controls.";
    const Case cases[] = {
        {"none", {Outcome::none, {}, 0}, 0, "generic", 480, 420, true},
        {"valid", {Outcome::immediate, {700, 500}, 0}, 0, "plugin", 700, 500, false},
        {"oversized", {Outcome::immediate, {3000, 2000}, 0}, 0, "plugin", 1100, 800, false},
        {"no answer", {Outcome::never, {}, 0}, 0, "", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        const std::string id = std::string("slot-") + c.name;
        openSlot(pluginSlot(id));
        if (c.script.outcome == Outcome::never) {
            // No answer: the 5 s view deadline shows the generic editor.
            ASSERT_TRUE(viewRequested());
            EXPECT_TRUE(isLoading(id));
            world.advance(4.9);
            EXPECT_TRUE(isLoading(id));
            world.advance(0.2);
            EXPECT_FALSE(isLoading(id));
            EXPECT_EQ(window().showing, "generic");
            EXPECT_EQ(window().text, noWindow);
            EXPECT_TRUE(coordinator->fallbackSlotIDs().contains(id));
            continue;
        }
        ASSERT_TRUE(loaded(id));
        EXPECT_EQ(window().showing, c.showing);
        EXPECT_EQ(window().width, c.width);
        EXPECT_EQ(window().height, c.height);
        EXPECT_EQ(coordinator->fallbackSlotIDs().contains(id), c.fallback);
    }
}

TEST_F(CoordinatorTest, OpenDeadlineShowsFailureAndRetryOpensAnew)
{
    std::promise<void> release;
    std::shared_future<void> gateFuture = release.get_future().share();
    gate = &gateFuture;
    openSlot(pluginSlot());
    world.advance(14.9);
    EXPECT_TRUE(isLoading());
    world.advance(0.2);
    EXPECT_FALSE(isLoading());
    EXPECT_TRUE(coordinator->failedSlotIDs().contains("slot-1"));
    EXPECT_EQ(window().showing, "failure");
    EXPECT_EQ(window().text,
        "The plug-in did not finish opening. Retry, or remove it; your saved settings remain available.");

    // The unit arriving after the failure is not shown, and is given back.
    release.set_value();
    // The unit is recorded on the loading thread before it is handed back:
    // once it has been given back, reading the record on this thread is safe.
    ASSERT_TRUE(world.settle([&] { return !world.released.empty(); }));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_FALSE(units[0]->renderResourcesAllocated());
    EXPECT_EQ(window().showing, "failure");

    gate = nullptr;
    const auto failed = world.windows.back();
    failed->retry();
    EXPECT_TRUE(failed->closed);
    ASSERT_EQ(world.windows.size(), 2u);
    EXPECT_EQ(window().title, failed->title);
    EXPECT_FALSE(coordinator->failedSlotIDs().contains("slot-1"));
    ASSERT_TRUE(loaded());
    EXPECT_EQ(window().showing, "generic");
}

TEST_F(CoordinatorTest, LoadingFailuresShowTheirTexts)
{
    failInstantiation = true;
    openSlot(pluginSlot("refused"));
    ASSERT_TRUE(loaded("refused"));
    EXPECT_EQ(window().text, "The component refused to load.");
    failInstantiation = false;

    kelmar::EffectSlot broken = pluginSlot("broken");
    broken.audioUnitPreset = std::vector<std::uint8_t>{'n', 'o', 't'};
    openSlot(broken);
    ASSERT_TRUE(loaded("broken"));
    EXPECT_EQ(window().showing, "failure");
    EXPECT_EQ(window().text, "The saved plug-in settings could not be restored.");
    EXPECT_FALSE(units.back()->renderResourcesAllocated());
    EXPECT_TRUE(coordinator->failedSlotIDs().contains("broken"));
}

TEST_F(CoordinatorTest, ClosingWhileLoadingReleasesTheLateUnit)
{
    std::promise<void> release;
    std::shared_future<void> gateFuture = release.get_future().share();
    gate = &gateFuture;
    openSlot(pluginSlot());
    coordinator->close("slot-1");
    EXPECT_TRUE(coordinator->openSlotIDs().empty());
    EXPECT_TRUE(coordinator->loadingSlotIDs().empty());
    release.set_value();
    ASSERT_TRUE(world.settle([&] { return !world.released.empty(); }));
    ASSERT_EQ(units.size(), 1u);
    EXPECT_FALSE(units[0]->renderResourcesAllocated());
    world.advance(20);
    EXPECT_TRUE(coordinator->failedSlotIDs().empty());
    EXPECT_NE(world.windows.back()->showing, "failure");
}

TEST_F(CoordinatorTest, ViewArrivingAfterTheDeadlineReplacesTheGenericEditor)
{
    script = {Outcome::late, {700, 500}, 0.3};
    openSlot(pluginSlot());
    ASSERT_TRUE(viewRequested());
    world.advance(5.0);
    EXPECT_EQ(window().showing, "generic");
    EXPECT_TRUE(coordinator->fallbackSlotIDs().contains("slot-1"));
    ASSERT_TRUE(world.settle([&] { return window().showing == "plugin"; }));
    EXPECT_FALSE(coordinator->fallbackSlotIDs().contains("slot-1"));
    EXPECT_EQ(window().width, 700);

    // Still ready to capture: a change made in the plug-in's view is saved.
    units[0]->parameterTree()->parameter(0)->setValue(3);
    ASSERT_TRUE(world.settle([&] { return world.timers.size() > 1; }));
    world.advance(0.2);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(CoordinatorTest, TinyViewFallsBackAndGrowingViewReturns)
{
    script = {Outcome::tinyThenValid, {800, 600}, 1000};
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(window().showing, "plugin");
    EXPECT_EQ(window().width, 640);
    EXPECT_EQ(window().height, 440);
    auto controller = window().controller;
    ASSERT_TRUE(controller);
    world.advance(2.1);
    EXPECT_EQ(window().showing, "generic");
    EXPECT_EQ(window().text,
        "The plug-in\u2019s native window did not finish opening. These are its published controls; close and "
        "reopen to retry the native window.");
    EXPECT_TRUE(coordinator->fallbackSlotIDs().contains("slot-1"));

    controller->setPreferredContentSize({800, 600});
    world.drain();
    EXPECT_EQ(window().showing, "plugin");
    EXPECT_FALSE(coordinator->fallbackSlotIDs().contains("slot-1"));
    EXPECT_EQ(window().width, 800);

    // Growing while shown follows the screen's limit (1000 x 700 less 48).
    controller->setPreferredContentSize({2000, 2000});
    world.drain();
    EXPECT_EQ(window().width, 952);
    EXPECT_EQ(window().height, 652);
    controller->setPreferredContentSize({100, 100});
    world.drain();
    EXPECT_EQ(window().width, 952);
}

// A window the plug-in draws itself talks only through the parameters: what
// the user sets there reaches the unit and the slot, values set elsewhere
// reach it, and its own values do not come back to it.
TEST_F(CoordinatorTest, APluginsOwnWindowTalksThroughTheParameters)
{
    pluginWindow = std::make_shared<FakePluginWindow>();
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(window().showing, "plugin");
    EXPECT_TRUE(pluginWindow->isOpen());
    EXPECT_EQ(window().width, 500) << "the size it names as it opens";
    EXPECT_EQ(window().height, 300);
    plugins::AUParameterTree& tree = *units[0]->parameterTree();

    for (const float value : {3.0f, 4.0f, 50.0f}) pluginWindow->edit(0, value);
    world.drain();
    EXPECT_EQ(tree.parameter(0)->value(), 10.0f) << "limited to its range";
    EXPECT_TRUE(pluginWindow->received.empty()) << pluginWindow->received.size() << " values came back";
    world.advance(0.2);
    ASSERT_EQ(changes.size(), 1u);
    const auto state = kelmar::PropertyListSerialization::read(*changes[0].audioUnitPreset);
    ASSERT_TRUE(state.dictionary());
    double drive = 0;
    EXPECT_TRUE(state.dictionary()->at("parameters").dictionary()->at("0").number(drive));
    EXPECT_EQ(drive, 10.0);

    tree.parameter(1)->setValue(0.25f);
    world.drain();
    EXPECT_EQ(pluginWindow->received, (std::vector<std::pair<plugins::AUParameterAddress, float>>{{1, 0.25f}}));
    pluginWindow->edit(1, 2.0f);
    pluginWindow->edit(12, 1.0f); // no such parameter
    world.drain();
    EXPECT_EQ(pluginWindow->received.size(), 1u);

    // It is a valid view: no fallback once the view check runs.
    world.advance(AudioUnitEditorCoordinator::viewCheckSeconds + 1);
    EXPECT_EQ(window().showing, "plugin");
    EXPECT_FALSE(coordinator->fallbackSlotIDs().contains("slot-1"));
}

TEST_F(CoordinatorTest, APluginWindowThatCannotOpenGivesTheGenericEditorWithTheReason)
{
    pluginWindow = std::make_shared<FakePluginWindow>();
    pluginWindow->refusal = "The plug-in\u2019s own window needs the LV2 feature urn:test:access, which Tolvan does "
                            "not give it.";
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    EXPECT_EQ(window().showing, "generic");
    EXPECT_EQ(window().text, pluginWindow->refusal + " These are its published controls.");
    EXPECT_TRUE(coordinator->fallbackSlotIDs().contains("slot-1"));

    // Values set in the generic editor go nowhere else.
    window().onParameterChange(*window().parameters[0], 2.0f);
    world.drain();
    EXPECT_EQ(units[0]->parameterTree()->parameter(0)->value(), 2.0f);
    EXPECT_TRUE(pluginWindow->received.empty());
}

TEST_F(CoordinatorTest, CapturesAreDebouncedAndSkipUnchangedStates)
{
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(window().showing, "generic");
    ASSERT_EQ(window().parameters.size(), 2u);
    EXPECT_EQ(window().initialValues.at(0), 1.0f);
    plugins::AUParameter& drive = *window().parameters[0];

    for (int step = 1; step <= 5; ++step) {
        window().onParameterChange(drive, float(step));
        world.advance(0.1);
    }
    EXPECT_TRUE(changes.empty());
    world.advance(0.03);
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(changes[0].audioUnitPreset);
    const auto state = kelmar::PropertyListSerialization::read(*changes[0].audioUnitPreset);
    ASSERT_TRUE(state.dictionary());
    EXPECT_EQ(units[0]->parameterTree()->parameter(0)->value(), 5.0f);

    // Setting the same value again captures an equal state: nothing is sent.
    window().onParameterChange(drive, 5.0f);
    world.advance(0.2);
    EXPECT_EQ(changes.size(), 1u);

    // A change the plug-in makes itself is captured too.
    units[0]->parameterTree()->parameter(1)->setValue(0.9f);
    world.advance(0.2);
    EXPECT_EQ(changes.size(), 2u);
}

// Choosing a factory preset applies it, shows its values and stores it.
TEST_F(CoordinatorTest, FactoryPresetsAreOfferedAppliedAndCaptured)
{
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(window().showing, "generic");
    EXPECT_EQ(window().presets.names, std::vector<std::string>{"Crunch"});
    ASSERT_TRUE(window().presets.choose);
    window().presets.choose(0);
    world.advance(0.2);
    EXPECT_EQ(units[0]->parameterTree()->parameter(0)->value(), 8.0f);
    EXPECT_EQ(window().initialValues.at(0), 8.0f) << "the editor shows the preset's values";
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(changes[0].audioUnitPreset);
}

TEST_F(CoordinatorTest, ClosingCapturesOnlyThroughTheCloseButtonOrToggle)
{
    struct Case {
        const char* name;
        std::function<void(CoordinatorTest&)> close;
        bool delivers;
    };
    const Case cases[] = {
        {"close button", [](CoordinatorTest& t) { t.window().window->close(); }, true},
        {"toggle", [](CoordinatorTest& t) { t.coordinator->toggle(pluginSlot(), "Music", [&t](const auto& s) {
                                                 t.changes.push_back(s);
                                             }); },
            true},
        {"close(slotID:)", [](CoordinatorTest& t) { t.coordinator->close("slot-1"); }, false},
        {"closeEditors", [](CoordinatorTest& t) { t.coordinator->closeEditors({pluginSlot("x"), pluginSlot()}); },
            false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changes.clear();
        openSlot(pluginSlot());
        ASSERT_TRUE(loaded());
        plugins::AUParameter& drive = *window().parameters[0];
        window().onParameterChange(drive, drive.value() + 1);
        world.advance(0.05);
        auto* unit = units.back().get();
        c.close(*this);
        EXPECT_TRUE(coordinator->openSlotIDs().empty());
        EXPECT_TRUE(window().closed);
        world.advance(1);
        EXPECT_EQ(changes.size(), c.delivers ? 1u : 0u);
        EXPECT_FALSE(unit->renderResourcesAllocated());
    }
}

TEST_F(CoordinatorTest, CaptureOfAClosedSessionIsDroppedOnceTheSlotReopened)
{
    openSlot(pluginSlot());
    ASSERT_TRUE(loaded());
    plugins::AUParameter& drive = *window().parameters[0];
    window().onParameterChange(drive, 7);
    std::deque<std::function<void()>> heldWork;
    // The close button's capture waits on the main queue; the slot reopens
    // before it is delivered.
    {
        ManualWorld& w = world;
        auto* record = world.windows.back().get();
        std::deque<std::function<void()>> held;
        record->window->close();
        std::lock_guard g(w.lock);
        held.swap(w.main);
        w.main.clear();
        heldWork = std::move(held);
    }
    openSlot(pluginSlot());
    EXPECT_EQ(coordinator->openSlotIDs().size(), 1u);
    for (auto& work : heldWork) work();
    ASSERT_TRUE(loaded());
    world.advance(1);
    EXPECT_TRUE(changes.empty());
}

// A plug-in view still being built asks for tiny sizes: they are no request.
TEST(PluginEditorSizing, SizesBelowTheSmallestRequestKeepTheCurrentOneAndNothingGoesBelowTheMinimum)
{
    struct Case {
        Size requested, current, result;
    };
    for (const auto& c : std::vector<Case>{
             {{0, 0}, {520, 360}, {520, 360}},
             {{500, 100}, {520, 360}, {520, 360}},
             {{239, 500}, {520, 360}, {520, 360}},
             {{240, 140}, {520, 360}, {360, 220}},
             {{300, 200}, {520, 360}, {360, 220}},
             {{800, 600}, {520, 360}, {800, 600}},
             {{10, 10}, {300, 100}, {360, 220}}, // the current size is raised too
         })
        EXPECT_EQ(PluginEditorSizing::contentSize(c.requested, c.current), c.result)
            << c.requested.width << "x" << c.requested.height;
}

// A frame too small for the minimum content moves the window but keeps its size.
TEST(PluginEditorSizing, ATooSmallFrameKeepsTheCurrentSizeAtTheNewOrigin)
{
    const Size minimum{360, 248}; // 360 x 220 of content under a 28-point title bar
    const Size current{520, 388};
    struct Case {
        Rect requested, result;
    };
    for (const auto& c : std::vector<Case>{
             {{300, 200, 100, 100}, {300, 200, 520, 388}},
             {{40, 50, 700, 200}, {40, 50, 700, 388}},   // too low: the current height, the width asked
             {{40, 50, 300, 900}, {40, 50, 520, 900}},   // too narrow: the current width
             {{40, 50, 400, 300}, {40, 50, 400, 300}},   // big enough: smaller than now is fine
             {{-20, 10, 900, 700}, {-20, 10, 900, 700}},
         })
        EXPECT_EQ(PluginEditorSizing::frame(c.requested, current, minimum), c.result)
            << c.requested.width << "x" << c.requested.height;
    // A window smaller than the minimum frame (never shown yet) still ends at the minimum.
    EXPECT_EQ(PluginEditorSizing::frame({5, 6, 10, 10}, {100, 100}, minimum), (Rect{5, 6, 360, 248}));
}

} // namespace
