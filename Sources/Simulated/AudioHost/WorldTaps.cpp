#include "Simulated/AudioHost/WorldTaps.hpp"

#include <algorithm>
#include <utility>

namespace platform::audio {

// ---- taps of one client -------------------------------------------------------------

OSStatus WorldTaps::create(ClientID client, const CATapDescription& description, AudioObjectID& tap)
{
    tap = 0;
    if (port_.refused(WorldFaults::Operation::createTap)) return kAudioHardwareIllegalOperationError;
    if (capturePermission_ == CapturePermission::denied) return kAudioHardwareIllegalOperationError;
    if (!description.isMixdown()) {
        if (port_.refused(WorldFaults::Operation::createDeviceStreamTap)) return kAudioHardwareIllegalOperationError;
        if (!port_.hasDevice(description.deviceUID())) return kAudioHardwareBadDeviceError;
    }
    if (!description.isExclusive()) {
        for (AudioObjectID p : description.processes())
            if (!port_.hasProcess(p)) return kAudioHardwareBadObjectError;
    }
    if (byUUID(description.uuid()) != nullptr) return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = port_.newObjectID();
    taps_.emplace(id, Tap{id, description, client});
    tap = id;
    return kAudioHardwareNoError;
}

OSStatus WorldTaps::destroy(ClientID client, AudioObjectID tap)
{
    auto it = taps_.find(tap);
    if (it == taps_.end() || !visible(client, it->second)) return kAudioHardwareBadObjectError;
    taps_.erase(it);
    return kAudioHardwareNoError;
}

// ---- taps held after their client ended ------------------------------------------------

void WorldTaps::clientEnded(ClientID client, const TapUUIDs& reading)
{
    bool heldOne = false;
    for (auto it = taps_.begin(); it != taps_.end();) {
        Tap& t = it->second;
        if (t.owner != client) {
            ++it;
            continue;
        }
        if (t.description.muteBehavior() == CATapMuteBehavior::mutedWhenTapped && reading.contains(t.description.uuid())) {
            t.owner = 0;
            t.held = true;
            heldOne = true;
            ++it;
            continue;
        }
        it = taps_.erase(it);
    }
    if (heldOne) port_.heldTapsChanged();
}

std::vector<std::string> WorldTaps::heldTapNames() const
{
    std::vector<std::string> names;
    for (const auto& [id, t] : taps_)
        if (t.held) names.push_back(t.description.name());
    return names;
}

void WorldTaps::releaseHeld(const std::optional<std::string>& name)
{
    if (std::erase_if(taps_,
            [&](const auto& entry) { return entry.second.held && (!name || entry.second.description.name() == *name); })
        > 0)
        port_.heldTapsChanged();
}

void WorldTaps::holdSilent(const std::string& name, const std::vector<AudioObjectID>& processes)
{
    const auto held = std::find_if(taps_.begin(), taps_.end(),
        [&](const auto& entry) { return entry.second.held && entry.second.description.name() == name; });
    if (held != taps_.end()) {
        if (held->second.description.processes() == processes) return;
        taps_.erase(held);
    }
    if (processes.empty()) {
        if (held != taps_.end()) port_.heldTapsChanged();
        return;
    }
    auto description = CATapDescription::stereoMixdownOfProcesses(processes);
    description.setName(name);
    description.setPrivate(true);
    description.setMuteBehavior(CATapMuteBehavior::mutedWhenTapped);
    const AudioObjectID id = port_.newObjectID();
    taps_.emplace(id, Tap{id, std::move(description), 0, true});
    port_.heldTapsChanged();
}

// ---- this cycle ------------------------------------------------------------------------

void WorldTaps::muteTappedProcesses(WorldProcesses& processes, const TapUUIDs& read)
{
    bool anyHeld = false;
    for (const auto& [tid, t] : taps_) {
        anyHeld = anyHeld || t.held;
        const auto behaviour = t.description.muteBehavior();
        const bool mutes = !t.held
            && (behaviour == CATapMuteBehavior::muted
                || (behaviour == CATapMuteBehavior::mutedWhenTapped && read.contains(t.description.uuid())));
        if (!mutes) continue;
        processes.forEachTapped(t.description, [](AudioObjectID, WorldProcesses::Process& p) { p.muted = true; });
    }
    if (!anyHeld) return;
    endReplacedHolds(processes);
    for (const auto& [tid, t] : taps_)
        if (t.held)
            processes.forEachTapped(t.description, [](AudioObjectID, WorldProcesses::Process& p) { p.muted = true; });
}

// A held tap ends once the live taps mute every process it holds that is
// left (its replacement reads them); until then it keeps them muted. Whether
// it is replaced is judged from the live taps alone, before any hold mutes.
void WorldTaps::endReplacedHolds(WorldProcesses& processes)
{
    std::vector<AudioObjectID> replaced;
    for (const auto& [tid, t] : taps_) {
        if (!t.held) continue;
        bool covered = true;
        processes.forEachTapped(t.description,
            [&](AudioObjectID, const WorldProcesses::Process& p) { covered = covered && p.muted; });
        if (covered) replaced.push_back(tid);
    }
    for (const AudioObjectID tid : replaced) taps_.erase(tid);
    if (!replaced.empty()) port_.heldTapsChanged();
}

// ---- the user's answer to system-audio recording --------------------------------------

void WorldTaps::setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer)
{
    capturePermission_ = permission;
    capturePromptAnswer_ = promptAnswer;
}

void WorldTaps::tapsStarted()
{
    if (capturePermission_ == CapturePermission::notDetermined && capturePromptAnswer_)
        capturePermission_ = *capturePromptAnswer_;
}

// ---- lookups ----------------------------------------------------------------------------

const WorldTaps::Tap* WorldTaps::find(AudioObjectID tap) const
{
    auto it = taps_.find(tap);
    return it == taps_.end() ? nullptr : &it->second;
}

const WorldTaps::Tap* WorldTaps::byUUID(const std::string& uuid) const
{
    for (const auto& [id, t] : taps_)
        if (t.description.uuid() == uuid) return &t;
    return nullptr;
}

} // namespace platform::audio
