#include "Platform/Plugins/TestUnits.hpp"

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform::plugins::testunits {

namespace {

class GainUnit final : public PluginInstance {
public:
    explicit GainUnit(const Component& c)
        : PluginInstance(c.description, c.name, c.manufacturerName, c.version,
            {AUParameterSpec{gainParameter, "gain", "Gain", 0.0f, 4.0f, 1.0f}})
    {
    }

protected:
    RenderStatus processEffect(const RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        const float g = parameterValue(gainParameter);
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) output[c][i] = input[c][i] * g;
        return renderOK;
    }
};

class LatencyDelayUnit final : public PluginInstance {
public:
    explicit LatencyDelayUnit(const Component& c)
        : PluginInstance(c.description, c.name, c.manufacturerName, c.version,
            {AUParameterSpec{delayMillisecondsParameter, "delay", "Delay", 0.0f, maximumDelayMilliseconds,
                defaultDelayMilliseconds}})
    {
    }

protected:
    void allocateEffect(const AudioFormat& format, std::uint32_t) override
    {
        sampleRate_ = format.sampleRate();
        length_ = static_cast<std::size_t>(std::ceil(maximumDelayMilliseconds / 1000.0 * sampleRate_)) + 1;
        lines_.assign(format.channelCount(), std::vector<float>(length_, 0.0f));
        position_ = 0;
    }

    void deallocateEffect() override { lines_.clear(); }

    RenderStatus processEffect(const RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        const auto delay = std::min(delaySamples(sampleRate_), length_ - 1);
        std::size_t position = position_;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::size_t read = (position + length_ - delay) % length_;
            for (std::uint32_t c = 0; c < channels; ++c) {
                lines_[c][position] = input[c][i];
                output[c][i] = lines_[c][read];
            }
            position = (position + 1) % length_;
        }
        position_ = position;
        return renderOK;
    }

    double effectLatency() const override { return parameterValue(delayMillisecondsParameter) / 1000.0; }

private:
    std::size_t delaySamples(double sampleRate) const
    {
        return static_cast<std::size_t>(std::llround(effectLatency() * sampleRate));
    }

    double sampleRate_ = 48000.0;
    std::size_t length_ = 1;
    std::vector<std::vector<float>> lines_;
    std::size_t position_ = 0;
};

class FailingRendererUnit final : public PluginInstance {
public:
    explicit FailingRendererUnit(const Component& c)
        : PluginInstance(c.description, c.name, c.manufacturerName, c.version,
            {AUParameterSpec{framesBeforeFailureParameter, "framesBeforeFailure", "Frames Before Failure", 0.0f,
                1.0e6f, 4096.0f}})
    {
    }

protected:
    void allocateEffect(const AudioFormat&, std::uint32_t) override { rendered_ = 0; }

    RenderStatus processEffect(const RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        if (rendered_ >= static_cast<std::uint64_t>(parameterValue(framesBeforeFailureParameter)))
            return failingRendererStatus;
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i) output[c][i] = -input[c][i];
        rendered_ += frames;
        return renderOK;
    }

private:
    std::uint64_t rendered_ = 0;
};

class PassThroughUnit final : public PluginInstance {
public:
    explicit PassThroughUnit(const Component& c) : PluginInstance(c.description, c.name, c.manufacturerName, c.version, {})
    {
    }

protected:
    RenderStatus processEffect(const RenderTime&, std::uint32_t frames, std::uint32_t channels,
        const float* const* input, float* const* output) noexcept override
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            if (output[c] != input[c]) std::copy_n(input[c], frames, output[c]);
        return renderOK;
    }
};

template <class Unit>
ComponentFactory immediately()
{
    return [](const Component& c) { return InstantiationResult{std::make_shared<Unit>(c), std::nullopt, 0}; };
}

// A unit that offers an editor of its own, delivered at once.
template <class Unit>
ComponentFactory immediatelyWithView(ViewSize size)
{
    return [size](const Component& c) {
        auto unit = std::make_shared<Unit>(c);
        unit->setPluginViewScript({PluginViewScript::Outcome::immediate, size, 0});
        return InstantiationResult{std::move(unit), std::nullopt, 0};
    };
}

} // namespace

void registerTestUnits(ComponentRegistry& registry)
{
    registry.registerComponent(Component{gain, "Gain", manufacturerName, 1}, immediately<GainUnit>());
    registry.registerComponent(
        Component{latencyDelay, "Latency Delay", manufacturerName, 1},
        immediatelyWithView<LatencyDelayUnit>(latencyDelayViewSize));
    registry.registerComponent(Component{failingLoader, "Failing Loader", manufacturerName, 1, false},
        [](const Component&) { return InstantiationResult{nullptr, std::string(failingLoaderError), 0}; });
    registry.registerComponent(
        Component{failingRenderer, "Failing Renderer", manufacturerName, 1, false}, immediately<FailingRendererUnit>());
    registry.registerComponent(Component{slowLoader, "Slow Loader", manufacturerName, 1, false}, [](const Component& c) {
        return InstantiationResult{std::make_shared<PassThroughUnit>(c), std::nullopt, slowLoaderDelaySeconds};
    });
}

} // namespace platform::plugins::testunits
