#include "Platform/Plugins/PluginInstance.hpp"

#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

namespace platform::plugins {

namespace {
AudioFormat defaultFormat()
{
    return *AudioFormat::standard(44100.0, 2);
}
} // namespace

void PluginBus::setFormat(const AudioFormat& format)
{
    if (owner_.renderResourcesAllocated())
        throw PluginError("The format cannot change while render resources are allocated.");
    if (!owner_.supportsFormat(format))
        throw PluginError("The effect does not support " + std::to_string(format.channelCount()) + "-channel "
            + (format.isInterleaved() ? "interleaved" : "deinterleaved") + " audio.");
    format_ = format;
}

PluginInstance::PluginInstance(const ComponentDescription& description, std::string name, std::string manufacturerName,
    std::uint32_t version, std::vector<AUParameterSpec> parameters)
    : description_(description)
    , name_(std::move(name))
    , manufacturerName_(std::move(manufacturerName))
    , version_(version)
    , parameters_(parameters.empty() ? nullptr : std::make_shared<AUParameterTree>(parameters))
    , input_(*this, defaultFormat())
    , output_(*this, defaultFormat())
{
}

PluginInstance::~PluginInstance() = default;

namespace {

// Where view controllers are delivered: never on the requesting thread, as
// with a plug-in that builds its editor in its own process.
dispatch::SerialQueue& viewQueue()
{
    static auto* const queue = new dispatch::SerialQueue("tolvan.audiounits.view");
    return *queue;
}

} // namespace

void PluginInstance::setPluginViewScript(const PluginViewScript& script)
{
    std::lock_guard guard(viewScriptLock_);
    viewScript_ = script;
}

void PluginInstance::requestViewController(ViewControllerCompletion completion)
{
    if (auto window = makePluginWindow()) {
        // Its size is known once the window is open.
        auto controller = std::make_shared<PluginView>(ViewSize{0, 0}, name_, parameters_, std::move(window));
        viewQueue().async([completion = std::move(completion), controller] { completion(controller); });
        return;
    }
    PluginViewScript script;
    {
        std::lock_guard guard(viewScriptLock_);
        script = viewScript_;
    }
    using Outcome = PluginViewScript::Outcome;
    switch (script.outcome) {
    case Outcome::none:
        viewQueue().async([completion = std::move(completion)] { completion(nullptr); });
        return;
    case Outcome::immediate:
        viewQueue().async([completion = std::move(completion), controller = makeController(script.preferredSize)] {
            completion(controller);
        });
        return;
    case Outcome::late:
        viewQueue().after(script.delaySeconds,
            [completion = std::move(completion), controller = makeController(script.preferredSize)] {
                completion(controller);
            });
        return;
    case Outcome::tinyThenValid: {
        auto controller = makeController(ViewSize{0, 0});
        viewQueue().async([completion = std::move(completion), controller] { completion(controller); });
        viewQueue().after(script.delaySeconds,
            [controller, size = script.preferredSize] { controller->setPreferredContentSize(size); });
        return;
    }
    case Outcome::never:
        return;
    }
}

std::shared_ptr<PluginView> PluginInstance::makeController(ViewSize size) const
{
    return std::make_shared<PluginView>(size, name_, parameters_);
}

bool PluginInstance::supportsFormat(const AudioFormat& format) const
{
    return !format.isInterleaved() && format.channelCount() >= 1 && format.channelCount() <= 2;
}

void PluginInstance::allocateRenderResources()
{
    const AudioFormat& in = input_.format();
    const AudioFormat& out = output_.format();
    if (in.channelCount() != out.channelCount() || in.sampleRate() != out.sampleRate())
        throw PluginError("The input and output formats differ.");
    if (maximumFrames_ == 0 || maximumFrames_ > frameLimit)
        throw PluginError("The maximum frames to render (" + std::to_string(maximumFrames_)
            + ") is outside 1 ... " + std::to_string(frameLimit) + ".");
    if (renderResourcesAllocated()) deallocateRenderResources();
    const std::uint32_t channels = out.channelCount();
    try {
        inputStorage_.assign(std::size_t{maximumFrames_} * channels, 0.0f);
        outputStorage_.assign(std::size_t{maximumFrames_} * channels, 0.0f);
        inputBuffers_.assign(channels, ChannelBuffer{});
        inputPointers_.assign(channels, nullptr);
        outputPointers_.assign(channels, nullptr);
    } catch (const std::bad_alloc&) {
        throw PluginError("Not enough memory for the render resources.");
    }
    allocateEffect(out, maximumFrames_);
    allocated_.store(true, std::memory_order_release);
}

void PluginInstance::deallocateRenderResources()
{
    if (!allocated_.exchange(false, std::memory_order_acq_rel)) return;
    deallocateEffect();
    inputStorage_ = {};
    outputStorage_ = {};
    inputBuffers_ = {};
    inputPointers_ = {};
    outputPointers_ = {};
}

RenderBlock PluginInstance::renderBlock()
{
    return [this](RenderActionFlags& flags, const RenderTime& timestamp, std::uint32_t frameCount,
               std::int64_t outputBusNumber, PlanarBuffers& outputData, PullInputBlock pull) {
        return render(flags, timestamp, frameCount, outputBusNumber, outputData, pull);
    };
}

RenderStatus PluginInstance::render(RenderActionFlags& actionFlags, const RenderTime& timestamp,
    std::uint32_t frameCount, std::int64_t outputBusNumber, PlanarBuffers& outputData,
    PullInputBlock pullInputBlock) noexcept
{
    if (!renderResourcesAllocated()) return status::renderResourcesNotAllocated;
    if (outputBusNumber != 0) return status::invalidBus;
    if (!input_.isEnabled() || !output_.isEnabled()) return status::busDisabled;
    if (frameCount > maximumFrames_) return status::tooManyFramesToProcess;
    const std::uint32_t channels = output_.format().channelCount();
    if (outputData.numberBuffers() < channels) return status::invalidBuffers;
    const std::uint32_t bytes = frameCount * static_cast<std::uint32_t>(sizeof(float));

    // Input: offered in our own memory; the callback may copy into it or
    // point the buffers elsewhere.
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* own = inputStorage_.data() + std::size_t{c} * maximumFrames_;
        inputBuffers_[c] = ChannelBuffer{1, bytes, own};
    }
    PlanarBuffers inputList{std::span<ChannelBuffer>(inputBuffers_)};
    if (pullInputBlock) {
        const RenderStatus pulled = pullInputBlock(actionFlags, timestamp, frameCount, 0, inputList);
        if (pulled != renderOK) return pulled;
    } else {
        std::fill_n(inputStorage_.data(), std::size_t{frameCount} * channels, 0.0f);
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        const ChannelBuffer& b = inputBuffers_[c];
        if (b.data == nullptr || b.dataByteSize < bytes) return status::invalidBuffers;
        inputPointers_[c] = static_cast<const float*>(b.data);
    }

