#include "TolvanService/OutputSelection.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/QueueConfinement.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"
#include "TolvanService/TolvanRuntime.hpp"

#include "TolvanCore/AudioEndpointResolver.hpp"
#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanStatus.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <algorithm>

namespace tolvan {

namespace {

namespace ca = platform::audio;

} // namespace

OutputSelection::OutputSelection(TolvanRuntime& runtime) : runtime_(runtime) {}

void OutputSelection::selectOutputAsync(const std::string& uid, bool rememberPreference, ReplyHandler completion,
    Reference reference)
{
    assertOnQueue(runtime_.serialQueue());
    const std::uint64_t generation = ++outputSelectionGeneration_;
    manualOutputIntentPending_ = false;
    runtime_.devices().manualOutputSelectionPending = false;

    const auto resolve = [&](const std::vector<DeviceLiveStatus>& devices) -> std::optional<std::string> {
        if (reference == Reference::anyName) return AudioEndpointResolver::resolve(uid, devices, AudioEndpointRole::output);
        const bool listed = std::any_of(devices.begin(), devices.end(),
            [&](const DeviceLiveStatus& device) { return device.isOutput && device.id == uid; });
        return listed ? std::optional<std::string>(uid) : std::nullopt;
    };
    std::vector<DeviceLiveStatus> listed = runtime_.hardwareCache().snapshot().devices;
    auto resolved = resolve(listed);
    if (!resolved || *resolved != uid) {
        // The cached picture may predate a device that has just appeared
        // (a reconnect switch starts before its refresh lands): the device
        // manager's live listing answers before a refusal, and before a
        // device whose name merely contains the reference (a combine sink
        // named after its members) stands in for the device that UID names.
        auto live = runtime_.devices().liveStatus(runtime_.devices().bluetoothLookup());
        if (auto fresh = resolve(live)) {
            resolved = std::move(fresh);
            listed = std::move(live);
        }
    }
    const auto configHeld = runtime_.engine().config();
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
    std::string name = *resolved;
    for (const auto& device : listed)
        if (device.id == *resolved) {
            name = device.name;
            break;
        }

    manualOutputIntentPending_ = rememberPreference;
    runtime_.devices().manualOutputSelectionPending = true;
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    const auto isCurrent = [weak, generation] {
        const auto self = weak.lock();
        return self && self->outputSelection().outputSelectionGeneration_ == generation;
    };
    runtime_.devices().setDefaultOutputVerifiedAsync(
        *resolved, isCurrent,
        [weak, generation, target = *resolved, name, rememberPreference, completion](bool succeeded) {
            const auto self = weak.lock();
            if (!self) return;
            OutputSelection& selection = self->outputSelection();
            if (selection.outputSelectionGeneration_ != generation) {
                TolvanReply reply;
                reply.message = "superseded by a newer output selection";
                completion(reply);
                return;
            }
            self->devices().manualOutputSelectionPending = false;
            selection.manualOutputIntentPending_ = false;
            std::optional<std::string> unsaved;
            if (succeeded) {
                self->handleConfirmedDefaultOutput(target);
                if (rememberPreference) unsaved = selection.promotePreferredOutput(target);
                self->recordDeviceUse(target, self->now1970());
            }
            selection.completeOutputSelection(generation, name, succeeded, std::move(unsaved), completion);
        });
}

void OutputSelection::completeOutputSelection(std::uint64_t generation, const std::string& name, bool succeeded,
                                              std::optional<std::string> unsaved, ReplyHandler completion)
{
    const std::uint64_t snapshotGeneration = runtime_.hardwareCache().beginSupersedingCapture();
    runtime_.devices().invalidateDeviceCache();
    const std::weak_ptr<TolvanRuntime> weak = runtime_.weak_from_this();
    runtime_.environment().background([weak, generation, snapshotGeneration, name, succeeded, unsaved, completion] {
        const auto self = weak.lock();
        if (!self) return;
        auto captured = self->hardwareCache().capture();
        self->serialQueue().async([weak, generation, snapshotGeneration, name, succeeded, unsaved, completion,
                                   captured = std::move(captured)] {
            const auto runtime = weak.lock();
            if (!runtime) return;
            const bool current = runtime->outputSelection().outputSelectionGeneration_ == generation;
            const auto superseded = [&] {
                runtime->refreshHardwareSnapshotIfNeeded(true);
                TolvanReply reply;
                reply.message = "superseded by a newer output selection";
                completion(reply);
            };
            HardwareSnapshotCache& cache = runtime->hardwareCache();
            if (cache.finishCapture(snapshotGeneration)) {
                if (!current) return superseded();
                cache.apply(captured);
                if (!captured && succeeded) {
                    // The switch was verified: the kept picture must not
                    // show the old output.
                    auto& kept = cache.snapshotForUpdate();
                    kept.defaultOutputUID = runtime->engine().currentDefaultOutputUID();
                    for (auto& device : kept.devices) device.isDefaultOutput = device.id == kept.defaultOutputUID;
                }
            } else if (!current) {
                return superseded();
            }
            const std::string now = cache.snapshot().defaultOutputName();
            TolvanReply reply;
            reply.ok = succeeded;
            if (!succeeded) reply.message = "The audio system did not switch to " + name + "; output remains on " + now;
            if (succeeded && unsaved) reply.warning = "the output switched but could not be kept as preferred: " + *unsaved;
            if (runtime->statusBuilder) reply.status = runtime->statusBuilder();
            completion(reply);
        });
    });
}

std::optional<std::string> OutputSelection::promotePreferredOutput(const std::string& uid)
{
    TolvanConfig config = *runtime_.engine().config();
    bool found = false;
    for (auto& device : config.devices) {
        device.preferredRank.reset();
        if (device.id == uid && !found) {
            device.preferredRank = 0;
            found = true;
        }
    }
    if (!found) config.devices.emplace_back(uid, "", "", 100.0, false, false, true, 0, std::nullopt, 0, std::nullopt);
    runtime_.engine().setConfigWithoutReconcile(config);
    runtime_.applyDevicePolicies();
    return runtime_.persist();
}

std::vector<std::string> OutputSelection::currentSystemRouteNames(const std::string& uid) const
{
    const auto uidOf = [&](std::optional<ca::DeviceID> id) -> std::optional<std::string> {
        if (!id || *id == 0) return std::nullopt;
        return runtime_.devices().readUID(*id);
    };
    const auto output = uidOf(runtime_.devices().defaultDevice(false));
    const auto alerts = uidOf(runtime_.devices().systemSoundEffectsDevice());
    std::vector<std::string> names;
    if (output == uid) names.push_back("system output");
    if (uidOf(runtime_.devices().defaultDevice(true)) == uid) names.push_back("system input");
    if (alerts == uid) names.push_back("alert sounds");
    const auto configHeld = runtime_.engine().config();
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
