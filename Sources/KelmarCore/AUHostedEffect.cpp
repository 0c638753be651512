#include "KelmarCore/AUHostedEffect.hpp"

#include "Platform/AudioUnits/AudioUnit.hpp"
#include "Platform/AudioUnits/AudioUnitError.hpp"
#include "Platform/AudioUnits/ComponentRegistry.hpp"
#include "Platform/AudioUnits/PCMBuffer.hpp"
#include "Platform/AudioUnits/PropertyListSerialization.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>

namespace kelmar {

namespace au = platform::audiounits;

struct AUHostedEffect::Render {
    au::RenderBlock block;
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
std::variant<au::PropertyListDictionary, std::string> readPreset(const std::vector<std::uint8_t>& data)
{
    try {
        au::PropertyListValue value = au::PropertyListSerialization::read(data);
        if (const auto* dict = value.dictionary()) return *dict;
        return std::string("Audio Unit preset is not a property-list dictionary");
    } catch (const au::PropertyListError& error) {
        return std::string("format/allocate: ") + error.what();
    }
}

constexpr std::size_t failureCapacity = 96;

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

// ---- instantiation -------------------------------------------------------

AUHostedEffect::Instantiation AUHostedEffect::instantiate(
    std::uint32_t type, std::uint32_t subtype, std::uint32_t manufacturer, bool outOfProcess, double timeout)
{
    return instantiate(type, subtype, manufacturer, outOfProcess, timeout, au::ComponentRegistry::shared());
}

AUHostedEffect::Instantiation AUHostedEffect::instantiate(std::uint32_t type, std::uint32_t subtype,
    std::uint32_t manufacturer, bool outOfProcess, double timeout, au::ComponentRegistry& registry)
{
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Instantiation result;
    };
    auto pending = std::make_shared<Pending>();
    registry.instantiate(au::ComponentDescription{type, subtype, manufacturer, 0, 0},
        outOfProcess ? au::InstantiationOptions::loadOutOfProcess : au::InstantiationOptions::none,
        [pending](std::shared_ptr<au::AudioUnit> unit, std::optional<std::string> error) {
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

AUHostedEffect::AUHostedEffect()
{
    failure_.reserve(failureCapacity);
}

AUHostedEffect::~AUHostedEffect() = default;

bool AUHostedEffect::attach(std::shared_ptr<Unit> unit, double sampleRate, std::int64_t maximumFrames,
    const std::optional<std::vector<std::uint8_t>>& presetData)
{
    std::lock_guard guard(lock_);
    auto failWith = [this](std::string reason) {
        phase_ = Phase::failed;
        failure_ = std::move(reason);
        failure_.reserve(failureCapacity);
        return false;
    };
    sampleRate_ = sampleRate;
    maxFrames_ = static_cast<std::uint32_t>(maximumFrames);
    if (!unit) return failWith("format/allocate: no unit to attach");

    const auto format = au::AudioFormat::standard(sampleRate, 2);
    if (!format) return failWith("no stereo format at " + detail::sampleRateText(sampleRate) + " Hz");

    if (presetData) {
        auto preset = readPreset(*presetData);
        if (auto* reason = std::get_if<std::string>(&preset)) return failWith(std::move(*reason));
        unit->setFullState(std::get<au::PropertyListDictionary>(preset));
    }

    try {
        unit->inputBus().setFormat(*format);
        unit->outputBus().setFormat(*format);
        unit->inputBus().setEnabled(true);
        unit->outputBus().setEnabled(true);
        unit->setMaximumFramesToRender(maxFrames_);
        unit->allocateRenderResources();
    } catch (const au::AudioUnitError& error) {
        return failWith(std::string("format/allocate: ") + error.what());
    }

    auto in = au::PCMBuffer::make(*format, maxFrames_);
    auto out = au::PCMBuffer::make(*format, maxFrames_);
    if (!in || !out) return failWith("scratch buffer allocation failed");

    render_ = std::make_unique<Render>(Render{unit->renderBlock()});
    unit_ = std::move(unit);
    inScratch_ = std::move(in);
    outScratch_ = std::move(out);
    renderSampleTime_ = 0.0;
    phase_ = Phase::ready;
    failureReported_ = false;
    return true;
}

void AUHostedEffect::detach()
{
    std::lock_guard guard(lock_);
    if (unit_) unit_->deallocateRenderResources();
    unit_.reset();
    render_.reset();
    inScratch_.reset();
    outScratch_.reset();
    phase_ = Phase::loading;
}

bool AUHostedEffect::applyPresetData(const std::vector<std::uint8_t>& presetData)
{
    // Read before the lock: the render thread waits only for the state to
    // be set, not for the data to be parsed.
    auto preset = readPreset(presetData);
    const auto* dict = std::get_if<au::PropertyListDictionary>(&preset);
    std::lock_guard guard(lock_);
    if (phase_ != Phase::ready || !unit_ || dict == nullptr) return false;
    unit_->setFullState(*dict);
    return true;
}

// ---- rendering -------------------------------------------------------------

void AUHostedEffect::process(std::span<float> buffer) noexcept
{
    std::lock_guard guard(lock_);
    if (phase_ != Phase::ready || !render_ || !render_->block || !inScratch_ || !outScratch_) return;

    const std::size_t frames = buffer.size() / 2;
    float* const* in = inScratch_->floatChannelData();
    float* const* out = outScratch_->floatChannelData();
    au::AudioBufferList& inList = inScratch_->mutableAudioBufferList();

    for (std::size_t start = 0; start < frames;) {
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(maxFrames_, frames - start));
        float* samples = buffer.data() + 2 * start;
        for (std::uint32_t k = 0; k < chunk; ++k) {
            in[0][k] = samples[2 * k];
            in[1][k] = samples[2 * k + 1];
        }
        inScratch_->setFrameLength(chunk);
        outScratch_->setFrameLength(chunk);

        auto pullInput = [&inList](au::RenderActionFlags&, const au::AudioTimeStamp&, std::uint32_t frameCount,
                             std::int64_t, au::AudioBufferList& inputData) -> au::OSStatus {
            const std::size_t common = std::min(inputData.buffers.size(), inList.buffers.size());
            for (std::size_t b = 0; b < common; ++b) {
                au::AudioBuffer& target = inputData.buffers[b];
                const au::AudioBuffer& source = inList.buffers[b];
                const std::uint32_t bytes = std::min(frameCount * static_cast<std::uint32_t>(sizeof(float)),
                    source.dataByteSize);
                target.dataByteSize = bytes;
                if (target.data != nullptr && source.data != nullptr) std::memcpy(target.data, source.data, bytes);
            }
            return au::noErr;
        };

        au::RenderActionFlags flags = 0;
        const au::AudioTimeStamp timestamp{renderSampleTime_, 0, au::AudioTimeStamp::sampleTimeValid};
        const au::OSStatus status =
            render_->block(flags, timestamp, chunk, 0, outScratch_->mutableAudioBufferList(), pullInput);
        if (status != au::noErr) {
            // The reason's storage was reserved at attach, so recording it
            // does not allocate while the lock is held. The report itself is
            // left to the owner's timer: only a flag is raised here.
            char reason[48];
            std::snprintf(reason, sizeof reason, "render error %d", static_cast<int>(status));
            phase_ = Phase::failed;
            failure_.assign(reason);
            if (!failureReported_) {
                failureReported_ = true;
                failedStatus_.store(static_cast<std::int32_t>(status), std::memory_order_relaxed);
                failurePending_.store(true, std::memory_order_release);
            }
            return;
        }
        for (std::uint32_t k = 0; k < chunk; ++k) {
            samples[2 * k] = out[0][k];
            samples[2 * k + 1] = out[1][k];
        }
        renderSampleTime_ += chunk;
        start += chunk;
    }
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
    return phase_ == Phase::ready;
}

std::int64_t AUHostedEffect::latencySamples() const
{
    std::lock_guard guard(lock_);
    if (!unit_ || phase_ != Phase::ready) return 0;
    const double samples = unit_->latency() * sampleRate_;
    if (!(std::fabs(samples) < 1.0e15)) return 0; // not a number, or no meaningful latency
    return static_cast<std::int64_t>(std::round(samples));
}

AUHostedEffect::State AUHostedEffect::state() const
{
    std::lock_guard guard(lock_);
    switch (phase_) {
    case Phase::loading: return Loading{};
    case Phase::ready: return Ready{};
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