    for (std::uint32_t c = 0; c < channels; ++c) {
        ChannelBuffer& b = outputData.buffers[c];
        if (b.data == nullptr) {
            b.data = outputStorage_.data() + std::size_t{c} * maximumFrames_;
        } else if (b.dataByteSize < bytes) {
            return status::invalidBuffers;
        }
        b.dataByteSize = bytes;
        outputPointers_[c] = static_cast<float*>(b.data);
    }
    return processEffect(timestamp, frameCount, channels, inputPointers_.data(), outputPointers_.data());
}

float PluginInstance::parameterValue(AUParameterAddress address) const
{
    if (!parameters_) return 0;
    const AUParameter* p = parameters_->parameter(address);
    return p != nullptr ? p->value() : 0;
}

std::optional<kelmar::PropertyListDictionary> PluginInstance::fullState() const
{
    kelmar::PropertyListDictionary state;
    state["type"] = kelmar::PropertyListValue(std::int64_t{description_.componentType});
    state["subtype"] = kelmar::PropertyListValue(std::int64_t{description_.componentSubType});
    state["manufacturer"] = kelmar::PropertyListValue(std::int64_t{description_.componentManufacturer});
    state["version"] = kelmar::PropertyListValue(std::int64_t{version_});
    state["name"] = kelmar::PropertyListValue(name_);
    kelmar::PropertyListDictionary values;
    if (parameters_)
        for (const AUParameter* p : parameters_->allParameters())
            values[std::to_string(p->address())] = kelmar::PropertyListValue(static_cast<double>(p->value()));
    state["parameters"] = kelmar::PropertyListValue(std::move(values));
    return state;
}

void PluginInstance::setFullState(const kelmar::PropertyListDictionary& state)
{
    if (!parameters_) return;
    const auto found = state.find("parameters");
    if (found == state.end()) return;
    const kelmar::PropertyListDictionary* values = found->second.dictionary();
    if (values == nullptr) return;
    for (const auto& [key, value] : *values) {
        AUParameterAddress address = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), address);
        if (error != std::errc{} || end != key.data() + key.size()) continue;
        AUParameter* p = parameters_->parameter(address);
        double number = 0;
        if (p != nullptr && value.number(number)) p->setValue(static_cast<float>(number));
    }
}

} // namespace platform::plugins
