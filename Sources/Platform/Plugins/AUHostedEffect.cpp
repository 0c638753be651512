#include "Platform/Plugins/AUHostedEffect.hpp"

#include "KelmarCore/PluginPreset.hpp"

#include "Platform/Plugins/PluginInstance.hpp"
#include "Platform/Plugins/PluginError.hpp"
#include "Platform/Plugins/ComponentRegistry.hpp"
#include "Platform/Plugins/PCMBuffer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>

namespace kelmar {

namespace plugins = platform::plugins;

// Everything one attached unit renders with. Freed off the render thread,
// after the last buffer that used it; it then releases the unit's render
// resources.
struct AUHostedEffect::Render {
    std::shared_ptr<plugins::PluginInstance> unit;
    plugins::RenderBlock block;
    std::unique_ptr<plugins::PCMBuffer> out; // where a unit that cannot work in place writes
    std::uint32_t maxFrames = 0;
    bool inPlace = false; // the unit may write where it reads
    // Render thread only.
    std::array<plugins::ChannelBuffer, 2> planarIn{};
    std::array<plugins::ChannelBuffer, 2> planarOut{};
    double sampleTime = 0.0;
    bool failed = false;

    ~Render()
    {
        if (unit) unit->deallocateRenderResources();
    }
};

namespace {

// Longest wait the host accepts; a larger time-out waits this long.
constexpr double longestTimeout = 1.0e7;

double usableTimeout(double timeout)
{
    if (!(timeout > 0)) return 0; // NaN and negatives: do not wait
    return std::fmin(timeout, longestTimeout);
}

// The dictionary a preset holds, or the failure text of reading it.
std::variant<kelmar::PropertyListDictionary, std::string> readPreset(const std::vector<std::uint8_t>& data)
{
    return PluginPreset::read(data);
}

} // namespace

namespace detail {

std::string instantiationTimeoutText(double timeout)
{
    const auto seconds = static_cast<long long>(usableTimeout(timeout));
    return "instantiation timed out after " + std::to_string(seconds) + " s";
}

std::string sampleRateText(double sampleRate)
{
    if (std::isnan(sampleRate)) return "nan";
    if (std::isinf(sampleRate)) return sampleRate > 0 ? "inf" : "-inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, sampleRate);
    std::string out(text, result.ptr);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

} // namespace detail

std::optional<std::string> AUHostedEffect::presetProblem(const std::vector<std::uint8_t>& data)
{
    auto preset = readPreset(data);
    if (auto* reason = std::get_if<std::string>(&preset)) return std::move(*reason);
    return std::nullopt;
}

// ---- instantiation -------------------------------------------------------

AUHostedEffect::Instantiation AUHostedEffect::instantiate(
    std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer, bool outOfProcess, double timeout)
{
    return instantiate(type, subtype, manufacturer, outOfProcess, timeout, plugins::ComponentRegistry::shared());
}

AUHostedEffect::Instantiation AUHostedEffect::instantiate(std::uint32_t type, std::uint32_t subtype,
    std::uint32_t manufacturer, bool outOfProcess, double timeout, plugins::ComponentRegistry& registry)
{
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Instantiation result;
    };
    auto pending = std::make_shared<Pending>();
    registry.instantiate(plugins::ComponentDescription{type, subtype, manufacturer, 0, 0},
        outOfProcess ? plugins::InstantiationOptions::loadOutOfProcess : plugins::InstantiationOptions::none,
        [pending](std::shared_ptr<plugins::PluginInstance> unit, std::optional<std::string> error) {
            std::lock_guard guard(pending->lock);
            if (pending->finished) return;
            pending->result = Instantiation{std::move(unit), std::move(error)};
            pending->finished = true;
            pending->done.notify_all();
        });
    const auto wait = std::chrono::duration<double>(usableTimeout(timeout));
    std::unique_lock guard(pending->lock);
    if (!pending->done.wait_for(guard, wait, [&] { return pending->finished; })) {
        pending->finished = true; // a later completion is dropped
        return Instantiation{nullptr, detail::instantiationTimeoutText(timeout)};
    }
    return std::move(pending->result);
}

// ---- lifecycle -------------------------------------------------------------

AUHostedEffect::AUHostedEffect() = default;

AUHostedEffect::~AUHostedEffect() = default;

void AUHostedEffect::publish(std::shared_ptr<Render> render)
{
    renderFailed_.store(false, std::memory_order_relaxed);
    failurePending_.store(false, std::memory_order_relaxed);
    // Freed here, on the control thread, once no buffer uses it.
    render_.exchange(std::move(render));
}

bool AUHostedEffect::attach(std::shared_ptr<Unit> unit, double sampleRate, std::int64_t maximumFrames,
    const std::optional<std::vector<std::uint8_t>>& presetData)
{
    std::lock_guard guard(lock_);
    auto failWith = [this](std::string reason) {
        phase_ = Phase::failed;
        failure_ = std::move(reason);
        return false;
    };
    sampleRate_ = sampleRate;
    const auto maxFrames = static_cast<std::uint32_t>(maximumFrames);
    if (!unit) return failWith("format/allocate: no unit to attach");

    const auto format = plugins::AudioFormat::standard(sampleRate, 2);
    if (!format) return failWith("no stereo format at " + detail::sampleRateText(sampleRate) + " Hz");

    std::optional<kelmar::PropertyListDictionary> preset;
    if (presetData) {
        auto read = readPreset(*presetData);
        if (auto* reason = std::get_if<std::string>(&read)) return failWith(std::move(*reason));
        preset = std::move(std::get<kelmar::PropertyListDictionary>(read));
    }
    // The unit rendering now may be attached again: it stops rendering first.
    if (unit == unit_) publish(nullptr);
    if (preset) unit->setFullState(*preset);

    try {
        unit->inputBus().setFormat(*format);
        unit->outputBus().setFormat(*format);
        unit->inputBus().setEnabled(true);
        unit->outputBus().setEnabled(true);
        unit->setMaximumFramesToRender(maxFrames);
        unit->allocateRenderResources();
    } catch (const plugins::PluginError& error) {
        return failWith(std::string("format/allocate: ") + error.what());
    }

    auto render = std::make_shared<Render>();
    render->out = plugins::PCMBuffer::make(*format, maxFrames);
    render->unit = unit;
    if (!render->out) return failWith("scratch buffer allocation failed");
    render->block = unit->renderBlock();
    render->maxFrames = maxFrames;
    render->inPlace = unit->processesInPlace();
    unit_ = std::move(unit);
    phase_ = Phase::ready;
    publish(std::move(render));
    return true;
}

void AUHostedEffect::detach()
{
    std::lock_guard guard(lock_);
    publish(nullptr);
    unit_.reset();
    phase_ = Phase::loading;
}

bool AUHostedEffect::applyPresetData(const std::vector<std::uint8_t>& presetData)
{
    auto preset = readPreset(presetData);
    const auto* dict = std::get_if<kelmar::PropertyListDictionary>(&preset);
    std::lock_guard guard(lock_);
    if (phase_ != Phase::ready || !unit_ || dict == nullptr) return false;
    // Units take a state while they render (parameter values are atomics;
    // a unit with more state keeps its own render thread from waiting).
    unit_->setFullState(*dict);
    return true;
}

// ---- rendering -------------------------------------------------------------

void AUHostedEffect::process(std::span<float> left, std::span<float> right) noexcept
{
    const auto reading = render_.read();
    Render* const render = reading.get();
    if (render == nullptr || render->failed || !render->block) return;

    const std::size_t frames = std::min(left.size(), right.size());
    float* const channels[2] = {left.data(), right.data()};
    float* const* own = render->out->floatChannelData();
    for (std::size_t start = 0; start < frames;) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(render->maxFrames, frames - start));
        const auto bytes = chunk * static_cast<std::uint32_t>(sizeof(float));
        // The unit reads the block where it is, and writes it there too
        // when it can work in place; otherwise into its own buffers.
        for (std::size_t c = 0; c < 2; ++c) {
            render->planarIn[c] = plugins::ChannelBuffer{1, bytes, channels[c] + start};
            render->planarOut[c] = plugins::ChannelBuffer{1, bytes, render->inPlace ? channels[c] + start : own[c]};
        }
        auto pullInput = [render](plugins::RenderActionFlags&, const plugins::RenderTime&, std::uint32_t frameCount,
                             std::int64_t, plugins::PlanarBuffers& inputData) -> plugins::RenderStatus {
            const std::size_t common = std::min<std::size_t>(inputData.buffers.size(), 2);
            for (std::size_t b = 0; b < common; ++b) {
                const plugins::ChannelBuffer& source = render->planarIn[b];
                inputData.buffers[b].dataByteSize
                    = std::min(frameCount * static_cast<std::uint32_t>(sizeof(float)), source.dataByteSize);
                inputData.buffers[b].data = source.data;
            }
            return plugins::renderOK;
        };
        plugins::PlanarBuffers outList{std::span<plugins::ChannelBuffer>(render->planarOut)};
        plugins::RenderActionFlags flags = 0;
        const plugins::RenderTime timestamp{render->sampleTime, 0, plugins::RenderTime::sampleTimeValid};
        const plugins::RenderStatus status = render->block(flags, timestamp, chunk, 0, outList, pullInput);
        if (status != plugins::renderOK) return noteFailure(*render, status);
        if (!render->inPlace)
            for (std::size_t c = 0; c < 2; ++c) std::copy_n(own[c], chunk, channels[c] + start);
        render->sampleTime += chunk;
        start += chunk;
    }
}

