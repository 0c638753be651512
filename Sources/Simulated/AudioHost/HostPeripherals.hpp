#pragma once

// The simulated machine's other hardware, kept by the audio host beside its
// audio world so that every process sees one machine: MIDI sources that send
// control changes, and Bluetooth devices as the device registry and the
// system's hardware report describe them.
//
// Commands are JSON requests {"op": "midi.…" | "bluetooth.…", …} from the
// front end and tests. Clients follow the hardware as observers: each new
// observer is first told the whole current state, then every change, in the
// order the changes happened. Events:
//   {"event": "midi", "change": "added", "source": ID, "name": N}
//   {"event": "midi", "change": "removed", "source": ID}
//   {"event": "midi", "change": "packet", "source": ID, "words": [W, …]}
//   {"event": "bluetooth", "devices": [DEVICE, …]}   (the whole list)
// A DEVICE is {"address", "name", "battery"?, "codec"?, "rssi"?, "connected",
// "inRegistry", "inReport"}; the address is six lower-case hexadecimal pairs
// joined by ":".
//
// Sinks are called with the peripherals' lock held: they must only queue.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

class HostPeripherals {
public:
    using Sink = std::function<void(const nlohmann::json& event)>;

    HostPeripherals();
    ~HostPeripherals();
    HostPeripherals(const HostPeripherals&) = delete;
    HostPeripherals& operator=(const HostPeripherals&) = delete;

    static bool isCommand(const std::string& op);
    // Carries out one command and answers its result. Throws WorldError or
    // kelmar::json::DecodingError with a message for the caller.
    nlohmann::json perform(const nlohmann::json& request);

    // Answers a key for `unobserve`.
    std::uint64_t observe(Sink sink);
    void unobserve(std::uint64_t key);

    // One MIDI controller and the demo's Bluetooth headset with its battery,
    // codec and a strong signal; staging twice changes nothing more.
    nlohmann::json stageDemo();

    // The demo headset's address (its audio device UID begins with it).
    static constexpr const char* demoHeadsetAddress = "00:1a:7d:da:71:13";
    static constexpr const char* demoControllerName = "Demo Controller";

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::audio
