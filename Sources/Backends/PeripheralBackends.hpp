#pragma once

// The MIDI controllers and Bluetooth devices that go with each audio backend,
// by the backend's name (see AudioBackends): "simulated" (the simulated
// host's scripted controllers, mirrored into this process's MIDI system, and
// its Bluetooth device registry and hardware report), "pipewire" (the ALSA
// sequencer's controllers and BlueZ's devices on the system bus) and "none"
// (neither). The service's `main` chooses them with its audio backend;
// nothing below `main` follows any of its own.

#include "Platform/Bluetooth/BlueZDevices.hpp"
#include "Platform/Bluetooth/DeviceDetails.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tolvan::backends {

struct PeripheralOptions {
    // Where a follower's lines go (a bus that cannot be reached).
    std::function<void(const std::string& line)> log;
    // For the simulated backend: the host's socket; empty: the one the
    // environment names.
    std::string simulatedHostSocket;
};

struct Peripherals {
    // Follows the MIDI controllers into this process's MIDI system
    // (MIDISystem::current()) for as long as it is kept; none: no
    // controllers are followed.
    std::shared_ptr<void> midiSources;
    // BlueZ's devices, for an audio system that describes its Bluetooth
    // devices; none elsewhere.
    std::shared_ptr<platform::bluetooth::BlueZDevices> bluez;
    // Where a Bluetooth device's details come from by its address when the
    // audio system does not describe them; none: nowhere.
    std::shared_ptr<platform::bluetooth::DeviceDetailsSource> bluetoothDetails;
};

struct PeripheralDescriptor {
    std::string_view name;
    // Follows what the backend has; what cannot be reached is left out.
    Peripherals (*follow)(const PeripheralOptions& options);
};

// Every backend's peripherals, by the backend's name.
std::span<const PeripheralDescriptor> peripheralBackends();

// Those of the backend named; none for a name no backend has.
Peripherals followPeripherals(std::string_view name, const PeripheralOptions& options);

} // namespace tolvan::backends
