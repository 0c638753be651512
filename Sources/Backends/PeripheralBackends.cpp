#include "Backends/PeripheralBackends.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/MIDI/AlsaMIDISources.hpp"
#include "Platform/MIDI/MIDISystem.hpp"
#include "Simulated/Bluetooth/HostBluetoothDevices.hpp"
#include "Simulated/Bluetooth/HostDeviceDetails.hpp"
#include "Simulated/MIDI/HostMIDISources.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

namespace tolvan::backends {

namespace audio = platform::audio;
namespace bluetooth = platform::bluetooth;
namespace midi = platform::midi;

namespace {

std::string hostSocket(const PeripheralOptions& options)
{
    if (!options.simulatedHostSocket.empty()) return options.simulatedHostSocket;
    const char* socket = std::getenv(audio::audioHostSocketVariable);
    return socket == nullptr ? std::string() : std::string(socket);
}

Peripherals followSimulated(const PeripheralOptions& options)
{
    Peripherals followed;
    const std::string socket = hostSocket(options);
    if (socket.empty()) return followed;
    try {
        followed.midiSources = midi::HostMIDISources::follow(socket, midi::MIDISystem::current());
    } catch (const std::exception&) {
        // The host does not answer: no controllers.
    }
    std::shared_ptr<bluetooth::HostBluetoothDevices> devices;
    try {
        devices = bluetooth::HostBluetoothDevices::follow(socket);
    } catch (const std::exception&) {
        // The host does not answer: its registry and report stay empty.
    }
    followed.bluetoothDetails = std::make_shared<bluetooth::HostDeviceDetails>(
        bluetooth::HostDeviceDetails::Environment::standard(), std::move(devices));
    return followed;
}

Peripherals followPipeWire(const PeripheralOptions& options)
{
    Peripherals followed;
    followed.midiSources = midi::AlsaMIDISources::follow(midi::MIDISystem::current());
    followed.bluez = bluetooth::BlueZDevices::follow({}, options.log ? options.log : [](const std::string&) {});
    return followed;
}

Peripherals followNone(const PeripheralOptions&) { return {}; }

constexpr std::array<PeripheralDescriptor, 3> descriptors{{
    {"simulated", followSimulated},
    {"pipewire", followPipeWire},
    {"none", followNone},
}};

} // namespace

std::span<const PeripheralDescriptor> peripheralBackends() { return descriptors; }

Peripherals followPeripherals(std::string_view name, const PeripheralOptions& options)
{
    for (const auto& descriptor : descriptors)
        if (descriptor.name == name) return descriptor.follow(options);
    return {};
}

} // namespace tolvan::backends
