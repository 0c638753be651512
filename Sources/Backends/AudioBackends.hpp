#pragma once

// The audio backends a program can choose, each by its name: "simulated"
// (the simulated audio host that TOLVAN_AUDIO_HOST_SOCKET names, for the
// tests and the demo), "pipewire" (the user's PipeWire) and "none" (no
// audio system: every read answers nothing, every write is refused). Each
// comes with the workspace of the same machine (the simulated host's world;
// the graph's processes and the desktop follower; none). A program's
// `main` chooses one and hands both to what needs them; nothing below
// `main` picks a backend of its own. The table composes the programs from
// the platform's backends and the simulated host's, so it sits above both,
// beside the programs, and what a program tells a backend reaches it
// through here alone.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/DesktopFollower.hpp"
#include "Platform/Desktop/Workspace.hpp"
#include "Platform/PipeWire/PipeWireOptions.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvan::backends {

// What a program tells whichever backend it chooses.
struct AudioBackendOptions {
    // For the PipeWire backend.
    platform::pipewire::PipeWireOptions pipewire;
    // For a backend whose machine is this desktop (PipeWire's): set, the
    // frontmost application and sleep and wake come from the desktop
    // follower it makes; otherwise its workspace reports neither.
    platform::desktop::DesktopFollower::Maker followDesktop;
    // For the simulated backend: the host's socket; empty: the one the
    // environment names.
    std::string simulatedHostSocket;
};

// A backend as made: its audio system (which hands out its holds, where it
// holds tapped streams) and its machine's workspace.
struct AudioBackend {
    std::shared_ptr<platform::audio::AudioHardware> hardware;
    std::shared_ptr<platform::desktop::Workspace> workspace;
};

struct AudioBackendDescriptor {
    std::string_view name;
    // Makes the backend; nothing when its audio system does not answer.
    std::optional<AudioBackend> (*make)(const AudioBackendOptions& options);
};

// Where the service records the hold sinks it keeps (PipeWire's backend),
// in the runtime folder `folder`: the file the service gives as
// `pipewire.holdRecord`, and its tap workers too, to know those sinks.
std::filesystem::path holdRecordIn(const std::filesystem::path& folder);

// Every backend a program can choose, by name.
std::span<const AudioBackendDescriptor> audioBackends();

// The backend the environment asks for: "simulated" when
// TOLVAN_AUDIO_HOST_SOCKET names a host, else "pipewire".
std::string audioBackendFromEnvironment();

struct AudioBackendChoice {
    std::shared_ptr<platform::audio::AudioHardware> hardware;  // never null
    std::shared_ptr<platform::desktop::Workspace> workspace;   // never null
    std::string name;    // the backend chosen ("none" when it did not answer)
    std::string logLine; // names the choice ("audio: PipeWire")
    bool none = false;   // no audio system answers
};

// The backend named; "none" (whose every call fails as "not running") when
// it does not answer or no backend has that name.
AudioBackendChoice chooseAudioBackend(std::string_view name, AudioBackendOptions options);

} // namespace tolvan::backends