void AUHostedEffect::noteFailure(Render& render, std::int32_t status) noexcept
{
    // Only flags are raised here: the text and the report are left to the
    // control side.
    render.failed = true;
    failedStatus_.store(status, std::memory_order_relaxed);
    renderFailed_.store(true, std::memory_order_release);
    failurePending_.store(true, std::memory_order_release);
}

bool AUHostedEffect::reportPendingFailure()
{
    if (!failurePending_.exchange(false, std::memory_order_acquire)) return false;
    const std::int32_t status = failedStatus_.load(std::memory_order_relaxed);
    if (onFailure) onFailure("render error " + std::to_string(status));
    return true;
}

// ---- queries ---------------------------------------------------------------

bool AUHostedEffect::isReady() const
{
    std::lock_guard guard(lock_);
    return phase_ == Phase::ready && !renderFailed_.load(std::memory_order_acquire);
}

std::int64_t AUHostedEffect::latencySamples() const
{
    std::lock_guard guard(lock_);
    if (!unit_ || phase_ != Phase::ready || renderFailed_.load(std::memory_order_acquire)) return 0;
    const double samples = unit_->latency() * sampleRate_;
    if (!(std::fabs(samples) < 1.0e15)) return 0; // not a number, or no meaningful latency
    return static_cast<std::int64_t>(std::round(samples));
}

AUHostedEffect::State AUHostedEffect::state() const
{
    std::lock_guard guard(lock_);
    switch (phase_) {
    case Phase::loading: return Loading{};
    case Phase::ready:
        if (renderFailed_.load(std::memory_order_acquire))
            return Failed{"render error " + std::to_string(failedStatus_.load(std::memory_order_relaxed))};
        return Ready{};
    case Phase::failed: return Failed{failure_};
    }
    return Loading{};
}

double AUHostedEffect::sampleRate() const
{
    std::lock_guard guard(lock_);
    return sampleRate_;
}

std::shared_ptr<AUHostedEffect::Unit> AUHostedEffect::hostedUnit() const
{
    std::lock_guard guard(lock_);
    return unit_;
}

std::string AUHostedEffect::text(const State& state)
{
    if (std::holds_alternative<Loading>(state)) return "loading";
    if (std::holds_alternative<Ready>(state)) return "ready";
    return "failed: " + std::get<Failed>(state).reason;
}

} // namespace kelmar
