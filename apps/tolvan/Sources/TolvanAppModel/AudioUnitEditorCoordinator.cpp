#include "TolvanAppModel/AudioUnitEditorCoordinator.hpp"

#include "Platform/Plugins/AUParameterTree.hpp"
#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "PropertyLists/PropertyListSerialization.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <optional>

namespace tolvan {

namespace plugins = platform::plugins;

namespace {

constexpr const char* openTimeoutText =
    "The plug-in did not finish opening. Retry, or remove it; your saved settings remain available.";
constexpr const char* notOpenedText = "The plug-in could not be opened.";
constexpr const char* restoreFailedText = "The saved plug-in settings could not be restored.";
constexpr const char* initializeFailedText = "The plug-in editor could not initialize: ";
constexpr const char* noCustomWindowText =
    "This plug-in does not provide a custom window. These are its published controls.";
constexpr const char* publishedControlsText = " These are its published controls.";
constexpr const char* nativeWindowFailedText =
    "The plug-in\u2019s native window did not finish opening. These are its published controls; close and "
    "reopen to retry the native window.";

// Plug-in views report tiny sizes while they are being built: below this
// a size is no request at all.
constexpr double smallestWidth = 240;
constexpr double smallestHeight = 140;

AudioUnitEditorCoordinator* sharedCoordinator = nullptr;

void cancel(std::shared_ptr<bool>& item)
{
    if (item) *item = true;
    item.reset();
}

} // namespace

struct AudioUnitEditorCoordinator::LoadResult {
    std::shared_ptr<plugins::PluginInstance> unit;
    plugins::AUParameterTree* tree = nullptr;
    std::map<std::uint64_t, float> values;
    std::optional<std::string> error;
};

class AudioUnitEditorCoordinator::Session {
public:
    Session(const kelmar::EffectSlot& slot, std::unique_ptr<PluginEditorWindowPort> window,
        SlotChangeHandler onChange, std::uint64_t generation, PluginEditorEnvironment::SerialExecutor stateQueue)
        : slotID(slot.id), generation(generation), window(std::move(window)), slot(slot),
          stateQueue(std::move(stateQueue)), onChange(std::move(onChange))
    {
    }

