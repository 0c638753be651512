#include "TolvanService/OutputGroupManager.hpp"

#include "TolvanCore/Log.hpp"

#include "TolvanService/TolvanDeviceManager.hpp"

#include "Platform/Audio/AudioHardware.hpp"

#include <set>
#include <utility>

namespace tolvan {

namespace audio = platform::audio;

namespace {

// The name every group's aggregate device shows (an em dash between spaces).
constexpr const char* aggregateNamePrefix = "Tolvan Group \xE2\x80\x94 ";

std::string statusDecimal(std::int32_t status) { return std::to_string(status); }

} // namespace

// ---- errors -------------------------------------------------------------------------

OutputGroupManager::GroupError::GroupError(Case which, std::string text, std::string device, std::int32_t status)
    : kelmar::Error(std::move(text)), which_(which), device_(std::move(device)), status_(status)
{
}

OutputGroupManager::GroupError OutputGroupManager::GroupError::memberUnavailable(const std::string& name)
{
    return {Case::memberUnavailable, "output device " + name + " is not connected", name, 0};
}

OutputGroupManager::GroupError OutputGroupManager::GroupError::memberHasNoOutput(const std::string& name)
{
    return {Case::memberHasNoOutput, name + " is not an output device", name, 0};
}

OutputGroupManager::GroupError OutputGroupManager::GroupError::memberIsNotPhysical(const std::string& name)
{
    return {Case::memberIsNotPhysical, name + " is an aggregate or virtual device and cannot be grouped", name, 0};
}

OutputGroupManager::GroupError OutputGroupManager::GroupError::createFailed(std::int32_t status)
{
    return {Case::createFailed, "The audio system could not create the output group (" + describe(status) + ")", {}, status};
}

OutputGroupManager::GroupError OutputGroupManager::GroupError::destroyFailed(std::int32_t status)
{
    return {Case::destroyFailed, "The audio system could not remove the output group (" + describe(status) + ")", {}, status};
}

std::string OutputGroupManager::GroupError::describe(std::int32_t status)
{
    const auto bits = static_cast<std::uint32_t>(status);
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((bits >> shift) & 0xFF);
        if (byte < 0x20 || byte > 0x7E) return statusDecimal(status);
        text.push_back(static_cast<char>(byte));
    }
    return "'" + text + "'";
}

// ---- the manager ------------------------------------------------------------------------

OutputGroupManager::OutputGroupManager(std::shared_ptr<TolvanDeviceManager> devices) : devices_(std::move(devices)) {}

std::vector<std::string> OutputGroupManager::validateLiveMembers(const OutputGroup& group) const
{
    auto uids = group.validatedMemberUIDs();
    for (const auto& uid : uids) {
        const auto id = devices_->deviceID(uid);
        if (!id) throw GroupError::memberUnavailable(uid);
        const std::string label = devices_->name(*id).value_or(uid);
        if (devices_->channelCount(*id, false) <= 0) throw GroupError::memberHasNoOutput(label);
        const auto transport = devices_->transport(*id);
        if (transport == TolvanDeviceManager::Transport::aggregate
            || transport == TolvanDeviceManager::Transport::virtual_)
            throw GroupError::memberIsNotPhysical(label);
    }
    return uids;
}

OutputGroupManager::DeviceID OutputGroupManager::create(const OutputGroup& group,
    const std::vector<std::string>& memberUIDs)
{
    audio::AudioHardware::CombinedOutput output;
    output.uid = OutputGroup::aggregateDeviceUID(group.id);
    output.name = aggregateNamePrefix + group.name;
    output.members = memberUIDs;
    const auto made = devices_->hardware().makeCombinedOutput(output);
    if (made.refusal != 0 || made.device == 0) throw GroupError::createFailed(made.refusal);
    return made.device;
}

void OutputGroupManager::destroy(const std::string& groupID, bool missingIsSuccess)
{
    const std::string uid = OutputGroup::aggregateDeviceUID(groupID);
    const auto id = devices_->deviceID(uid);
    if (!id) {
        installed_.erase(groupID);
        if (!missingIsSuccess) throw GroupError::memberUnavailable(uid);
        return;
    }
    const std::int32_t refusal = devices_->hardware().removeCombinedOutput(*id);
    if (refusal != 0) throw GroupError::destroyFailed(refusal);
    installed_.erase(groupID);
    Log::info("tolvan: removed output group " + uid);
}

void OutputGroupManager::applyMemberLevels(const OutputGroup& group)
{
    for (const auto& member : group.members) {
        const auto id = devices_->deviceID(member.id);
        if (!id) continue;
        if (member.muted) {
            // A device without a mute control is silenced through its volume.
            if (!devices_->setMuted(*id, true)) devices_->setVolume(*id, 0);
        } else {
            devices_->setMuted(*id, false);
            devices_->setVolume(*id, member.volume);
        }
    }
}

void OutputGroupManager::save(const OutputGroup& group)
{
    const auto uids = validateLiveMembers(group);
    destroy(group.id, true);
    DeviceID id = 0;
    try {
        id = create(group, uids);
    } catch (...) {
        installed_.erase(group.id);
        throw;
    }
    installed_[group.id] = id;
    applyMemberLevels(group);
    devices_->invalidateDeviceCache();
    Log::info("tolvan: output group " + group.name + " installed as " + OutputGroup::aggregateDeviceUID(group.id));
}

void OutputGroupManager::deleteGroup(const std::string& groupID)
{
    destroy(groupID, true);
    devices_->invalidateDeviceCache();
}

void OutputGroupManager::reconcile(const std::vector<OutputGroup>& groups, bool forceRecreate)
{
    std::set<std::string> wanted;
    for (const auto& group : groups) wanted.insert(OutputGroup::aggregateDeviceUID(group.id));

    for (DeviceID id : devices_->readDeviceIDs().value_or(std::vector<DeviceID>{})) {
        const auto uid = devices_->readUID(id);
        if (!uid || !uid->starts_with(OutputGroup::aggregateUIDPrefix) || wanted.count(*uid) != 0) continue;
        const std::int32_t refusal = devices_->hardware().removeCombinedOutput(id);
        if (refusal != 0)
            Log::info("tolvan: could not remove stale output group " + *uid + " (" + statusDecimal(refusal) + ")");
    }

    std::set<std::string> seen;
    for (const auto& group : groups) {
        if (!seen.insert(group.id).second) continue;
        try {
            validateLiveMembers(group);
            const auto existing = devices_->deviceID(OutputGroup::aggregateDeviceUID(group.id));
            const auto mine = installed_.find(group.id);
            if (!forceRecreate && existing && mine != installed_.end() && mine->second == *existing) {
                applyMemberLevels(group);
            } else {
                save(group);
            }
        } catch (const kelmar::Error& error) {
            try {
                destroy(group.id, true);
            } catch (const kelmar::Error&) {
                // The group is reported as unavailable either way.
            }
            Log::info("tolvan: output group " + group.name + " unavailable: " + error.what());
        }
    }

    devices_->invalidateDeviceCache();
}

} // namespace tolvan
