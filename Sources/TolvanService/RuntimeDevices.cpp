#include "TolvanService/RuntimeDevices.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/RuntimeTapHost.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/AutomaticOutputPolicy.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/Log.hpp"
#include "TolvanCore/MicFollowPolicy.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanReply.hpp"

#include <algorithm>
#include <iterator>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

RuntimeDevices::RuntimeDevices(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices) {}

// ---- The start

void RuntimeDevices::confirmStartupOutput()
{
    const auto uid = host_.environment().defaultOutputUID();
    if (!uid || uid->empty()) return;
    engine_.defaultOutputChanged(*uid, false);
    Log::info("tolvan: confirmed system output " + lastHandledDefaultOutputUID_ + " -> " + *uid);
    devices_.sessionOutputUID = *uid;
    lastHandledDefaultOutputUID_ = *uid;
}

void RuntimeDevices::takeBaselines()
{
    lastConnectedUIDs_ = connectedOutputs();
    outputAtLastDevicePass_ = lastHandledDefaultOutputUID_;
    outputTopology_.update(devices_.outputTopology());
}

// ---- Default output and device changes

void RuntimeDevices::handleConfirmedDefaultOutput(const std::string& uid)
{
    if (uid.empty() || uid == lastHandledDefaultOutputUID_) return;
    Log::info("tolvan: confirmed system output " + lastHandledDefaultOutputUID_ + " -> " + uid);
    devices_.sessionOutputUID = uid;
    lastHandledDefaultOutputUID_ = uid;
    const std::uint64_t generation = ++defaultOutputGeneration_;

    const std::vector<std::string> engaged = engine_.engagedBundleIDs();
    (void)engine_.defaultOutputChanged(uid, false);
    host_.hardwareCache().markStale();
    devices_.invalidateDeviceCache();

    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    if (config.systemRows.soundEffectsFollowsOutput) {
        if (const auto id = devices_.deviceID(uid)) (void)devices_.setSystemSoundEffectsDevice(*id);
    }
    // Only the taps the new default output changes are made again: those
    // that play to the default output, and, where a tap hears its
    // application only as it plays to the default output, every one. A new
    // worker costs its application a moment of silence.
    host_.taps().adoptDefaultOutput(uid);
    engine_.refreshTaps(engaged);
    applyBluetoothMemory(uid);
    restoreLanes(uid);

    host_.environment().after(settleDelay, [this, alive = host_.lifetime(), generation, uid] {
        if (const auto kept = alive.lock()) settleDefaultOutput(generation, uid);
    });
}

// Workers that did not follow the new default output in time are moved by a
// second, checked refresh; only the newest change settles.
void RuntimeDevices::settleDefaultOutput(std::uint64_t generation, const std::string& uid)
{
    if (generation != defaultOutputGeneration_) return;
    std::vector<std::string> late;
    for (const auto& id : engine_.engagedBundleIDs())
        if (host_.routeNeedsRefresh(id, false)) late.push_back(id);
    if (late.empty()) return;
    Log::info("tolvan: settling late default-route helpers onto " + uid);
    engine_.refreshTaps(late);
}

void RuntimeDevices::handleDevicesChanged()
{
    // Devices go with the audio host, and come back with it: followed at
    // once, not at the next health pass. While it is gone nothing is
    // compared with the devices it had.
    if (!host_.followAudioHost()) return;
    host_.hardwareCache().refreshIfNeeded(true);
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    if (host_.audioSystemReady()) host_.outputGroups().reconcile(config.groups, false);
    applyDevicePolicies();
    handleReconnectedDevices();
    handleOutputTopologyChange();
    enforceBluetoothOutputOnly();
    if (config.smart.micFollow || config.smart.loudnessGuard) host_.nudgeSmart();
}

void RuntimeDevices::applyDevicePolicies()
{
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    std::vector<const DeviceSettings*> ranked;
    for (const auto& device : config.devices)
        if (device.preferredRank) ranked.push_back(&device);
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const DeviceSettings* a, const DeviceSettings* b) { return *a->preferredRank < *b->preferredRank; });
    std::vector<std::string> preferred;
    preferred.reserve(ranked.size());
    for (const auto* device : ranked) preferred.push_back(device->id);
    devices_.apply(config.devices, config.locks, preferred);
}

std::set<std::string> RuntimeDevices::connectedOutputs() const
{
    std::set<std::string> connected;
    for (const auto& [uid, signature] : devices_.outputTopology())
        if (signature.alive && signature.channels > 0) connected.insert(uid);
    return connected;
}

