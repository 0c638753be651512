#pragma once

// The simulated audio host's MIDI sources, mirrored into this process's MIDI
// system: a source the host's front end creates appears here as a source of
// the same name (announced to every client as any new source is), its
// control changes arrive through it as event lists, and it disappears when
// the host removes it, the host goes away or the follower ends. A host that
// comes back is followed again, its sources appearing anew. So the service's
// MIDI client hears controllers scripted from outside its process.

#include <filesystem>
#include <memory>

namespace platform::midi {

class MIDISystem;

class HostMIDISources {
public:
    // Follows the host at `socketPath` into `system`. Throws
    // kelmar::ControlTransport::TransportError when the host cannot be reached.
    static std::shared_ptr<HostMIDISources> follow(const std::filesystem::path& socketPath,
        std::shared_ptr<MIDISystem> system);
    // Follows the host named by TOLVAN_AUDIO_HOST_SOCKET into the current
    // system; none when the variable is unset or the host cannot be reached.
    static std::shared_ptr<HostMIDISources> followFromEnvironment();

    // Stops following and removes the mirrored sources.
    ~HostMIDISources();
    HostMIDISources(const HostMIDISources&) = delete;
    HostMIDISources& operator=(const HostMIDISources&) = delete;

    struct Mirror;

private:
    HostMIDISources() = default;
    std::shared_ptr<void> connection_;
    std::shared_ptr<Mirror> mirror_;
};

} // namespace platform::midi
