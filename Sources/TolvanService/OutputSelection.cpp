#include "TolvanService/OutputSelection.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/RuntimeEnvironment.hpp"

#include "TolvanCore/AudioEndpointResolver.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>

namespace tolvan {

namespace {

namespace audio = platform::audio;

} // namespace

OutputSelection::OutputSelection(Host& host, EngagementEngine& engine, TolvanDeviceManager& devices) : host_(host), engine_(engine), devices_(devices) {}

void OutputSelection::selectOutputAsync(const std::string& uid, bool rememberPreference, ReplyHandler completion,
    Reference reference)
{
    assertOnQueue(host_.stateQueue());
    const auto resolve = [&](const std::vector<DeviceLiveStatus>& devices) -> std::optional<std::string> {
        if (reference == Reference::anyName) return AudioEndpointResolver::resolve(uid, devices, AudioEndpointRole::output);
        const bool listed = std::any_of(devices.begin(), devices.end(),
            [&](const DeviceLiveStatus& device) { return device.isOutput && device.id == uid; });
        return listed ? std::optional<std::string>(uid) : std::nullopt;
    };
    std::vector<DeviceLiveStatus> listed = host_.hardwareCache().snapshot().devices;
    auto resolved = resolve(listed);
    if (!resolved || *resolved != uid) {
        // The cached picture may predate a device that has just appeared
        // (a reconnect switch starts before its refresh lands): the device
        // manager's live listing answers before a refusal, and before a
        // device whose name merely contains the reference (a combine sink
        // named after its members) stands in for the device that UID names.
        auto live = devices_.liveStatus(devices_.bluetoothLookup());
        if (auto fresh = resolve(live)) {
            resolved = std::move(fresh);
            listed = std::move(live);
        }
    }
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    const bool hidden = resolved && std::any_of(config.devices.begin(), config.devices.end(), [&](const DeviceSettings& d) {
                            return d.id == *resolved && d.hidden;
                        });
    if (!resolved || hidden) {
        TolvanReply reply;
        reply.message = "no available output device matching " + uid;
        completion(reply);
        return;
    }
    // Only a selection that can be made supersedes one under way: a refused
    // one left the switch going on in the audio system, unfollowed and
    // unkept.
    const std::uint64_t generation = ++outputSelectionGeneration_;
    std::string name = *resolved;
    for (const auto& device : listed)
        if (device.id == *resolved) {
            name = device.name;
            break;
        }

    manualOutputIntentPending_ = rememberPreference;
    devices_.manualOutputSelectionPending = true;
    const auto alive = host_.lifetime();
    const auto isCurrent = [this, alive, generation] {
        const auto kept = alive.lock();
        return kept && outputSelectionGeneration_ == generation;
    };
    devices_.setDefaultOutputVerifiedAsync(
        *resolved, isCurrent,
        [this, alive, generation, target = *resolved, name, rememberPreference, completion](bool succeeded) {
            const auto kept = alive.lock();
            if (!kept) return;
            if (outputSelectionGeneration_ != generation) {
                TolvanReply reply;
                reply.message = "superseded by a newer output selection";
                completion(reply);
                return;
            }
            devices_.manualOutputSelectionPending = false;
            manualOutputIntentPending_ = false;
            std::optional<std::string> unsaved;
            if (succeeded) {
                host_.handleConfirmedDefaultOutput(target);
                if (rememberPreference) unsaved = promotePreferredOutput(target);
                host_.hardwareCache().recordDeviceUse(target, host_.environment().now1970());
            }
            completeOutputSelection(generation, name, succeeded, std::move(unsaved), completion);
        });
}

void OutputSelection::completeOutputSelection(std::uint64_t generation, const std::string& name, bool succeeded,
                                              std::optional<std::string> unsaved, ReplyHandler completion)
{
    const std::uint64_t snapshotGeneration = host_.hardwareCache().beginSupersedingCapture();
    devices_.invalidateDeviceCache();
    const auto alive = host_.lifetime();
    host_.environment().background([this, alive, generation, snapshotGeneration, name, succeeded, unsaved,
                                    completion] {
        const auto kept = alive.lock();
        if (!kept) return;
        auto captured = host_.hardwareCache().capture();
        host_.stateQueue().async([this, alive, generation, snapshotGeneration, name, succeeded, unsaved, completion,
                                  captured = std::move(captured)] {
            const auto kept = alive.lock();
            if (!kept) return;
            const bool current = outputSelectionGeneration_ == generation;
            HardwareSnapshotCache& cache = host_.hardwareCache();
            const auto superseded = [&] {
                cache.refreshIfNeeded(true);
                TolvanReply reply;
                reply.message = "superseded by a newer output selection";
                completion(reply);
            };
            if (cache.finishCapture(snapshotGeneration)) {
                if (!current) return superseded();
                cache.apply(captured);
                if (!captured && succeeded) {
                    // The switch was verified: the kept picture must not
                    // show the old output.
                    auto& picture = cache.snapshotForUpdate();
                    picture.defaultOutputUID = engine_.snapshot().defaultOutputUID;
                    for (auto& device : picture.devices) device.isDefaultOutput = device.id == picture.defaultOutputUID;
                }
            } else if (!current) {
                return superseded();
            }
            const std::string now = cache.snapshot().defaultOutputName();
            TolvanReply reply;
            reply.ok = succeeded;
            if (!succeeded) reply.message = "The audio system did not switch to " + name + "; output remains on " + now;
            if (succeeded && unsaved) reply.warning = "the output switched but could not be kept as preferred: " + *unsaved;
            reply.status = host_.status();
            completion(reply);
        });
    });
}

std::optional<std::string> OutputSelection::promotePreferredOutput(const std::string& uid)
{
    TolvanConfig config = *engine_.config();
    bool found = false;
    for (auto& device : config.devices) {
        device.preferredRank.reset();
        if (device.id == uid && !found) {
            device.preferredRank = 0;
            found = true;
        }
    }
    if (!found) config.devices.emplace_back(uid, "", "", 100.0, false, false, true, 0, std::nullopt, 0, std::nullopt);
    engine_.setConfigWithoutReconcile(config);
    host_.applyDevicePolicies();
    return host_.persist();
}

std::vector<std::string> OutputSelection::currentSystemRouteNames(const std::string& uid) const
{
    const auto uidOf = [&](std::optional<audio::DeviceID> id) -> std::optional<std::string> {
        if (!id || *id == 0) return std::nullopt;
        return devices_.readUID(*id);
    };
    const auto output = uidOf(devices_.defaultDevice(false));
    const auto alerts = uidOf(devices_.systemSoundEffectsDevice());
    std::vector<std::string> names;
    if (output == uid) names.push_back("system output");
    if (uidOf(devices_.defaultDevice(true)) == uid) names.push_back("system input");
    if (alerts == uid) names.push_back("alert sounds");
    const auto configHeld = engine_.config();
    const TolvanConfig& config = *configHeld;
    const auto groupUses = [&](const std::string& aggregateUID) {
        const auto group = std::find_if(config.groups.begin(), config.groups.end(), [&](const OutputGroup& g) {
            return OutputGroup::aggregateDeviceUID(g.id) == aggregateUID;
        });
        return group != config.groups.end()
               && std::any_of(group->members.begin(), group->members.end(),
                              [&](const auto& member) { return member.id == uid; });
    };
    if (output && groupUses(*output)) names.push_back("active output group");
    if (alerts && alerts != output && groupUses(*alerts)) names.push_back("active alert-sound group");
    return names;
}

std::string OutputSelection::removalBlockedMessage(const std::string& uid) const
{
    std::string joined;
    for (const auto& name : currentSystemRouteNames(uid)) joined += (joined.empty() ? "" : ", ") + name;
    return "Choose another " + joined + " device first, then remove this device from Tolvan.";
}

} // namespace tolvan
