#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldPorts.hpp"
#include "Simulated/AudioHost/WorldState.hpp"

#include <sndfile.h>

#include <algorithm>
#include <utility>

namespace platform::audio {

// ---- construction, clients and the taps they leave held -------------------------

World::World(ClockMode mode, double sampleRate, std::uint32_t bufferFrames)
    : ports_(std::make_unique<Ports>(*this)), workspace_(ports_->workspace), processes_(ports_->processes),
      taps_(ports_->taps), state_(std::make_unique<State>(mode, processes_, taps_)), sampleRate_(sampleRate), bufferFrames_(bufferFrames)
{
    if (!(sampleRate_ >= 8000 && sampleRate_ <= 384000)) throw WorldError("sample rate must be from 8000 to 384000");
    if (bufferFrames_ < 16 || bufferFrames_ > maximumBufferFrames)
        throw WorldError("buffer size must be from 16 to " + std::to_string(maximumBufferFrames) + " frames");
}

World::~World()
{
    state_->recordingWriter.reset(); // writes what is pending while the state still lives
    for (auto& [id, d] : state_->devices)
        if (d.recording && d.recording->file != nullptr) sf_close(d.recording->file);
}

ClientID World::connect(std::shared_ptr<WorldClientSink> sink)
{
    std::lock_guard lock(state_->mutex);
    const ClientID id = state_->nextClient++;
    state_->clients[id] = std::move(sink);
    return id;
}

void World::disconnect(ClientID client)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    s.clients.erase(client);
    std::erase_if(s.listeners, [&](const State::Listener& l) { return l.client == client; });
    workspace_.forget(client);
    // What the client's own IOProcs were reading as it ended.
    const auto reading = taps_.holdsTapsOfEndedClients() ? s.readTapUUIDs(client) : WorldTaps::TapUUIDs{};
    std::erase_if(s.ioProcs, [&](const auto& entry) { return entry.second.owner == client; });
    taps_.clientEnded(client, reading);
    std::vector<AudioObjectID> gone;
    for (const auto& [id, d] : s.devices)
        if (d.aggregate && d.owner == client && d.description.isPrivate) gone.push_back(id);
    for (AudioObjectID id : gone) s.removeDeviceObject(id);
}

void World::holdTapsOfEndedClients()
{
    std::lock_guard lock(state_->mutex);
    taps_.holdTapsOfEndedClients();
}

std::vector<std::string> World::heldTapNames() const
{
    std::lock_guard lock(state_->mutex);
    return taps_.heldTapNames();
}

void World::releaseHeldTaps(const std::optional<std::string>& name)
{
    std::lock_guard lock(state_->mutex);
    taps_.releaseHeld(name);
}

void World::holdSilent(const std::string& name, const std::vector<std::int32_t>& pids)
{
    std::lock_guard lock(state_->mutex);
    taps_.holdSilent(name, processes_.withPIDs(pids));
}

// ---- taps, aggregate devices and IOProcs of one client ----------------------------

OSStatus World::createProcessTap(ClientID client, const CATapDescription& description, AudioObjectID& tap)
{
    std::lock_guard lock(state_->mutex);
    return taps_.create(client, description, tap);
}

OSStatus World::destroyProcessTap(ClientID client, AudioObjectID tap)
{
    std::lock_guard lock(state_->mutex);
    return taps_.destroy(client, tap);
}

OSStatus World::createAggregateDevice(ClientID client, const AggregateDeviceDescription& description,
    AudioObjectID& device)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    device = 0;
    if (s.refused(WorldFaults::Operation::createAggregate)) return kAudioHardwareIllegalOperationError;
    if (description.uid.empty() || s.deviceByUID(description.uid) != nullptr) return kAudioHardwareIllegalOperationError;
    const AudioObjectID id = s.nextObject++;
    State::Device d;
    d.id = id;
    d.aggregate = true;
    d.description = description;
    d.owner = client;
    d.spec.uid = description.uid;
    d.spec.name = description.name;
    d.spec.transport = kAudioDeviceTransportTypeAggregate;
    d.spec.volumeControl = VolumeControl::none;
    d.spec.hasMute = false;
    d.bufferFrames = bufferFrames_;
    s.notifyDeviceList(&s.insertDevice(std::move(d)));
    device = id;
    return kAudioHardwareNoError;
}

OSStatus World::destroyAggregateDevice(ClientID client, AudioObjectID device)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    auto it = s.devices.find(device);
    if (it == s.devices.end() || !it->second.aggregate || !State::visible(client, it->second))
        return kAudioHardwareBadObjectError;
    s.removeDeviceObject(device);
    return kAudioHardwareNoError;
}

OSStatus World::createIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    procID = {};
    auto it = s.devices.find(device);
    if (it == s.devices.end() || !State::visible(client, it->second)) return kAudioHardwareBadObjectError;
    if (s.refused(WorldFaults::Operation::createIOProc)) return kAudioHardwareIllegalOperationError;
    const AudioDeviceIOProcID id{s.nextProc++};
    s.ioProcs[id.value] = State::IOProc{id, device, client, false, {}};
    procID = id;
    return kAudioHardwareNoError;
}

