#pragma once

// The running form of an effect chain: one processor per active slot, run in
// slot order over planar stereo blocks (the graph's own buffers), then the
// chain's output boost. Hosted plug-ins live outside the chain; their slots
// reach them only through the two external hooks, keyed by slot id.
//
// configure() builds everything (allocation, decoding, filter design) and
// returns at once when nothing changed; process() and latencySamples() run on
// the audio thread without allocating or locking. The owner never lets
// configure() or a hook change overlap process() or latencySamples().
// retune() is the exception: it may run while audio runs, and changes the
// settings of slots whose processors take new settings in place (the
// equaliser), so their filters keep their states through an edit.

#include "KelmarCore/ChainSettings.hpp"
#include "KelmarCore/EffectKind.hpp"
#include "KelmarCore/EffectProcessor.hpp"
#include "KelmarCore/OverdriveLimiter.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelmar {

class RenderChain {
public:
    // One slot that renders: its processor, made by its kind's row of
    // EffectKindTable, or the hooks of a hosted plug-in.
    struct Entry {
        std::string id;
        EffectKind kind;
        EffectProcessor processor;
    };

    // Latency in samples of the plug-in hosted for a slot (0 when unset).
    std::function<std::int64_t(const std::string& slotID)> externalAULatencySamples =
        [](const std::string&) -> std::int64_t { return 0; };
    // Renders the plug-in hosted for a slot over a stereo block (left, right)
    // in place (unset: the slot passes audio unchanged).
    std::function<void(const std::string& slotID, std::span<float> left, std::span<float> right)> externalAURender;

    RenderChain() = default;
    RenderChain(const RenderChain&) = delete;
    RenderChain& operator=(const RenderChain&) = delete;

    // Rebuilds every processor from scratch unless the chain already matches.
    // A slot whose settings document does not decode renders with its kind's
    // disabled settings and so passes audio unchanged.
    void configure(const ChainSettings& settings, double sampleRate);
    // Settings applied, equal to these (every slot field, the boost, the
    // bypass) and built for exactly this rate.
    bool matches(const ChainSettings& settings, double sampleRate) const;
    // Applies settings that differ from the applied ones only in the
    // documents of slots that retune in place, and answers true; anything
    // else (the slots, their order, kinds or bypass, the boost, the bypass of
    // the chain, the rate) changes the chain's shape: false, nothing changed.
    // Callers of retune() and configure() take turns.
    bool retune(const ChainSettings& settings, double sampleRate);

    // The chain over a stereo block in place (two channels of one length).
    void process(std::span<float> left, std::span<float> right) noexcept;
    // The sum of the rendering slots' latencies (asked afresh) and the
    // boost's look-ahead; 0 while the chain is bypassed.
    std::int64_t latencySamples() const noexcept;

    // Every slot's id in chain order, bypassed ones included.
    const std::vector<std::string>& slotIDs() const noexcept { return slotIDs_; }
    const std::vector<Entry>& processors() const noexcept { return processors_; }
    std::int64_t rebuildCount() const noexcept { return rebuildCount_; }
    bool overdriveActive() const noexcept { return overdriveActive_; }

private:
    Entry makeEntry(const EffectSlot& slot, double sampleRate);
    EffectProcessor hostedPlugin(const std::string& slotID);

    std::vector<std::string> slotIDs_;
    std::vector<Entry> processors_;
    OverdriveLimiter overdrive_;
    bool overdriveActive_ = false;
    bool chainBypassed_ = false;
    std::optional<ChainSettings> appliedSettings_;
    double appliedSampleRate_ = 0.0;
    std::int64_t rebuildCount_ = 0;
};

// Conversions for latency figures.
namespace LatencyMath {
// Milliseconds; 0 for a rate that is not above 0.
double ms(std::int64_t samples, double sampleRate) noexcept;
// The latency of an engaged application's path: tap buffer, chain and output
// buffer, in samples (saturating rather than overflowing).
std::int64_t engagedPathSamples(std::int64_t tapBufferFrames, std::int64_t chainSamples,
    std::int64_t outputBufferFrames) noexcept;
} // namespace LatencyMath

} // namespace kelmar
