#pragma once

// Opens, tracks and closes the windows in which a hosted plug-in is edited
// with its own interface (or a generic editor of its parameters), and writes
// the plug-in's full state back into its effect slot whenever it changes.
//
// The coordinator decides; windows and time are ports, so its whole
// behaviour (deadlines, generations, debounced captures) runs in tests with
// manual timers and a scripted window factory. Every operation and every
// callback it makes runs on the main thread.

#include "KelmarCore/EffectSlot.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::plugins {
class PluginInstance;
class AUParameter;
class AUParameterTree;
class PluginView;
class ComponentRegistry;
} // namespace platform::plugins

namespace tolvan {

using SlotChangeHandler = std::function<void(const kelmar::EffectSlot& slot)>;

// What the coordinator asks of one editor window.
class PluginEditorWindowPort {
public:
    using ParameterChange = std::function<void(platform::plugins::AUParameter& parameter, float value)>;
    // The presets the plug-in ships, and what choosing one (by its index)
    // does; no names, no chooser.
    struct FactoryPresets {
        std::vector<std::string> names;
        std::function<void(std::size_t index)> choose;
    };

    virtual ~PluginEditorWindowPort() = default;

    // Called by the window when it is closing (by its close button or by
    // `close()`), before `close()` returns.
    std::function<void()> willClose;

    virtual void showLoading(const std::string& name) = 0;
    virtual void showFailure(const std::string& message, std::function<void()> retry) = 0;
    virtual void showGenericEditor(const std::string& name, const std::string& explanation,
        std::vector<platform::plugins::AUParameter*> parameters,
        std::map<std::uint64_t, float> initialValues, ParameterChange onParameterChange, FactoryPresets presets)
        = 0;
    // A value the user set in a window the plug-in draws itself.
    using PluginWindowEdit = std::function<void(std::uint64_t address, float value)>;
    // Shows the plug-in's own view at `width` x `height` of content. A
    // controller with a window the plug-in draws itself has that window
    // opened inside this one, `edit` hearing what the user sets there; the
    // result is then why it could not be opened, nothing once it is.
    virtual std::optional<std::string> showPluginView(
        std::shared_ptr<platform::plugins::PluginView> controller, double width, double height,
        PluginWindowEdit edit)
        = 0;
    // Sets the content size, keeping the window's size rules.
    virtual void setContentSize(double width, double height) = 0;
    // The content size the window shows now.
    virtual double contentWidth() const = 0;
    virtual double contentHeight() const = 0;
    // The visible size of the screen the window is on; none off screen.
    virtual bool screenVisibleSize(double& width, double& height) const = 0;
    virtual void center() = 0;
    virtual void bringToFront() = 0;
    virtual void close() = 0;
};

// The main thread's queue and clock, and the serial queues of sessions.
class PluginEditorEnvironment {
public:
    virtual ~PluginEditorEnvironment() = default;
    // Any thread: runs `work` on the main thread later.
    virtual void postToMain(std::function<void()> work) = 0;
    // Main thread: runs `work` on the main thread `seconds` from now.
    virtual void after(double seconds, std::function<void()> work) = 0;
    // A serial queue: work runs off the main thread, in submission order.
    using SerialExecutor = std::function<void(std::function<void()> work)>;
    virtual SerialExecutor makeSerialQueue(const std::string& label) = 0;
    virtual std::unique_ptr<PluginEditorWindowPort> makeWindow(const std::string& title) = 0;
};

class AudioUnitEditorCoordinator : public QObject {
    Q_OBJECT
public:
    static constexpr double openDeadlineSeconds = 15.0;
    static constexpr double viewDeadlineSeconds = 5.0;
    static constexpr double viewCheckSeconds = 2.0;
    static constexpr double captureDelaySeconds = 0.12;

    AudioUnitEditorCoordinator(platform::plugins::ComponentRegistry& registry,
        std::unique_ptr<PluginEditorEnvironment> environment, QObject* parent = nullptr);
    ~AudioUnitEditorCoordinator() override;

    // The application's coordinator; `install` sets it up once at start.
    static AudioUnitEditorCoordinator* shared();
    static void install(AudioUnitEditorCoordinator* coordinator);

    const std::set<std::string>& openSlotIDs() const { return openSlotIDs_; }
    const std::set<std::string>& loadingSlotIDs() const { return loadingSlotIDs_; }
    const std::set<std::string>& failedSlotIDs() const { return failedSlotIDs_; }
    const std::set<std::string>& fallbackSlotIDs() const { return fallbackSlotIDs_; }

    void open(const kelmar::EffectSlot& slot, const std::string& appName, SlotChangeHandler onChange);
    void toggle(const kelmar::EffectSlot& slot, const std::string& appName, SlotChangeHandler onChange);
    void close(const std::string& slotID);
    void closeEditors(const std::vector<kelmar::EffectSlot>& slots);

    // The title of an editor window: the component's name, " - ", the
    // application's name.
    static std::string windowTitle(const kelmar::EffectSlot& slot, const std::string& appName);

Q_SIGNALS:
    // One of the four sets changed.
    void changed();

private:
    class Session;
    struct LoadResult;

    void windowWillClose(PluginEditorWindowPort* window);
    void finishLoading(const std::string& slotID, std::uint64_t generation, LoadResult result);
    void present(std::shared_ptr<platform::plugins::PluginView> controller, Session& session);
    void presentGenericEditor(Session& session, const std::string& explanation);
    // The value set by an editor: kept for the generic editor, set on the
    // unit on the session's queue, and its state captured.
    void setParameter(Session& session, platform::plugins::AUParameter& parameter, float value);
    // A value the unit's parameter took, for the plug-in's own window.
    void parameterChanged(Session& session, std::uint64_t address, float value);
    PluginEditorWindowPort::FactoryPresets factoryPresets(Session& session);
    void showFailure(const std::string& message, Session& session);
    void scheduleCapture(const std::string& slotID);
    void capture(Session& session, bool allowClosed);
    // The session of `slotID` when it is still the opening `generation`.
    Session* current(const std::string& slotID, std::uint64_t generation);
    // Runs `work` on the main thread after `seconds` while it is not
    // cancelled; the returned flag cancels it.
    std::shared_ptr<bool> schedule(double seconds, std::function<void()> work);
    void releaseLate(std::shared_ptr<platform::plugins::PluginInstance> unit);
    void setMember(std::set<std::string>& set, const std::string& id, bool member);

    platform::plugins::ComponentRegistry& registry_;
    // Shared with callbacks from other threads, which may outlive the
    // coordinator and then only post work that finds it gone.
    std::shared_ptr<PluginEditorEnvironment> environment_;
    PluginEditorEnvironment::SerialExecutor releaseQueue_;
    std::shared_ptr<bool> alive_;
    std::uint64_t nextGeneration_ = 1;
    std::set<std::string> openSlotIDs_;
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    std::set<std::string> loadingSlotIDs_;
    std::set<std::string> failedSlotIDs_;
    std::set<std::string> fallbackSlotIDs_;
};

} // namespace tolvan
