// The stateless questions to the audio interface.

#include "AudioQueries/AudioQueries.hpp"

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <algorithm>
#include <set>

namespace tolvan {

namespace audio = platform::audio;

namespace {

// A PID read whose failure leaves -1.
std::int32_t readPID(audio::AudioHardware& hardware, audio::ProcessID process)
{
    return hardware.processPID(process).value_or(-1);
}

bool isPlaying(audio::AudioHardware& hardware, audio::ProcessID process)
{
    return hardware.processPlaying(process).value_or(false);
}

// A group's answer with one more process's: a process put on a device puts
// the group there; one that does not say leaves the group's unknown.
std::optional<bool> followDefaultTogether(std::optional<bool> group, std::optional<bool> process, bool firstProcess)
{
    if (firstProcess) return process;
    if (group == false || process == false) return false;
    if (!group || !process) return std::nullopt;
    return true;
}

std::optional<std::int32_t> firstRunningPID(platform::desktop::Workspace& workspace, const std::string& bundleID)
{
    const auto running = workspace.runningApplicationsWithBundleIdentifier(bundleID);
    if (running.empty()) return std::nullopt;
    return running.front().processIdentifier;
}

// The bundle identifier of the running application with that PID, if it has one.
std::optional<std::string> runningBundleID(platform::desktop::Workspace& workspace, std::int32_t pid)
{
    const auto app = workspace.runningApplicationWithProcessIdentifier(pid);
    if (!app || !app->bundleIdentifier || app->bundleIdentifier->empty()) return std::nullopt;
    return app->bundleIdentifier;
}

} // namespace

AudioQueries::AudioQueries(
    std::shared_ptr<audio::AudioHardware> hardware, std::shared_ptr<platform::desktop::Workspace> workspace)
    : hardware_(std::move(hardware)), workspace_(std::move(workspace))
{
}

std::optional<std::vector<AudioQueries::AudioProcess>> AudioQueries::readAudioProcesses() const
{
    const auto objects = hardware_->processes();
    if (!objects) return std::nullopt;

    std::vector<AudioProcess> processes;
    processes.reserve(objects->size());
    for (const audio::ProcessID object : *objects)
        processes.push_back({object, readPID(*hardware_, object), bundleID(object)});
    for (const auto& p : processes)
        if (p.object == 0 || p.pid <= 0) return std::nullopt;
    return processes;
}

std::vector<audio::DeviceID> AudioQueries::processOutputDevices(ProcessID process) const
{
    return hardware_->processOutputDevices(process).value_or(std::vector<audio::DeviceID>{});
}

AudioQueries::OutputMoves AudioQueries::outputMoves() const
{
    return hardware_->processOutputMoves().value_or(OutputMoves{});
}

bool AudioQueries::outputMovedAway(const std::set<std::uint32_t>& processes, const OutputMoves& moves)
{
    return std::any_of(processes.begin(), processes.end(),
        [&moves](std::uint32_t process) { return moves.movedAway.contains(process); });
}

bool AudioQueries::outputSentElsewhere(const std::set<std::uint32_t>& processes, const OutputMoves& moves)
{
    return std::any_of(processes.begin(), processes.end(),
        [&moves](std::uint32_t process) { return moves.sentElsewhere.contains(process); });
}

AudioQueries::ProcessGroup AudioQueries::processGroup(const std::string& bundleID) const
{
    const auto processes = readAudioProcesses().value_or(std::vector<AudioProcess>{});

    std::optional<std::int32_t> ownerPID = firstRunningPID(*workspace_, bundleID);
    if (!ownerPID) {
        for (const auto& p : processes) {
            if (p.bundleID == bundleID) {
                ownerPID = p.pid;
                break;
            }
        }
    }

    ProcessGroup group;
    std::set<audio::DeviceID> outputDevices;
    std::set<audio::ProcessID> activeObjects;
    std::set<std::int32_t> activePids;
    std::optional<bool> followsDefault;
    for (const auto& p : processes) {
        if (p.pid <= 0) continue;
        const bool member = p.bundleID == bundleID
            || (ownerPID && workspace_->responsiblePID(p.pid) == *ownerPID);
        if (!member) continue;
        followsDefault = followDefaultTogether(followsDefault, hardware_->processFollowsDefaultOutput(p.object), group.objects.empty());
        group.objects.push_back(p.object);
        group.pids.insert(p.pid);
        for (const auto device : processOutputDevices(p.object)) outputDevices.insert(device);
        if (isPlaying(*hardware_, p.object)) {
            activeObjects.insert(p.object);
            activePids.insert(p.pid);
        }
    }
    group.identity = TapProcessIdentity(std::set<std::uint32_t>(group.objects.begin(), group.objects.end()),
        group.pids, std::move(outputDevices), ownerPID, std::move(activeObjects), std::move(activePids));
    group.identity.followsDefaultOutput = followsDefault;
    return group;
}

bool AudioQueries::deviceExists(const std::string& uid) const
{
    if (deviceID(uid)) return true;
    const auto& hardware = hardware_;
    const auto devices = hardware->devices();
    if (!devices) return false;
    for (const auto device : *devices)
        if (hardware->deviceUID(device) == uid) return true;
    return false;
}

std::optional<std::string> AudioQueries::defaultOutputUID() const
{
    const auto& hardware = hardware_;
    const auto device = hardware->defaultDevice(audio::AudioHardware::Direction::output);
    if (!device) return std::nullopt;
    return hardware->deviceUID(*device);
}

std::optional<audio::DeviceID> AudioQueries::deviceID(const std::string& uid) const
{
    if (uid.empty()) return std::nullopt;
    return hardware_->deviceWithUID(uid);
}

std::vector<std::int64_t> AudioQueries::streamChannelCounts(DeviceID device,
    audio::AudioHardware::Direction direction) const
{
    return hardware_->deviceStreamChannels(device, direction).value_or(std::vector<std::int64_t>{});
}

bool AudioQueries::preservesTransportBuffer(DeviceID device) const
{
    using Transport = audio::AudioHardware::DeviceTransport;
    const auto transport = hardware_->deviceTransport(device);
    if (!transport) return true;
    switch (*transport) {
    case Transport::airPlay:
    case Transport::bluetooth:
    case Transport::aggregate:
    case Transport::virtual_:
        return true;
    case Transport::builtIn:
    case Transport::usb:
    case Transport::other:
        return false;
    }
    return false;
}

std::optional<AudioQueries::AudioSnapshot> AudioQueries::audioSnapshot() const
{
    const auto processes = readAudioProcesses();
    if (!processes) return std::nullopt;

    AudioSnapshot snapshot;
    // The running applications are read once for the whole reading: asking
    // the registry per process would read every application once per
    // process.
    snapshot.runningApplications = workspace_->runningApplications();
    std::map<std::int32_t, std::string> bundleByPID; // first application with that PID, if it has an identifier
    std::map<std::string, std::int32_t> firstPIDByBundle;
    {
        std::set<std::int32_t> seenPIDs;
        for (const auto& app : snapshot.runningApplications) {
            if (seenPIDs.insert(app.processIdentifier).second && app.bundleIdentifier && !app.bundleIdentifier->empty())
                bundleByPID.emplace(app.processIdentifier, *app.bundleIdentifier);
            if (app.bundleIdentifier) firstPIDByBundle.emplace(*app.bundleIdentifier, app.processIdentifier);
        }
    }

    for (const auto& entry : *processes) {
        if (entry.pid <= 0) continue;
        const bool playing = isPlaying(*hardware_, entry.object);
        const bool capturing = hardware_->processRecording(entry.object).value_or(false);
        const std::string own = entry.bundleID.value_or("");
        if (!own.empty()) snapshot.processes.push_back({own, entry.pid, playing});

        const std::int32_t responsible = workspace_->responsiblePID(entry.pid);
        std::string owner = own;
        if (responsible > 0) {
            const auto running = bundleByPID.find(responsible);
            owner = running != bundleByPID.end() ? running->second : own;
        }
        if (owner.empty()) continue;

        snapshot.ownersByObject[entry.object] = owner;

        const auto first = firstPIDByBundle.find(owner);
        const std::int32_t ownerPID
            = first != firstPIDByBundle.end() ? first->second : (responsible >= 1 ? responsible : entry.pid);

        auto [group, inserted] = snapshot.groups.try_emplace(owner);
        if (inserted) group->second.ownerPID = ownerPID;
        group->second.followsDefaultOutput = followDefaultTogether(group->second.followsDefaultOutput,
            hardware_->processFollowsDefaultOutput(entry.object), inserted);
        group->second.objects.insert(entry.object);
        group->second.pids.insert(entry.pid);
        const auto outputDevices = processOutputDevices(entry.object);
        group->second.outputDevices.insert(outputDevices.begin(), outputDevices.end());
        if (playing) {
            group->second.activeObjects.insert(entry.object);
            group->second.activePids.insert(entry.pid);
        }

        auto& activity = snapshot.resolved[owner];
        activity.playing = activity.playing || playing;
        activity.capturing = activity.capturing || capturing;
        activity.hasOutput = activity.hasOutput || playing || !outputDevices.empty();
    }
    return snapshot;
}

std::optional<std::string> AudioQueries::bundleID(ProcessID process) const
{
    auto value = hardware_->processBundleID(process);
    // A process without a bundle identifier gives an empty one.
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> AudioQueries::ownerBundleID(ProcessID process) const
{
    const std::int32_t pid = readPID(*hardware_, process);
    if (pid <= 0) return std::nullopt;
    const std::int32_t responsible = workspace_->responsiblePID(pid);
    if (responsible > 0) {
        if (auto owner = runningBundleID(*workspace_, responsible)) return owner;
    }
    return bundleID(process);
}

} // namespace tolvan
