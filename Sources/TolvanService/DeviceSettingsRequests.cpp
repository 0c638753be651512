// Requests that change the stored per-device settings: a device's record,
// hiding and restoring a device, the preferred and display orders, the
// preferred microphones, a headset's Bluetooth memory and output-only mode.

#include "TolvanService/DeviceSettingsRequests.hpp"

#include "TolvanService/HardwareSnapshotCache.hpp"
#include "TolvanService/OutputSelection.hpp"
#include "TolvanService/OutputGroupManager.hpp"
#include "TolvanService/TolvanDeviceManager.hpp"

#include "TolvanCore/EngagementEngine.hpp"
#include "TolvanCore/TolvanConfig.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <algorithm>
#include <set>

namespace tolvan {

namespace {

constexpr std::size_t preferredMicLimit = 8;

DeviceSettings newDeviceRecord(const std::string& uid)
{
    return DeviceSettings(uid, "", "", 100.0, false, false, true, std::nullopt, std::nullopt, 0, std::nullopt);
}

// The first record of the device, made at the end when there is none.
DeviceSettings& deviceRecord(TolvanConfig& config, const std::string& uid)
{
    const auto it = std::find_if(config.devices.begin(), config.devices.end(),
                                 [&](const DeviceSettings& d) { return d.id == uid; });
    if (it != config.devices.end()) return *it;
    return config.devices.emplace_back(newDeviceRecord(uid));
}

bool hasDuplicates(const std::vector<std::string>& ids)
{
    return std::set<std::string>(ids.begin(), ids.end()).size() != ids.size();
}

// Everything that routes audio to a device the user no longer wants.
void forgetHiddenDevice(TolvanConfig& config, const std::string& uid)
{
    for (auto& app : config.apps)
        if (app.redirectUID == uid) app.redirectUID.clear();
    std::erase_if(config.lanes, [&](const WorkspaceLane& lane) { return lane.deviceUID == uid; });
    for (auto& group : config.groups)
        std::erase_if(group.members, [&](const OutputGroupMember& m) { return m.id == uid; });
    std::erase_if(config.groups, [](const OutputGroup& group) { return group.members.size() < 2; });
    if (config.systemRows.soundEffectsDeviceUID == uid) config.systemRows.soundEffectsDeviceUID.clear();
}

} // namespace

bool DeviceSettingsRequests::carriesSystemRoute(const std::string& uid) const
{
    return !outputs_.currentSystemRouteNames(uid).empty();
}

TolvanReply DeviceSettingsRequests::on(const R::SetDeviceSettings& r)
{
    const DeviceSettings& settings = r.value;
    if (settings.hidden && carriesSystemRoute(settings.id))
        return host_.refusedWithStatus(outputs_.removalBlockedMessage(settings.id));
    host_.applyChange([&](TolvanConfig& c) { deviceRecord(c, settings.id) = settings; });
    host_.applyDevicePolicies();
    host_.save();
    return host_.done();
}

TolvanReply DeviceSettingsRequests::on(const R::SetDeviceHidden& r)
{
    if (r.hidden && carriesSystemRoute(r.uid)) return host_.refusedWithStatus(outputs_.removalBlockedMessage(r.uid));
    const auto held = engine_.config();
    const auto& stored = held->devices;
    const bool known = std::any_of(stored.begin(), stored.end(), [&](const DeviceSettings& d) { return d.id == r.uid; });
    if (!known && !devices_.deviceID(r.uid)) return host_.refusedWithStatus("no device with uid " + r.uid);
    host_.applyChange([&](TolvanConfig& c) {
        deviceRecord(c, r.uid).hidden = r.hidden;
        if (r.hidden) forgetHiddenDevice(c, r.uid);
    });
    host_.applyDevicePolicies();
    if (host_.audioSystemReady()) host_.outputGroups().reconcile(engine_.config()->groups, true);
    host_.save();
    hardware_.refreshIfNeeded(true);
    return host_.done(r.hidden ? "Removed from Tolvan. The device itself stays as it is in the audio system." : "Device restored to Tolvan.");
}

TolvanReply DeviceSettingsRequests::on(const R::SetPreferredOrder& r)
{
    if (hasDuplicates(r.uids)) return host_.refusedWithStatus("Preferred-device order contains duplicates.");
    devices_.sessionOutputUID.reset();
    host_.applyChange([&](TolvanConfig& c) {
        for (auto& d : c.devices) d.preferredRank.reset();
        for (std::size_t i = 0; i < r.uids.size(); ++i)
            deviceRecord(c, r.uids[i]).preferredRank = static_cast<std::int64_t>(i);
    });
    host_.applyDevicePolicies();
    host_.save();
    return host_.done();
}

TolvanReply DeviceSettingsRequests::on(const R::SetDeviceDisplayOrder& r)
{
    TolvanConfig config = *engine_.config();
    for (auto& d : config.devices) d.displayRank.reset();
    // A UID listed twice keeps its later place.
    for (std::size_t i = 0; i < r.uids.size(); ++i)
        deviceRecord(config, r.uids[i]).displayRank = static_cast<std::int64_t>(i);
    engine_.setConfigWithoutReconcile(config);
    devices_.updateSettingsOnly(config.devices);
    host_.save();
    hardware_.refreshIfNeeded(true);
    return host_.done();
}

TolvanReply DeviceSettingsRequests::on(const R::SetPreferredMics& r)
{
    const std::size_t kept = std::min(r.uids.size(), preferredMicLimit);
    host_.applyChange([&](TolvanConfig& c) {
        c.smart.preferredMicUIDs.assign(r.uids.begin(), r.uids.begin() + static_cast<std::ptrdiff_t>(kept));
    });
    host_.save();
    return host_.done();
}

TolvanReply DeviceSettingsRequests::on(const R::SetBluetoothMemory& r)
{
    host_.applyChange([&](TolvanConfig& c) {
        std::erase_if(c.bluetooth, [&](const BluetoothDeviceMemory& m) { return m.id == r.value.id; });
        c.bluetooth.push_back(r.value);
    });
    host_.save();
    host_.enforceBluetoothOutputOnly();
    return acknowledgement("");
}

TolvanReply DeviceSettingsRequests::on(const R::SetOutputOnlyMode& r)
{
    host_.applyChange([&](TolvanConfig& c) {
        const auto it = std::find_if(c.bluetooth.begin(), c.bluetooth.end(),
                                     [&](const BluetoothDeviceMemory& m) { return m.id == r.deviceUID; });
        if (it != c.bluetooth.end()) {
            it->outputOnlyMode = r.on;
            return;
        }
        BluetoothDeviceMemory memory;
        memory.id = r.deviceUID;
        memory.name = r.deviceUID;
        memory.outputOnlyMode = r.on;
        c.bluetooth.push_back(memory);
    });
    host_.save();
    host_.enforceBluetoothOutputOnly();
    hardware_.refreshNow();
    return host_.done();
}

} // namespace tolvan
