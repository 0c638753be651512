#pragma once

// Captures one application's audio and plays it, after rendering, to an
// output device: the audio interface processes the application's streams
// into the device (see AudioHardware::startProcessing), and each of its
// cycles hands the tap's audio to the owner's render closure, meters it and
// writes it to the output (see runCycle).
//
// Its static operations are the stateless questions it shares with the
// service (see AudioQueries). A tap worker makes one instance: one provider,
// one tap, for the worker's one application.

#include "TapWorker/TolvanTapHandle.hpp"

#include "AudioQueries/AudioQueries.hpp"

#include "TolvanCore/ReleaseQueue.hpp"
#include "TolvanCore/TapProcessIdentity.hpp"
#include "TolvanCore/TapProviding.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Audio/AudioCycle.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class TolvanTapProvider final : public TapProviding,
                                public AudioQueries,
                                public std::enable_shared_from_this<TolvanTapProvider> {
public:
    using DeviceID = platform::audio::DeviceID;
    using ProcessID = platform::audio::ProcessID;

    // ---- the tap engine ----------------------------------------------------

    // Renders one cycle in place on planar channels (stereo, or the tap's
    // surround channels, front left and right first): bundle identifier,
    // one pointer per channel, frame count, host time.
    using RenderFunction = std::function<void(const std::string& bundleID, std::span<float* const> channels,
        std::int64_t frames, std::uint64_t hostTime)>;

    // Makes its taps on `hardware`; `workspace` says which application a
    // process belongs to.
    static std::shared_ptr<TolvanTapProvider> make(std::shared_ptr<platform::audio::AudioHardware> hardware,
        std::shared_ptr<platform::desktop::Workspace> workspace);
    ~TolvanTapProvider() override;
    TolvanTapProvider(const TolvanTapProvider&) = delete;
    TolvanTapProvider& operator=(const TolvanTapProvider&) = delete;

    // Set by the owner before the first createTap.
    RenderFunction render;
    // The owner's failure callback; the engine itself never calls it.
    std::function<void(const std::string& bundleID, const std::string& message)> onTapFailure;
    // The output device UID the application should play to; "" for none.
    std::function<std::string(const std::string& bundleID)> routeFor;
    // The application's processes as the owner found them (a tap worker's
    // service read them just before starting it): their objects and PIDs.
    // Some hardware numbers objects apart in each program, so they are used
    // only while each still names one of those PIDs here; otherwise, or
    // when unset or empty, every process is read afresh.
    struct KnownProcesses {
        std::vector<ProcessID> objects;
        std::set<std::int32_t> pids;
    };
    std::function<KnownProcesses(const std::string& bundleID)> knownProcessesFor;
    // The tap's sample rate, told during createTap before its cycles start
    // (also when a later step then fails).
    std::function<void(double sampleRate)> onStreamFormat;
    // The channels the renderer will be handed, told after onStreamFormat
    // and before the cycles start.
    std::function<void(std::uint32_t channels)> onRenderChannels;

    // Returns once the tap's cycles have started; nullptr when no tap could
    // be made (the reason is in the log).
    TapHandle createTap(const std::string& bundleID) override;
    // Stops the processing of the application's streams. Handles of other
    // providers are ignored.
    void destroyTap(const TapHandle& handle) override;
    // As destroyTap, for a tap whose application a newer tap already plays:
    // the log says so rather than that the direct path is back.
    void retireReplacedTap(const TapHandle& handle) override;

    // The live tap's meter level (RMS x 3 within 0...1); 0 without a tap.
    float level(const std::string& bundleID) const;
    // The live tap's output device UID; "" without a tap.
    std::string targetDevice(const std::string& bundleID) const;
    // The live tap of an application, if any.
    std::shared_ptr<TolvanTapHandle> liveHandle(const std::string& bundleID) const;

    // One I/O cycle of a tap, as its callback runs it: the tap's channels
    // are copied once, compensated, into the handle's scratch, rendered
    // there and metered, and then written to the device's (the graph's
    // ports), which never hold anything but rendered frames (a mono device
    // takes the mean of left and right). Every output sample is written, silence
    // included: the output is not cleared beforehand. Real-time safe:
    // allocates, locks and logs nothing.
    static void runCycle(TolvanTapHandle& handle, const RenderFunction& render,
        const platform::audio::AudioCycle& cycle) noexcept;
    // Writes silence to every output channel: a cycle with nothing to render.
    static void silence(const platform::audio::AudioCycle& cycle) noexcept;

private:
    void tearDown(const TapHandle& object, const char* outcome);
    TolvanTapProvider(std::shared_ptr<platform::audio::AudioHardware> hardware,
        std::shared_ptr<platform::desktop::Workspace> workspace);

    void logStreamFormats(const platform::audio::AudioHardware::ProcessingStream& stream, DeviceID output,
        const std::string& bundleID) const;

    mutable std::mutex handlesLock_; // guards liveHandles_ only; never held across a hardware call
    std::map<std::string, std::shared_ptr<TolvanTapHandle>> liveHandles_;
    std::shared_ptr<platform::dispatch::SerialQueue> queue_;
    std::set<std::string> deferredProcessLogs_;
    // Destroyed taps: a cycle that was already under way when its I/O
    // stopped may still hold the handle, and must not be the one to free it.
    ReleaseQueue released_;
};

} // namespace tolvan
