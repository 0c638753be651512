#pragma once

// What an audio backend can do, and the facts only some backends know,
// stated once so that the code above the audio interface asks the backend
// it talks to, never which backend that is.

#include <optional>
#include <string>

namespace platform::audio {

struct AudioCapabilities {
    // The backend keeps no alert-sound device of its own: the service sends
    // the alert sounds to the chosen device while it runs, so it chooses it
    // again at each start. Otherwise the audio system keeps the device the
    // user last set, across runs, and the service leaves it.
    bool alertDeviceChosenEachRun = false;
    // A tap's stereo mixdown of the streams playing to an N-channel device
    // arrives scaled by 2/N, which its reader undoes; otherwise the streams
    // arrive at their own level.
    bool mixdownScaledByChannels = false;
    // The backend tells what it knows of a Bluetooth device itself (see
    // AudioHardware::bluetoothEndpoint); otherwise the machine's device
    // registry and hardware report are asked.
    bool describesBluetoothDevices = false;
    // A tap hears other applications only once the user has granted it, and
    // making one raises that question. Otherwise a tap needs no grant and
    // fails only when the audio system does not answer.
    bool asksCapturePermission = false;
    // A tap takes its processes' streams to itself (they are held for it),
    // so what it hears does not depend on where they play: a change of the
    // default output, which moves the streams that follow it, leaves a tap
    // that plays elsewhere as it is. Otherwise a tap hears them as they play
    // to the default output it was made under (that device's stream, or a
    // mixdown scaled for it), and is made again when that changes.
    bool tapHearsItsProcessesWhereverTheyPlay = false;
    friend bool operator==(const AudioCapabilities&, const AudioCapabilities&) = default;
};

// A Bluetooth device as the audio system knows it: its address as the
// Bluetooth stack writes it and the active codec by its usual name.
struct BluetoothEndpoint {
    std::string address;
    std::optional<std::string> codec;
    bool operator==(const BluetoothEndpoint&) const = default;
};

} // namespace platform::audio
