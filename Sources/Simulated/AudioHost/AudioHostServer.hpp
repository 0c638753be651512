#pragma once

// The audio host: one real-time world served to several client processes
// over a Unix socket. The socket lives in a folder only the user can enter
// and has mode 0600; each peer's uid is checked. A malformed or oversized
// request gets an error reply; a client that goes away has its IOProcs,
// taps and private aggregates removed without disturbing the others.

#include "Simulated/AudioHost/World.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>

namespace platform::audio {

class HostPeripherals;

class AudioHostServer {
public:
    struct Options {
        std::filesystem::path socketPath;
        double sampleRate = 48000;
        std::uint32_t bufferFrames = 512;
        // IOProcs answer a cycle while the next one plays: the share of that
        // next cycle the host waits for them before giving silence.
        double deadlineFraction = 0.8;
        bool defaultHardware = true;
    };

    // Creates the socket folder and socket; throws WorldError with the
    // reason when they cannot be made safely.
    explicit AudioHostServer(Options options);
    // Stops serving and disconnects every client.
    ~AudioHostServer();
    AudioHostServer(const AudioHostServer&) = delete;
    AudioHostServer& operator=(const AudioHostServer&) = delete;

    // Starts accepting clients and running audio cycles.
    void start();
    void stop();

    World& world();
    // MIDI sources and Bluetooth devices ("midi.…" and "bluetooth.…" commands).
    HostPeripherals& peripherals();
    // The demo world and its MIDI controller and Bluetooth headset.
    nlohmann::json stageDemo();
    const std::filesystem::path& socketPath() const;
    std::size_t clientCount() const;

    // ${XDG_RUNTIME_DIR or /tmp}/tolvan-audio-host-<uid>/host.sock
    static std::filesystem::path defaultSocketPath();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::audio