OSStatus World::destroyIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    state_->ioProcs.erase(it);
    return kAudioHardwareNoError;
}

OSStatus World::startIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    if (state_->refused(WorldFaults::Operation::startDevice)) return kAudioHardwareIllegalOperationError;
    it->second.running = true;
    // Running a tap for the first time is what asks the user.
    const State::Device* d = state_->device(device);
    if (d != nullptr && d->aggregate && !d->description.taps.empty()) taps_.tapsStarted();
    return kAudioHardwareNoError;
}

OSStatus World::stopIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->ioProcs.find(procID.value);
    if (it == state_->ioProcs.end() || it->second.owner != client || it->second.device != device)
        return kAudioHardwareBadObjectError;
    it->second.running = false;
    return kAudioHardwareNoError;
}

std::uint64_t World::hostTime() const
{
    std::lock_guard lock(state_->mutex);
    return state_->clock.hostTime();
}

// ---- the workspace ---------------------------------------------------------------------

std::shared_ptr<WorldClientSink> World::sink(ClientID client) const
{
    const auto it = state_->clients.find(client);
    return it == state_->clients.end() ? nullptr : it->second;
}

std::vector<RunningApplication> World::runningApplications() const
{
    std::lock_guard lock(state_->mutex);
    return workspace_.runningApplications();
}

std::optional<RunningApplication> World::frontmostApplication() const
{
    std::lock_guard lock(state_->mutex);
    return workspace_.frontmostApplication();
}

std::vector<WindowInfo> World::windowList() const
{
    std::lock_guard lock(state_->mutex);
    return workspace_.windowList();
}

void World::addWorkspaceObserver(ClientID client, std::uint64_t key, WorkspaceNotification name)
{
    std::lock_guard lock(state_->mutex);
    workspace_.addObserver(client, key, name);
}

void World::removeWorkspaceObserver(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(state_->mutex);
    workspace_.removeObserver(client, key);
}

std::int32_t World::addApplication(const ApplicationSpec& spec)
{
    std::lock_guard lock(state_->mutex);
    return workspace_.addApplication(spec);
}

void World::removeApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    workspace_.removeApplication(pid);
    processes_.removeAllOf(pid);
}

void World::activateApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    workspace_.activateApplication(pid);
}

void World::sleep()
{
    std::lock_guard lock(state_->mutex);
    workspace_.sleep();
}

void World::wake()
{
    std::lock_guard lock(state_->mutex);
    workspace_.wake();
}

bool World::isAsleep() const
{
    std::lock_guard lock(state_->mutex);
    return workspace_.isAsleep();
}

// ---- audio processes ---------------------------------------------------------------------

AudioObjectID World::addProcess(const ProcessSpec& spec)
{
    auto generator = std::make_unique<SignalGenerator>(spec.signal); // may read a file: outside the lock
    std::lock_guard lock(state_->mutex);
    return processes_.add(spec, std::move(generator));
}

void World::removeProcess(AudioObjectID process)
{
    std::lock_guard lock(state_->mutex);
    processes_.remove(process);
}

void World::setProcessRunningOutput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    processes_.setRunningOutput(process, running);
}

void World::setProcessRunningInput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    processes_.setRunningInput(process, running);
}

void World::setProcessSignal(AudioObjectID process, const ProcessSignal& signal)
{
    auto generator = std::make_unique<SignalGenerator>(signal); // may read a file: outside the lock
    std::lock_guard lock(state_->mutex);
    processes_.setSignal(process, signal, std::move(generator));
}

void World::setProcessDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs)
{
    std::lock_guard lock(state_->mutex);
    processes_.setDevices(process, deviceUIDs);
}

void World::setProcessPIDUnreadable(AudioObjectID process, bool unreadable)
{
    std::lock_guard lock(state_->mutex);
    processes_.setPIDUnreadable(process, unreadable);
}

std::int32_t World::responsiblePID(std::int32_t pid) const
{
    std::lock_guard lock(state_->mutex);
    if (const auto responsible = processes_.responsiblePID(pid)) return *responsible;
    return workspace_.hasApplication(pid) ? pid : -1;
}

// ---- capture permission and faults -------------------------------------------------

void World::setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer)
{
    std::lock_guard lock(state_->mutex);
    taps_.setCapturePermission(permission, promptAnswer);
}

CapturePermission World::capturePermission() const
{
    std::lock_guard lock(state_->mutex);
    return taps_.capturePermission();
}

void World::setFaults(const WorldFaults& faults)
{
    if (!(faults.defaultOutputDelay >= 0 && faults.defaultOutputDelay <= 3600) || !(faults.slowReadSeconds >= 0 && faults.slowReadSeconds <= 60))
        throw WorldError("fault delays must be from 0 to 3600 s (slow reads at most 60 s)");
    std::lock_guard lock(state_->mutex);
    state_->faults = faults;
}

WorldFaults World::faults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->faults;
}

} // namespace platform::audio