    const std::string slotID;
    const std::uint64_t generation;
    const std::unique_ptr<PluginEditorWindowPort> window;
    kelmar::EffectSlot slot;
    std::shared_ptr<plugins::PluginInstance> unit;
    plugins::AUParameterTree* tree = nullptr;
    std::map<std::uint64_t, float> parameterValues;
    // What the generic editor says about the missing plug-in window.
    std::string explanation;
    const PluginEditorEnvironment::SerialExecutor stateQueue;
    std::optional<std::uint64_t> observerToken;
    std::shared_ptr<bool> pendingCapture;
    std::shared_ptr<bool> loadingDeadline;
    std::shared_ptr<plugins::PluginView> observedController;
    // The window the plug-in draws itself, while it is shown.
    std::shared_ptr<plugins::PluginWindow> pluginWindow;
    // Values that window set which the unit has not reported back yet: they
    // are not sent back to it, so a knob being dragged does not jump back.
    std::map<std::uint64_t, std::deque<float>> windowEdits;
    std::optional<std::uint64_t> viewSizeToken;
    bool readyToCapture = false;
    SlotChangeHandler onChange;
    // Where a retry reopens the editor, so the new window keeps the title.
    std::string appName;
    // Lets the debounced capture and the retry hold the session weakly.
    const std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void dropViewSizeObserver()
    {
        if (observedController && viewSizeToken) observedController->removeObserver(*viewSizeToken);
        observedController.reset();
        viewSizeToken.reset();
    }
};

AudioUnitEditorCoordinator::AudioUnitEditorCoordinator(plugins::ComponentRegistry& registry,
    std::unique_ptr<PluginEditorEnvironment> environment, QObject* parent)
    : QObject(parent), registry_(registry), environment_(std::shared_ptr<PluginEditorEnvironment>(std::move(environment))),
      releaseQueue_(environment_->makeSerialQueue("com.quorvanetlabs.tolvan.editor-release")),
      alive_(std::make_shared<bool>(true))
{
}

AudioUnitEditorCoordinator::~AudioUnitEditorCoordinator()
{
    alive_.reset();
    if (sharedCoordinator == this) sharedCoordinator = nullptr;
}

AudioUnitEditorCoordinator* AudioUnitEditorCoordinator::shared()
{
    return sharedCoordinator;
}

void AudioUnitEditorCoordinator::install(AudioUnitEditorCoordinator* coordinator)
{
    sharedCoordinator = coordinator;
}

std::string AudioUnitEditorCoordinator::windowTitle(const kelmar::EffectSlot& slot, const std::string& appName)
{
    const std::string name = slot.auComponent ? slot.auComponent->name : std::string("Plug-in");
    return name + " - " + appName;
}

void AudioUnitEditorCoordinator::setMember(std::set<std::string>& set, const std::string& id, bool member)
{
    const bool changedNow = member ? set.insert(id).second : set.erase(id) > 0;
    if (changedNow) Q_EMIT changed();
}

AudioUnitEditorCoordinator::Session* AudioUnitEditorCoordinator::current(
    const std::string& slotID, std::uint64_t generation)
{
    const auto found = sessions_.find(slotID);
    if (found == sessions_.end() || found->second->generation != generation) return nullptr;
    return found->second.get();
}

std::shared_ptr<bool> AudioUnitEditorCoordinator::schedule(double seconds, std::function<void()> work)
{
    auto cancelled = std::make_shared<bool>(false);
    std::weak_ptr<bool> alive = alive_;
    environment_->after(seconds, [cancelled, alive, work = std::move(work)] {
        if (*cancelled || alive.expired()) return;
        work();
    });
    return cancelled;
}

void AudioUnitEditorCoordinator::open(
    const kelmar::EffectSlot& slot, const std::string& appName, SlotChangeHandler onChange)
{
    if (slot.kind != kelmar::EffectKind::audioUnit || !slot.auComponent) return;
    if (const auto found = sessions_.find(slot.id); found != sessions_.end()) {
        found->second->slot = slot;
        found->second->onChange = std::move(onChange);
        found->second->window->bringToFront();
        return;
    }

    auto window = environment_->makeWindow(windowTitle(slot, appName));
    PluginEditorWindowPort* const windowPointer = window.get();
    window->willClose = [this, windowPointer] { windowWillClose(windowPointer); };
    window->showLoading(slot.auComponent->name);
    window->center();

    const std::uint64_t generation = nextGeneration_++;
    auto session = std::make_unique<Session>(slot, std::move(window), std::move(onChange), generation,
        environment_->makeSerialQueue("com.quorvanetlabs.tolvan.editor-state." + std::to_string(generation)));
    session->appName = appName;
    Session& s = *session;
    sessions_[slot.id] = std::move(session);
    setMember(openSlotIDs_, slot.id, true);
    setMember(loadingSlotIDs_, slot.id, true);
    setMember(failedSlotIDs_, slot.id, false);
    s.window->bringToFront();

    const std::string slotID = slot.id;
    s.loadingDeadline = schedule(openDeadlineSeconds, [this, slotID, generation] {
        if (Session* session = current(slotID, generation)) showFailure(openTimeoutText, *session);
    });

    const plugins::ComponentDescription description{
        slot.auComponent->type, slot.auComponent->subtype, slot.auComponent->manufacturer, 0, 0};
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<PluginEditorEnvironment> environment = environment_;
    // Hops the outcome of loading to the main thread, where it is dropped
    // unless this very opening is still current.
    auto fail = [this, alive, environment, slotID, generation](std::string message) {
        environment->postToMain([this, alive, slotID, generation, message] {
            if (alive.expired()) return;
            if (Session* session = current(slotID, generation)) showFailure(message, *session);
        });
    };
    registry_.instantiate(description, plugins::InstantiationOptions::loadOutOfProcess,
        [this, alive, environment, slotID, generation, preset = slot.audioUnitPreset, fail](
            std::shared_ptr<plugins::PluginInstance> unit, std::optional<std::string> error) {
            LoadResult result;
            if (unit && preset) {
                std::optional<kelmar::PropertyListDictionary> state;
                try {
                    const kelmar::PropertyListValue value = kelmar::PropertyListSerialization::read(*preset);
                    if (const auto* dictionary = value.dictionary()) state = *dictionary;
                } catch (const std::exception&) {
                }
                if (!state) {
                    fail(restoreFailedText);
                    return;
                }
                unit->setFullState(*state);
            }
            if (unit) {
                try {
                    unit->allocateRenderResources();
                } catch (const std::exception& e) {
                    fail(std::string(initializeFailedText) + e.what());
                    return;
                }
                result.tree = unit->parameterTree();
                if (result.tree)
                    for (const plugins::AUParameter* parameter : result.tree->allParameters())
                        result.values[parameter->address()] = parameter->value();
            }
            result.unit = std::move(unit);
            result.error = std::move(error);
            environment->postToMain([this, alive, slotID, generation, result = std::move(result)]() mutable {
                if (alive.expired()) return;
                finishLoading(slotID, generation, std::move(result));
            });
        });
}

void AudioUnitEditorCoordinator::releaseLate(std::shared_ptr<plugins::PluginInstance> unit)
{
    if (!unit) return;
    // A unit nobody will show still holds its render resources (and, out of
    // process, its instance): give them back on a queue, not dropped as is.
    releaseQueue_([unit = std::move(unit)]() mutable {
        if (unit->renderResourcesAllocated()) unit->deallocateRenderResources();
        unit.reset();
    });
}

void AudioUnitEditorCoordinator::finishLoading(const std::string& slotID, std::uint64_t generation, LoadResult result)
{
    Session* session = current(slotID, generation);
    if (!session || !loadingSlotIDs_.contains(slotID)) {
        releaseLate(std::move(result.unit));
        return;
    }
    if (!result.unit) {
        showFailure(result.error.value_or(notOpenedText), *session);
        return;
    }
    session->unit = result.unit;
    session->tree = result.tree;
    session->parameterValues = std::move(result.values);

    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<PluginEditorEnvironment> environment = environment_;
    if (session->tree)
        session->observerToken = session->tree->addObserver([this, alive, environment, slotID, generation](
                                                                plugins::AUParameterAddress address, float value) {
            environment->postToMain([this, alive, slotID, generation, address, value] {
                if (alive.expired()) return;
                Session* s = current(slotID, generation);
                if (!s) return;
                parameterChanged(*s, address, value);
                scheduleCapture(slotID);
            });
        });

    cancel(session->loadingDeadline);
    session->loadingDeadline = schedule(viewDeadlineSeconds, [this, slotID, generation] {
        Session* s = current(slotID, generation);
        if (!s) return;
        s->readyToCapture = true;
        presentGenericEditor(*s, noCustomWindowText);
        setMember(loadingSlotIDs_, slotID, false);
    });

    result.unit->requestViewController(
        [this, alive, environment, slotID, generation](std::shared_ptr<plugins::PluginView> controller) {
            environment->postToMain([this, alive, slotID, generation, controller] {
                if (alive.expired()) return;
                Session* s = current(slotID, generation);
                if (!s) return;
                cancel(s->loadingDeadline);
                s->readyToCapture = true;
                setMember(loadingSlotIDs_, slotID, false);
                if (controller)
                    present(controller, *s);
                else
                    presentGenericEditor(*s, noCustomWindowText);
            });
        });
}

void AudioUnitEditorCoordinator::present(std::shared_ptr<plugins::PluginView> controller, Session& session)
{
    const std::string slotID = session.slotID;
    const std::uint64_t generation = session.generation;
    setMember(fallbackSlotIDs_, slotID, false);

    double width = 640;
    double height = 440;
    // A size below the smallest meaningful one is no request.
    const auto fit = [&width, &height](plugins::ViewSize preferred) {
        if (preferred.width < smallestWidth || preferred.height < smallestHeight) return;
        width = std::clamp(preferred.width, 360.0, 1100.0);
        height = std::clamp(preferred.height, 220.0, 800.0);
    };
    fit(controller->preferredContentSize());
    const auto failure = session.window->showPluginView(controller, width, height,
        [this, alive = std::weak_ptr<bool>(alive_), slotID, generation](std::uint64_t address, float value) {
            if (alive.expired()) return;
            Session* s = current(slotID, generation);
            plugins::AUParameter* parameter = s && s->tree ? s->tree->parameter(address) : nullptr;
            if (!parameter || std::isnan(value)) return;
            const float stored = std::clamp(value, parameter->minValue(), parameter->maxValue());
            s->windowEdits[address].push_back(stored);
            setParameter(*s, *parameter, stored);
        });
    if (failure) {
        presentGenericEditor(session, *failure + publishedControlsText);
        return;
    }
    session.pluginWindow = controller->pluginWindow();
    session.windowEdits.clear();
    // A window the plug-in draws itself names its size as it opens.
    if (session.pluginWindow) fit(controller->preferredContentSize());
    session.window->setContentSize(width, height);
    session.window->center();
    session.window->bringToFront();

    session.dropViewSizeObserver();
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<PluginEditorEnvironment> environment = environment_;
    std::weak_ptr<plugins::PluginView> weakController = controller;
    session.observedController = controller;
    session.viewSizeToken = controller->observePreferredContentSize(
        [this, alive, environment, slotID, generation, weakController](plugins::ViewSize) {
            environment->postToMain([this, alive, slotID, generation, weakController] {
                if (alive.expired()) return;
                Session* s = current(slotID, generation);
                auto controller = weakController.lock();
                if (!s || !controller) return;
                const plugins::ViewSize size = controller->preferredContentSize();
                if (size.width < smallestWidth || size.height < smallestHeight) return;
                if (fallbackSlotIDs_.contains(slotID)) {
                    present(controller, *s);
                    return;
                }
                double limitWidth = 1152;
                double limitHeight = 852;
                if (s->window->screenVisibleSize(limitWidth, limitHeight)) {
                    limitWidth -= 48;
                    limitHeight -= 48;
                }
                const double newWidth = std::min(size.width, limitWidth);
                const double newHeight = std::min(size.height, limitHeight);
                if (s->window->contentWidth() != newWidth || s->window->contentHeight() != newHeight)
                    s->window->setContentSize(newWidth, newHeight);
            });
        });

    cancel(session.loadingDeadline);
    session.loadingDeadline = schedule(viewCheckSeconds, [this, slotID, generation, weakController] {
        Session* s = current(slotID, generation);
        auto controller = weakController.lock();
        if (!s || !s->unit || !controller) return;
        if (controller->preferredContentSize().width < smallestWidth || controller->viewWidth() < smallestWidth)
            presentGenericEditor(*s, nativeWindowFailedText);
    });
}

void AudioUnitEditorCoordinator::presentGenericEditor(Session& session, const std::string& explanation)
{
    session.pluginWindow.reset();
    session.windowEdits.clear();
    setMember(fallbackSlotIDs_, session.slotID, true);
    session.explanation = explanation;
    const std::string name = session.slot.auComponent ? session.slot.auComponent->name : std::string("Plug-in");
    std::vector<plugins::AUParameter*> parameters;
    if (session.tree) parameters = session.tree->allParameters();

    const std::string slotID = session.slotID;
    const std::uint64_t generation = session.generation;
    std::weak_ptr<bool> alive = alive_;
    session.window->showGenericEditor(name, explanation, parameters, session.parameterValues,
        [this, alive, slotID, generation](plugins::AUParameter& parameter, float value) {
            if (alive.expired()) return;
            if (Session* s = current(slotID, generation)) setParameter(*s, parameter, value);
        },
        factoryPresets(session));
    session.window->setContentSize(480, 420);
    session.window->center();
    session.window->bringToFront();
}

void AudioUnitEditorCoordinator::setParameter(Session& session, plugins::AUParameter& parameter, float value)
{
    session.parameterValues[parameter.address()] = value;
    // The unit is kept alive by the work until the value is set.
    session.stateQueue([unit = session.unit, parameter = &parameter, value] { parameter->setValue(value); });
    scheduleCapture(session.slotID);
}

void AudioUnitEditorCoordinator::parameterChanged(Session& session, std::uint64_t address, float value)
{
    if (!session.pluginWindow) return;
    auto& edits = session.windowEdits[address];
    if (!edits.empty() && edits.front() == value) {
        edits.pop_front();
        return;
    }
    // Set elsewhere (a preset, the unit itself): the window shows it, and
    // the edits still on their way are overtaken.
    edits.clear();
    session.parameterValues[address] = value;
    session.pluginWindow->parameterChanged(address, value);
}

PluginEditorWindowPort::FactoryPresets AudioUnitEditorCoordinator::factoryPresets(Session& session)
{
    PluginEditorWindowPort::FactoryPresets presets;
    if (!session.unit) return presets;
    presets.names = session.unit->factoryPresetNames();
    const std::string slotID = session.slotID;
    const std::uint64_t generation = session.generation;
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<PluginEditorEnvironment> environment = environment_;
    // The preset is applied on the session's queue; the editor then shows
    // the values it set (the tree's observer captures the new state).
    presets.choose = [this, alive, environment, slotID, generation](std::size_t index) {
        Session* s = current(slotID, generation);
        if (alive.expired() || !s) return;
        s->stateQueue([this, alive, environment, unit = s->unit, slotID, generation, index] {
            if (!unit->applyFactoryPreset(index)) return;
            std::map<std::uint64_t, float> values;
            if (const auto* tree = unit->parameterTree())
                for (const plugins::AUParameter* p : tree->allParameters()) values[p->address()] = p->value();
            environment->postToMain([this, alive, slotID, generation, values = std::move(values)]() mutable {
                Session* current = alive.expired() ? nullptr : this->current(slotID, generation);
                if (!current) return;
                current->parameterValues = std::move(values);
                presentGenericEditor(*current, current->explanation);
                scheduleCapture(slotID);
            });
        });
    };
    return presets;
}

void AudioUnitEditorCoordinator::showFailure(const std::string& message, Session& session)
{
    cancel(session.loadingDeadline);
    setMember(loadingSlotIDs_, session.slotID, false);
    setMember(failedSlotIDs_, session.slotID, true);

    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<bool> sessionAlive = session.alive;
    Session* const sessionPointer = &session;
    session.window->showFailure(message, [this, alive, sessionAlive, sessionPointer] {
        if (alive.expired() || sessionAlive.expired()) return;
        const kelmar::EffectSlot slot = sessionPointer->slot;
        const SlotChangeHandler onChange = sessionPointer->onChange;
        const std::string appName = sessionPointer->appName;
        close(slot.id);
        open(slot, appName, onChange);
    });
    session.window->setContentSize(460, 240);
    session.window->bringToFront();
}

void AudioUnitEditorCoordinator::scheduleCapture(const std::string& slotID)
{
    const auto found = sessions_.find(slotID);
    if (found == sessions_.end() || !found->second->readyToCapture) return;
    Session& session = *found->second;
    cancel(session.pendingCapture);
    std::weak_ptr<bool> sessionAlive = session.alive;
    Session* const sessionPointer = &session;
    session.pendingCapture = schedule(captureDelaySeconds, [this, sessionAlive, sessionPointer] {
        if (sessionAlive.expired()) return;
        capture(*sessionPointer, false);
    });
}

void AudioUnitEditorCoordinator::capture(Session& session, bool allowClosed)
{
    if (!session.readyToCapture || !session.unit) return;
    const std::string slotID = session.slotID;
    const std::uint64_t generation = session.generation;
    const kelmar::EffectSlot slot = session.slot;
    const SlotChangeHandler onChange = session.onChange;
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<PluginEditorEnvironment> environment = environment_;
    session.stateQueue([this, alive, environment, unit = session.unit, slotID, generation, slot, onChange,
                           allowClosed] {
        const auto state = unit->fullState();
        if (!state) return;
        std::vector<std::uint8_t> bytes;
        try {
            bytes = kelmar::PropertyListSerialization::writeBinary(kelmar::PropertyListValue(*state));
        } catch (const std::exception&) {
            return;
        }
        environment->postToMain([this, alive, slotID, generation, slot, onChange, allowClosed,
                                    bytes = std::move(bytes)]() mutable {
            if (alive.expired()) return;
            if (Session* s = current(slotID, generation)) {
                if (s->slot.audioUnitPreset == bytes) return;
                s->slot.audioUnitPreset = std::move(bytes);
                if (s->onChange) s->onChange(s->slot);
                return;
            }
            // The window closed before the state arrived: the last state
            // still reaches the caller, unless the slot was reopened since.
            if (!allowClosed || sessions_.contains(slotID)) return;
            if (slot.audioUnitPreset == bytes) return;
            kelmar::EffectSlot updated = slot;
            updated.audioUnitPreset = std::move(bytes);
            if (onChange) onChange(updated);
        });
    });
}

void AudioUnitEditorCoordinator::close(const std::string& slotID)
{
    const auto found = sessions_.find(slotID);
    if (found == sessions_.end()) return;
    Session& session = *found->second;
    session.readyToCapture = false;
    cancel(session.pendingCapture);
    cancel(session.loadingDeadline);
    session.window->close();
}

void AudioUnitEditorCoordinator::closeEditors(const std::vector<kelmar::EffectSlot>& slots)
{
    for (const auto& slot : slots) close(slot.id);
}

void AudioUnitEditorCoordinator::toggle(
    const kelmar::EffectSlot& slot, const std::string& appName, SlotChangeHandler onChange)
{
    const auto found = sessions_.find(slot.id);
    if (found == sessions_.end()) {
        open(slot, appName, std::move(onChange));
        return;
    }
    Session& session = *found->second;
    cancel(session.pendingCapture);
    capture(session, false);
    session.window->close();
}

void AudioUnitEditorCoordinator::windowWillClose(PluginEditorWindowPort* window)
{
    const auto found = std::find_if(sessions_.begin(), sessions_.end(),
        [window](const auto& entry) { return entry.second->window.get() == window; });
    if (found == sessions_.end()) return;
    Session& session = *found->second;
    cancel(session.pendingCapture);
    cancel(session.loadingDeadline);
    session.dropViewSizeObserver();
    capture(session, true);
    // Queued after the capture's state read, so the last state is read
    // while the unit is still allocated.
    session.stateQueue([unit = session.unit, tree = session.tree, token = session.observerToken]() mutable {
        if (tree && token) tree->removeObserver(*token);
        if (unit && unit->renderResourcesAllocated()) unit->deallocateRenderResources();
        unit.reset();
    });
    const std::string slotID = session.slotID;
    // The window is still inside its own close: it is destroyed later, on
    // the main thread, not under its feet.
    std::shared_ptr<Session> retired(found->second.release());
    sessions_.erase(found);
    environment_->postToMain([retired] {});
    setMember(openSlotIDs_, slotID, false);
    setMember(loadingSlotIDs_, slotID, false);
    setMember(failedSlotIDs_, slotID, false);
    setMember(fallbackSlotIDs_, slotID, false);
}

} // namespace tolvan
