#include "Backends/AudioBackends.hpp"

#include "Platform/Audio/UnavailableHardware.hpp"
#include "Platform/PipeWire/HoldRecord.hpp"
#include "Platform/PipeWire/PipeWireBackend.hpp"
#include "Simulated/AudioHost/RemoteHardware.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <utility>

namespace tolvan::backends {

namespace audio = platform::audio;
namespace desktop = platform::desktop;
namespace pipewire = platform::pipewire;

namespace {

std::string environmentSocket()
{
    const char* socket = std::getenv(audio::audioHostSocketVariable);
    return socket == nullptr ? std::string() : std::string(socket);
}

std::optional<AudioBackend> makeSimulated(const AudioBackendOptions& options)
{
    const std::string socket = options.simulatedHostSocket.empty() ? environmentSocket() : options.simulatedHostSocket;
    if (socket.empty()) return std::nullopt;
    try {
        // One world answers both.
        const auto host = audio::RemoteHardware::connect(socket);
        return AudioBackend{host, host};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<AudioBackend> makePipeWire(const AudioBackendOptions& options)
{
    // The graph's processes are the running applications; the desktop
    // follower it is given tells the focus and sleep. Its holds come with
    // its audio interface.
    auto graph = pipewire::PipeWireBackend::connect(options.pipewire, options.followDesktop);
    if (!graph.audio) return std::nullopt;
    return AudioBackend{std::move(graph.audio), std::move(graph.workspace)};
}

std::optional<AudioBackend> makeNone(const AudioBackendOptions&)
{
    return AudioBackend{std::make_shared<audio::UnavailableHardware>(), std::make_shared<desktop::NoWorkspace>()};
}

constexpr std::array<AudioBackendDescriptor, 3> descriptors{{
    {"simulated", makeSimulated},
    {"pipewire", makePipeWire},
    {"none", makeNone},
}};

std::string describe(std::string_view name, const AudioBackendOptions& options)
{
    if (name == "pipewire") return "audio: PipeWire";
    if (name == "simulated") {
        const std::string socket =
            options.simulatedHostSocket.empty() ? environmentSocket() : options.simulatedHostSocket;
        return "audio: the simulated audio host at " + socket;
    }
    return "audio: no audio system";
}

} // namespace

std::filesystem::path holdRecordIn(const std::filesystem::path& folder) { return folder / pipewire::holdRecordFileName; }

std::span<const AudioBackendDescriptor> audioBackends() { return descriptors; }

std::string audioBackendFromEnvironment() { return environmentSocket().empty() ? "pipewire" : "simulated"; }

AudioBackendChoice chooseAudioBackend(std::string_view name, AudioBackendOptions options)
{
    for (const auto& descriptor : descriptors) {
        if (descriptor.name != name) continue;
        if (auto made = descriptor.make(options))
            return {std::move(made->hardware), std::move(made->workspace), std::string(name), describe(name, options),
                name == "none"};
        break;
    }
    std::string why = name == "simulated" ? std::string("the simulated audio host does not answer")
        : name == "pipewire"              ? std::string(audio::audioHostSocketVariable)
                + " is not set and no PipeWire daemon answers"
                                          : "no audio backend is called \"" + std::string(name) + "\"";
    return {std::make_shared<audio::UnavailableHardware>(), std::make_shared<desktop::NoWorkspace>(), "none",
        "audio: no audio system (" + why + ")", true};
}

} // namespace tolvan::backends
