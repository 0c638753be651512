#pragma once

// An instantiated effect component: two buses (input 0 and output 0) with
// their formats, render resources, a render function that pulls its input
// through a callback, a parameter tree, a full state and a latency.
//
// Control operations (formats, allocation, state) come from one thread at a
// time; the caller keeps them from overlapping a render call. Parameter
// values may change from any thread while the unit renders.

#include "Platform/Plugins/AUParameterTree.hpp"
#include "Platform/Plugins/PluginView.hpp"
#include "Platform/Plugins/AudioFormat.hpp"
#include "Platform/Plugins/AudioTypes.hpp"
#include "Platform/Plugins/ComponentDescription.hpp"
#include "Platform/Plugins/FunctionRef.hpp"
#include "PropertyLists/PropertyListValue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::plugins {

// Fills `inputData` with `frameCount` frames of the unit's input.
using PullInputBlock = FunctionRef<RenderStatus(RenderActionFlags& actionFlags, const RenderTime& timestamp,
    std::uint32_t frameCount, std::int64_t inputBusNumber, PlanarBuffers& inputData)>;

// Renders `frameCount` frames into `outputData` (one buffer per channel).
// A buffer whose `data` is null is pointed at the unit's own memory.
using RenderBlock = std::function<RenderStatus(RenderActionFlags& actionFlags, const RenderTime& timestamp,
    std::uint32_t frameCount, std::int64_t outputBusNumber, PlanarBuffers& outputData,
    PullInputBlock pullInputBlock)>;

class PluginBus {
public:
    const AudioFormat& format() const { return format_; }
    // Throws PluginError when the unit's render resources are allocated
    // or the unit cannot work in that format.
    void setFormat(const AudioFormat& format);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    friend class PluginInstance;
    PluginBus(class PluginInstance& owner, const AudioFormat& format) : owner_(owner), format_(format) {}

    class PluginInstance& owner_;
    AudioFormat format_;
    std::atomic<bool> enabled_{true};
};

class PluginInstance {
public:
    // The largest value `setMaximumFramesToRender` accepts for allocation.
    static constexpr std::uint32_t frameLimit = 1u << 20;

    virtual ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    const ComponentDescription& componentDescription() const { return description_; }
    const std::string& name() const { return name_; }
    const std::string& manufacturerName() const { return manufacturerName_; }
    std::uint32_t version() const { return version_; }
    // Whether it was instantiated with the out-of-process option.
    bool isLoadedOutOfProcess() const { return outOfProcess_; }

    PluginBus& inputBus() { return input_; }
    PluginBus& outputBus() { return output_; }

    std::uint32_t maximumFramesToRender() const { return maximumFrames_; }
    void setMaximumFramesToRender(std::uint32_t frames) { maximumFrames_ = frames; }

    // Throws PluginError: the two formats differ, the maximum frame count
    // is 0 or above `frameLimit`, or the effect itself refuses.
    void allocateRenderResources();
    void deallocateRenderResources();
    bool renderResourcesAllocated() const { return allocated_.load(std::memory_order_acquire); }

    // The render function; it refers to this unit and is valid while the unit
    // exists. Rendering without allocated resources returns an error status.
    RenderBlock renderBlock();

    // Whether its output may be the memory its input is read from (a render
    // call may then hand it the same buffers for both).
    virtual bool processesInPlace() const { return true; }

    // Seconds of delay that processing adds.
    double latency() const { return effectLatency(); }

    // Nullptr for a unit that publishes no parameters.
    AUParameterTree* parameterTree() const { return parameters_.get(); }

    // The unit's state: its codes, name, version and every parameter value
    // (key "parameters": address in decimal -> value).
    virtual std::optional<kelmar::PropertyListDictionary> fullState() const;
    // Takes the parameter values it knows from a state; anything else in the
    // dictionary is ignored. May be called while the unit renders.
    virtual void setFullState(const kelmar::PropertyListDictionary& state);

    // The presets the plug-in ships, by name, in its own order.
    virtual std::vector<std::string> factoryPresetNames() const { return {}; }
    // Applies one of them; false when there is no such preset or it cannot
    // be read. May be called while the unit renders.
    virtual bool applyFactoryPreset(std::size_t index) { return false; }

    // Asks for the unit's own editor. The completion runs on another thread
    // (or never): a unit with a window of its own gets a controller with that
    // window, any other a controller or none, as the unit's script says.
    using ViewControllerCompletion = std::function<void(std::shared_ptr<PluginView> controller)>;
    void requestViewController(ViewControllerCompletion completion);
    void setPluginViewScript(const PluginViewScript& script);

protected:
    PluginInstance(const ComponentDescription& description, std::string name, std::string manufacturerName,
        std::uint32_t version, std::vector<AUParameterSpec> parameters);

    // Formats this effect can run in (default: 1 or 2 channels, deinterleaved).
    virtual bool supportsFormat(const AudioFormat& format) const;
    // Prepares the effect for `format`; may throw PluginError.
    virtual void allocateEffect(const AudioFormat& format, std::uint32_t maximumFrames) {}
    virtual void deallocateEffect() {}
    // Processes `frames` frames; `input` and `output` hold one pointer per
    // channel and may be the same memory. Called on the render thread.
    virtual RenderStatus processEffect(const RenderTime& timestamp, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept
        = 0;
    virtual double effectLatency() const { return 0; }

    // Current value of a published parameter (0 for an unknown address).
    float parameterValue(AUParameterAddress address) const;

    // The window the plug-in draws itself, when it has one; made for each
    // request of a view controller.
    virtual std::shared_ptr<PluginWindow> makePluginWindow() { return nullptr; }
    // The parameters, shared with whatever outlives the unit (its editor).
    const std::shared_ptr<AUParameterTree>& sharedParameterTree() const { return parameters_; }

private:
    friend class PluginBus;
    friend class ComponentRegistry;

    std::shared_ptr<PluginView> makeController(ViewSize size) const;
    RenderStatus render(RenderActionFlags& actionFlags, const RenderTime& timestamp, std::uint32_t frameCount,
        std::int64_t outputBusNumber, PlanarBuffers& outputData, PullInputBlock pullInputBlock) noexcept;

    ComponentDescription description_;
    std::string name_;
    std::string manufacturerName_;
    std::uint32_t version_;
    bool outOfProcess_ = false;
    PluginViewScript viewScript_;
    mutable std::mutex viewScriptLock_;
    // Shared with the unit's view controllers.
    std::shared_ptr<AUParameterTree> parameters_;
    PluginBus input_;
    PluginBus output_;
    std::uint32_t maximumFrames_ = 1024;
    std::atomic<bool> allocated_{false};
    // Render resources.
    std::vector<float> inputStorage_;
    std::vector<ChannelBuffer> inputBuffers_;
    std::vector<const float*> inputPointers_;
    std::vector<float*> outputPointers_;
    std::vector<float> outputStorage_;
};

} // namespace platform::plugins