void RuntimeDevices::handleReconnectedDevices()
{
    const std::set<std::string> connected = connectedOutputs();
    std::vector<std::string> appeared;
    std::set_difference(connected.begin(), connected.end(), lastConnectedUIDs_.begin(), lastConnectedUIDs_.end(),
                        std::back_inserter(appeared));
    lastConnectedUIDs_ = connected;
    const std::string outputBefore = outputAtLastDevicePass_;
    outputAtLastDevicePass_ = lastHandledDefaultOutputUID_;
    if (appeared.empty()) return;
    for (const auto& uid : appeared) {
        applyBluetoothMemory(uid);
        restoreLanes(uid);
    }
    const std::string alertUID = engine_.config()->systemRows.soundEffectsDeviceUID;
    if (!alertUID.empty() && std::find(appeared.begin(), appeared.end(), alertUID) != appeared.end()) {
        if (const auto id = devices_.deviceID(alertUID)) {
            (void)devices_.setSystemSoundEffectsDevice(*id);
            Log::info("tolvan: alert-sound device returned; re-pinned " + alertUID);
        }
    }

    // Follow a newly connected output unless the user holds the output.
    if (engine_.config()->locks.source || host_.outputSelection().manualOutputIntentPending()) return;
    devices_.invalidateDeviceCache();
    const std::vector<DeviceLiveStatus> statuses = devices_.liveStatus(devices_.bluetoothLookup());
    std::vector<AutomaticOutputCandidate> candidates;
    std::optional<AutomaticOutputCandidate> current;
    for (const auto& status : statuses) {
        AutomaticOutputCandidate candidate{status.id, status.name, status.transport, status.isOutput,
                                           status.hidden.value_or(false)};
        if (!current && status.isDefaultOutput) current = candidate;
        candidates.push_back(std::move(candidate));
    }
    const std::set<std::string> appearedSet(appeared.begin(), appeared.end());
    // A session manager that remembers the chosen output (WirePlumber) makes
    // it the default again as it comes back, and that news may reach us
    // before or with its appearance. Either way the output was elsewhere
    // until the device appeared: choosing against the output it already
    // moved to would leave the move unexplained, depending on which news
    // came first.
    if (current && appearedSet.contains(current->uid)) {
        current.reset();
        if (!appearedSet.contains(outputBefore))
            for (const auto& candidate : candidates)
                if (candidate.uid == outputBefore) current = candidate;
    }
    const auto pick = AutomaticOutputPolicy::pick(appearedSet, current, candidates, devices_.preferredOrder());
    if (!pick || (current && *pick == current->uid)) return;
    std::string name = *pick;
    for (const auto& status : statuses)
        if (status.id == *pick) name = status.name;
    // By its UID alone: a device whose name contains that UID (a combine
    // sink of it and others) is not the one that came back.
    host_.outputSelection().selectOutputAsync(*pick, false,
        [this, alive = host_.lifetime(), uid = *pick, name](const TolvanReply& reply) {
            const auto kept = alive.lock();
            if (!kept) return;
            if (!reply.ok) {
                Log::info("tolvan: reconnected output did not settle: " + reply.message);
                return;
            }
            Log::info("tolvan: automatically switched output to reconnected device " + uid);
            host_.noteOutputMove(uid, name);
        },
        OutputSelection::Reference::uidOnly);
}

void RuntimeDevices::handleOutputTopologyChange()
{
    std::set<std::string> changed = outputTopology_.update(devices_.outputTopology());
    if (!host_.audioSystemReady() || changed.empty()) return;
    host_.taps().resetCreationBackoff();
    const auto held = engine_.config();
    for (const auto& group : held->groups) {
        const bool touched = std::any_of(group.members.begin(), group.members.end(),
                                         [&](const auto& member) { return changed.contains(member.id); });
        if (touched) changed.insert(OutputGroup::aggregateDeviceUID(group.id));
    }
    const bool defaultChanged = changed.contains(engine_.snapshot().defaultOutputUID);
    std::vector<std::string> affected;
    for (const auto& id : engine_.engagedBundleIDs())
        if (defaultChanged || changed.contains(host_.taps().targetDevice(id)) || changed.contains(engine_.routeFor(id)))
            affected.push_back(id);
    if (affected.empty()) return;
    Log::info("tolvan: output format/topology changed; refreshing " + std::to_string(affected.size())
              + " affected tap(s)");
    for (const auto& id : affected) host_.scheduleTapRefresh(id, true);
}

void RuntimeDevices::applyBluetoothMemory(const std::string& uid)
{
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    const auto memory = std::find_if(config.bluetooth.begin(), config.bluetooth.end(),
                                     [&](const BluetoothDeviceMemory& m) { return m.id == uid; });
    if (memory == config.bluetooth.end()) return;
    const auto id = devices_.deviceID(uid);
    if (!id) return;
    if (memory->savedVolume) (void)devices_.setVolume(*id, *memory->savedVolume);
    Log::info("tolvan: recalled bluetooth profile for " + memory->name);
}

void RuntimeDevices::restoreLanes(const std::string& uid)
{
    for (const auto& id : engine_.deviceReconnected(uid))
        Log::info("tolvan: lane restored, " + id + " back on " + uid);
}

// ---- Microphones

void RuntimeDevices::enforceBluetoothOutputOnly()
{
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    std::set<std::string> outputOnly;
    for (const auto& memory : config.bluetooth)
        if (memory.outputOnlyMode) outputOnly.insert(memory.id);
    if (outputOnly.empty()) return;

    const auto input = devices_.defaultDevice(true);
    if (!input || *input == 0) return;
    if (devices_.transport(*input) != DeviceLiveStatus::Transport::bluetooth) return;
    const auto inputUID = devices_.readUID(*input);
    if (!inputUID) return;
    const std::vector<MicFollowPolicy::InputCandidate> current{
        {*inputUID, DeviceLiveStatus::Transport::bluetooth, devices_.relatedUIDs(*input)}};
    if (MicFollowPolicy::pick(current, outputOnly)) return;

    std::vector<MicFollowPolicy::InputCandidate> replacements;
    for (const auto id : devices_.readDeviceIDs().value_or(std::vector<audio::DeviceID>{})) {
        const auto transport = devices_.transport(id);
        if (transport != DeviceLiveStatus::Transport::builtin && transport != DeviceLiveStatus::Transport::usb) continue;
        if (devices_.channelCount(id, true) < 1) continue;
        const auto uid = devices_.readUID(id);
        if (!uid || config.hidesDevice(*uid)) continue;
        replacements.push_back({*uid, transport, {}});
    }
    const auto pick = MicFollowPolicy::pick(replacements, outputOnly);
    if (!pick) return;
    const auto device = devices_.deviceID(*pick);
    if (!device || !devices_.setDefaultDevice(*device, true)) return;
    host_.hardwareCache().markStale();
    Log::info("tolvan: output-only headset input moved to " + *pick);
}

} // namespace tolvan

