#pragma once

// The process taps of the simulated machine's clients, the taps it keeps
// held after their client ended, and the user's answer to system-audio
// recording that taps wait for. Its members run under the world's lock.

#include "Simulated/AudioHost/AudioTypes.hpp"
#include "Simulated/AudioHost/CATapDescription.hpp"
#include "Simulated/AudioHost/CapturePermission.hpp"
#include "Simulated/AudioHost/WorldClientSink.hpp"
#include "Simulated/AudioHost/WorldFaults.hpp"
#include "Simulated/AudioHost/WorldProcesses.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::audio {

class WorldTaps {
public:
    struct Tap {
        AudioObjectID id = 0;
        CATapDescription description;
        ClientID owner = 0; // 0 once held
        bool held = false;  // its client ended while reading it (see World::holdTapsOfEndedClients)
    };

    using TapUUIDs = std::set<std::string, std::less<>>;

    // What the taps need of the rest of the world.
    class Port {
    public:
        virtual ~Port() = default;
        virtual AudioObjectID newObjectID() = 0;
        virtual bool refused(WorldFaults::Operation operation) const = 0;
        virtual bool hasDevice(const std::string& uid) const = 0;
        virtual bool hasProcess(AudioObjectID process) const = 0;
        // The names of the taps held changed.
        virtual void heldTapsChanged() = 0;
    };

    explicit WorldTaps(Port& port) : port_(port) {}

    // ---- taps of one client ----
    OSStatus create(ClientID client, const CATapDescription& description, AudioObjectID& tap);
    OSStatus destroy(ClientID client, AudioObjectID tap);

    // ---- taps held after their client ended (see World) ----
    void holdTapsOfEndedClients() { holdTapsOfEndedClients_ = true; }
    bool holdsTapsOfEndedClients() const { return holdTapsOfEndedClients_; }
    // The client's taps end, but for those kept held: each muted-when-tapped
    // one that its own running IOProcs were `reading` as it ended.
    void clientEnded(ClientID client, const TapUUIDs& reading);
    std::vector<std::string> heldTapNames() const;
    void releaseHeld(const std::optional<std::string>& name);
    // Holds the process objects `processes` silent under `name`.
    void holdSilent(const std::string& name, const std::vector<AudioObjectID>& processes);

    // ---- this cycle ----
    // Mutes each process a tap mutes this cycle: those of taps muted
    // always, of muted-when-tapped taps that running IOProcs `read`, and of
    // held taps; a held tap whose processes the others mute ends first.
    void muteTappedProcesses(WorldProcesses& processes, const TapUUIDs& read);

    // ---- the user's answer to system-audio recording ----
    void setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer);
    CapturePermission capturePermission() const { return capturePermission_; }
    // An IOProc of an aggregate with taps started: the first one raises the
    // prompt, whose scripted answer becomes the permission.
    void tapsStarted();

    // ---- lookups ----
    static bool visible(ClientID client, const Tap& t) { return !t.description.isPrivate() || t.owner == client; }
    const std::map<AudioObjectID, Tap>& all() const { return taps_; }
    const Tap* find(AudioObjectID tap) const;
    const Tap* byUUID(const std::string& uuid) const;

private:
    void endReplacedHolds(WorldProcesses& processes);

    Port& port_;
    std::map<AudioObjectID, Tap> taps_;
    bool holdTapsOfEndedClients_ = false;
    CapturePermission capturePermission_ = CapturePermission::granted;
    std::optional<CapturePermission> capturePromptAnswer_;
};

} // namespace platform::audio
