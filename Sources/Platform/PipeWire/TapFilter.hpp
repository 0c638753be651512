#pragma once

// The processing cycle of a tap's private device as a filter node in the
// graph: its inputs read the tap (the hold sink's monitor, or the tapped
// streams themselves when the tap mutes nothing), its outputs play to the
// device the private device plays to, and its process callback, on
// PipeWire's data thread, runs the cycle on the ports' own planar buffers
// (nothing is copied on the way in or out). So one graph cycle runs
// application → cycle → device.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/GraphLinks.hpp"
#include "Platform/PipeWire/StreamHolds.hpp"

#include "Support/ZeroPageBuffer.hpp"

#include <pipewire/filter.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::pipewire {

class TapFilter {
public:
    // What the filter node is made with.
    struct Setup {
        std::string tapName;     // the tap's name (else its UUID)
        std::string description; // the private device's name
        // The bundle identifiers of the applications it takes, one a line.
        std::string apps;
        std::uint32_t outChannels = 2;
        // The channel positions of the tap it reads, one input each.
        std::vector<std::string> layout{"FL", "FR"};
    };

    TapFilter(std::uint64_t id, audio::DeviceID device, audio::AudioCycleFunction cycle,
        std::function<void()> stateChanged);
    TapFilter(const TapFilter&) = delete;
    TapFilter& operator=(const TapFilter&) = delete;

    // Makes the filter node and connects it; false when the daemon refuses
    // (then `close` cleans up).
    bool open(GraphMirror& graph, const Setup& setup);
    bool isOpen() const { return filter_ != nullptr; }
    // The frames of its last cycle: the quantum of the graph it runs in (it
    // asks for none); 0 before the first.
    std::uint32_t quantum() const { return quantum_.load(std::memory_order_relaxed); }
    // Its node's global id; SPA_ID_INVALID until the daemon has it.
    std::uint32_t nodeID() const;
    // Whether it runs and takes part in the graph (not while being stopped:
    // the streams it lets go meanwhile are on their way to their devices).
    bool linkable() const;
    // Links its inputs to what it reads and its outputs to the device, and
    // the streams it holds that no session manager links to its hold sink.
    void reconcileLinks(GraphMirror& graph, const StreamHolds& holds);
    // Whether its links from the hold sink and to the device are made and
    // set up, so that the device drives the hold sink through it (or there
    // is no device to wait for).
    bool joinsHoldToDevice(const GraphMirror& graph) const;
    // Whether a newer tap of ours (a replacement, a later run's) reads its
    // hold sink through links that are set up and plays on through links of
    // its own: this one may go without letting its streams go.
    bool succeeded(const GraphMirror& graph) const;
    // Whether the plug-ins of its chain are loading (see tapChainKey); set
    // before it opens, or while it runs.
    void setChainLoading(bool loading);
    // Makes ready, off the audio thread, what a cycle of up to `frames`
    // writes first (see ProcessingRequest::longerCycles, which it tells
    // when that grows): the graph's quantum may grow to that at any cycle.
    void prepareCycles(std::uint32_t frames);
    // Ends the calls of its cycle: once this returns, none runs.
    void deactivate();
    // Removes its links and its node.
    void close();

    std::uint64_t id = 0;
    audio::DeviceID device = 0;
    std::atomic<bool> tapOn{true}; // its stream usage
    TapScope scope;
    std::uint64_t startedAt = 0; // host time of its start, to tell a replacement from the one it replaces
    std::function<void(std::int64_t frames)> longerCycles;

    static void onProcess(void* data, spa_io_position* position);
    static void onStateChanged(void* data, pw_filter_state old, pw_filter_state state, const char* error);

private:
    audio::AudioCycleFunction cycle_;
    std::function<void()> stateChanged_;
    pw_filter* filter_ = nullptr;
    spa_hook filterHook_{};
    std::vector<void*> inputs_, outputs_; // port data
    // Its input, the held streams it links to the hold sink itself (see
    // reconcileLinks), and its output.
    LinkMap inputLinks_, feedLinks_, outputLinks_;
    // A node its links reach, and its suspensions the links have been made
    // since (see reconcileLinks).
    struct SuspensionsSeen {
        std::uint32_t node = SPA_ID_INVALID;
        std::uint64_t suspensions = 0;
        std::uint64_t runningSinceNs = 0; // once it ran again after a suspension
        // Whether the links are due to be made anew: the node has run for
        // a while since a suspension they were not made anew after.
        bool due(GraphMirror& graph, const GraphMirror::Object* now);
    };
    SuspensionsSeen hold_, device_;
    // Shared with the data thread.
    std::atomic<bool> active_{false}; // from start until stop begins
    std::atomic<int> busy_{0};
    std::atomic<std::uint32_t> quantum_{0};
    // A newer tap reads the same hold sink: this one hears silence there.
    std::atomic<bool> replaced_{false};
    // What its node says of that (tapYieldedKey); loop thread.
    bool yielded_ = false;
    bool chainLoading_ = false; // see setChainLoading

    // What a port without a buffer reads, and where one writes: room for
    // the longest quantum, in memory taken only where written (the silence
    // never is; the room to discard up to the quantum prepared).
    kelmar::ZeroPageBuffer silence_, discard_;
    std::uint32_t preparedFrames_ = 0;
    // One channel per port, pointing at the ports' own memory.
    std::vector<const float*> inputChannels_;
    std::vector<float*> outputChannels_;
};

} // namespace platform::pipewire
