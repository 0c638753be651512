#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldPorts.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

namespace platform::audio {

World::World(ClockMode mode, double sampleRate, std::uint32_t bufferFrames)
    : sampleRate_(sampleRate), bufferFrames_(bufferFrames), clock_(mode), ports_(std::make_unique<Ports>(*this)),
      properties_(ports_->properties), devices_(ports_->devices), processes_(ports_->processes),
      workspace_(ports_->workspace), taps_(ports_->taps), ioProcs_(ports_->ioProcs),
      probes_(ports_->probes, mode == ClockMode::manual), cycle_(ports_->audioCycle, sampleRate, bufferFrames),
      description_(ports_->description)
{
    if (!(sampleRate_ >= 8000 && sampleRate_ <= 384000)) throw WorldError("sample rate must be from 8000 to 384000");
    if (bufferFrames_ < 16 || bufferFrames_ > maximumBufferFrames)
        throw WorldError("buffer size must be from 16 to " + std::to_string(maximumBufferFrames) + " frames");
}

World::~World() = default;

std::shared_ptr<WorldClientSink> World::sink(ClientID client) const
{
    const auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : it->second;
}

// ---- clients ------------------------------------------------------------------------

ClientID World::connect(std::shared_ptr<WorldClientSink> sink)
{
    std::lock_guard lock(mutex_);
    const ClientID id = nextClient_++;
    clients_[id] = std::move(sink);
    return id;
}

void World::disconnect(ClientID client)
{
    std::lock_guard lock(mutex_);
    clients_.erase(client);
    properties_.forget(client);
    workspace_.forget(client);
    // What the client's own IOProcs were reading as it ended.
    const auto reading = taps_.holdsTapsOfEndedClients() ? ioProcs_.readTapUUIDs(client) : WorldTaps::TapUUIDs{};
    ioProcs_.forget(client);
    taps_.clientEnded(client, reading);
    devices_.removePrivateAggregatesOf(client);
}

// ---- taps held after their client ended ----------------------------------------------

void World::holdTapsOfEndedClients()
{
    std::lock_guard lock(mutex_);
    taps_.holdTapsOfEndedClients();
}

std::vector<std::string> World::heldTapNames() const
{
    std::lock_guard lock(mutex_);
    return taps_.heldTapNames();
}

void World::releaseHeldTaps(const std::optional<std::string>& name)
{
    std::lock_guard lock(mutex_);
    taps_.releaseHeld(name);
}

void World::holdSilent(const std::string& name, const std::vector<std::int32_t>& pids)
{
    std::lock_guard lock(mutex_);
    taps_.holdSilent(name, processes_.withPIDs(pids));
}

// ---- HAL-shaped operations of one client -----------------------------------------------

bool World::hasProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    std::lock_guard lock(mutex_);
    return properties_.has(client, object, address);
}

OSStatus World::isPropertySettable(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
    bool& settable)
{
    std::lock_guard lock(mutex_);
    return properties_.isSettable(client, object, address, settable);
}

OSStatus World::getProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
    const std::string* qualifier, PropertyValue& value)
{
    double delay = 0;
    {
        std::lock_guard lock(mutex_);
        delay = properties_.takeSlowRead();
    }
    if (delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    std::lock_guard lock(mutex_);
    return properties_.read(client, object, address, qualifier, value);
}

OSStatus World::setProperty(ClientID client, AudioObjectID object, const AudioObjectPropertyAddress& address,
    const PropertyValue& value)
{
    std::lock_guard lock(mutex_);
    return properties_.write(client, object, address, value);
}

OSStatus World::addListener(ClientID client, std::uint64_t key, AudioObjectID object,
    const AudioObjectPropertyAddress& address)
{
    std::lock_guard lock(mutex_);
    return properties_.addListener(client, key, object, address);
}

void World::removeListener(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    properties_.removeListener(client, key);
}

OSStatus World::createProcessTap(ClientID client, const CATapDescription& description, AudioObjectID& tap)
{
    std::lock_guard lock(mutex_);
    return taps_.create(client, description, tap);
}

OSStatus World::destroyProcessTap(ClientID client, AudioObjectID tap)
{
    std::lock_guard lock(mutex_);
    return taps_.destroy(client, tap);
}

OSStatus World::createAggregateDevice(ClientID client, const AggregateDeviceDescription& description,
    AudioObjectID& device)
{
    std::lock_guard lock(mutex_);
    return devices_.createAggregate(client, description, bufferFrames_, device);
}

OSStatus World::destroyAggregateDevice(ClientID client, AudioObjectID device)
{
    std::lock_guard lock(mutex_);
    return devices_.destroyAggregate(client, device);
}

OSStatus World::createIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID& procID)
{
    std::lock_guard lock(mutex_);
    return ioProcs_.create(client, device, procID);
}

OSStatus World::destroyIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(mutex_);
    return ioProcs_.destroy(client, device, procID);
}

OSStatus World::startIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(mutex_);
    return ioProcs_.start(client, device, procID);
}

OSStatus World::stopIOProc(ClientID client, AudioObjectID device, AudioDeviceIOProcID procID)
{
    std::lock_guard lock(mutex_);
    return ioProcs_.stop(client, device, procID);
}

std::uint64_t World::hostTime() const
{
    std::lock_guard lock(mutex_);
    return clock_.hostTime();
}

// ---- the workspace ---------------------------------------------------------------------

std::vector<RunningApplication> World::runningApplications() const
{
    std::lock_guard lock(mutex_);
    return workspace_.runningApplications();
}

std::optional<RunningApplication> World::frontmostApplication() const
{
    std::lock_guard lock(mutex_);
    return workspace_.frontmostApplication();
}

std::vector<WindowInfo> World::windowList() const
{
    std::lock_guard lock(mutex_);
    return workspace_.windowList();
}

std::int32_t World::responsiblePID(std::int32_t pid) const
{
    std::lock_guard lock(mutex_);
    if (const auto responsible = processes_.responsiblePID(pid)) return *responsible;
    return workspace_.hasApplication(pid) ? pid : -1;
}

void World::addWorkspaceObserver(ClientID client, std::uint64_t key, WorkspaceNotification name)
{
    std::lock_guard lock(mutex_);
    workspace_.addObserver(client, key, name);
}

void World::removeWorkspaceObserver(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(mutex_);
    workspace_.removeObserver(client, key);
}

// ---- world commands: devices -------------------------------------------------------------

void World::addDefaultHardware()
{
    DeviceSpec speakers;
    speakers.uid = "BuiltInSpeakerDevice";
    speakers.name = "Built-in Speakers";
    speakers.relatedUIDs = {"BuiltInMicrophoneDevice"};
    addDevice(speakers);
    DeviceSpec microphone;
    microphone.uid = "BuiltInMicrophoneDevice";
    microphone.name = "Built-in Microphone";
    microphone.outputChannels = 0;
    microphone.inputChannels = 1;
    microphone.volumeControl = VolumeControl::main;
    microphone.hasMute = false;
    microphone.relatedUIDs = {"BuiltInSpeakerDevice"};
    addDevice(microphone);
}

AudioObjectID World::addDevice(const DeviceSpec& spec)
{
    std::lock_guard lock(mutex_);
    return devices_.add(spec);
}

void World::removeDevice(const std::string& uid)
{
    std::lock_guard lock(mutex_);
    devices_.remove(uid);
}

AudioObjectID World::replaceDevice(const std::string& uid)
{
    std::lock_guard lock(mutex_);
    return devices_.replace(uid);
}

void World::setDeviceVolume(const std::string& uid, float volume)
{
    std::lock_guard lock(mutex_);
    devices_.setVolume(uid, volume);
}

void World::setDeviceMute(const std::string& uid, bool muted)
{
    std::lock_guard lock(mutex_);
    devices_.setMute(uid, muted);
}

void World::setDeviceSampleRate(const std::string& uid, double rate)
{
    std::lock_guard lock(mutex_);
    devices_.setSampleRate(uid, rate);
}

void World::setDeviceChannels(const std::string& uid, bool input, std::uint32_t channels)
{
    std::lock_guard lock(mutex_);
    devices_.setChannels(uid, input, channels);
}

void World::setDeviceAlive(const std::string& uid, bool alive)
{
    std::lock_guard lock(mutex_);
    devices_.setAlive(uid, alive);
}

void World::setDefaultDevice(DefaultRole role, const std::string& uid)
{
    std::lock_guard lock(mutex_);
    devices_.setDefault(role, uid);
}

AudioObjectID World::deviceID(const std::string& uid) const
{
    std::lock_guard lock(mutex_);
    const auto* d = devices_.byUID(uid);
    return d == nullptr ? 0 : d->id;
}

// ---- world commands: applications and processes ----------------------------------------

std::int32_t World::addApplication(const ApplicationSpec& spec)
{
    std::lock_guard lock(mutex_);
    return workspace_.addApplication(spec);
}

void World::removeApplication(std::int32_t pid)
{
    std::lock_guard lock(mutex_);
    workspace_.removeApplication(pid);
    processes_.removeAllOf(pid);
}

void World::activateApplication(std::int32_t pid)
{
    std::lock_guard lock(mutex_);
    workspace_.activateApplication(pid);
}

AudioObjectID World::addProcess(const ProcessSpec& spec)
{
    auto generator = std::make_unique<SignalGenerator>(spec.signal); // may read a file: outside the lock
    std::lock_guard lock(mutex_);
    return processes_.add(spec, std::move(generator));
}

void World::removeProcess(AudioObjectID process)
{
    std::lock_guard lock(mutex_);
    processes_.remove(process);
}

void World::setProcessRunningOutput(AudioObjectID process, bool running)
{
    std::lock_guard lock(mutex_);
    processes_.setRunningOutput(process, running);
}

void World::setProcessRunningInput(AudioObjectID process, bool running)
{
    std::lock_guard lock(mutex_);
    processes_.setRunningInput(process, running);
}

void World::setProcessSignal(AudioObjectID process, const ProcessSignal& signal)
{
    auto generator = std::make_unique<SignalGenerator>(signal); // may read a file: outside the lock
    std::lock_guard lock(mutex_);
    processes_.setSignal(process, signal, std::move(generator));
}

void World::setProcessDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs)
{
    std::lock_guard lock(mutex_);
    processes_.setDevices(process, deviceUIDs);
}

void World::setProcessPIDUnreadable(AudioObjectID process, bool unreadable)
{
    std::lock_guard lock(mutex_);
    processes_.setPIDUnreadable(process, unreadable);
}

// ---- world commands: sleep, faults and the capture permission ------------------------------

void World::sleep()
{
    std::lock_guard lock(mutex_);
    workspace_.sleep();
}

void World::wake()
{
    std::lock_guard lock(mutex_);
    workspace_.wake();
}

bool World::isAsleep() const
{
    std::lock_guard lock(mutex_);
    return workspace_.isAsleep();
}

void World::setFaults(const WorldFaults& faults)
{
    if (!(faults.defaultOutputDelay >= 0 && faults.defaultOutputDelay <= 3600) || !(faults.slowReadSeconds >= 0 && faults.slowReadSeconds <= 60))
        throw WorldError("fault delays must be from 0 to 3600 s (slow reads at most 60 s)");
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

WorldFaults World::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

void World::setCapturePermission(CapturePermission permission, std::optional<CapturePermission> promptAnswer)
{
    std::lock_guard lock(mutex_);
    taps_.setCapturePermission(permission, promptAnswer);
}

CapturePermission World::capturePermission() const
{
    std::lock_guard lock(mutex_);
    return taps_.capturePermission();
}

// ---- audio ---------------------------------------------------------------------------------

void World::runCycle(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    cycle_.run(deadline);
}

void World::runPipelinedCycle(std::chrono::steady_clock::duration answerTime)
{
    cycle_.runPipelined(answerTime);
}

void World::advance(double seconds)
{
    cycle_.advance(seconds);
}

void World::processTimedEvents()
{
    std::lock_guard lock(mutex_);
    devices_.applyPendingDefaults(clock_.now());
}

WorldStatistics World::statistics() const
{
    std::lock_guard lock(mutex_);
    return cycle_.statistics();
}

LevelReading World::probe(const std::string& uid, double frequency, double windowSeconds) const
{
    std::lock_guard lock(mutex_);
    return probes_.probe(uid, frequency, windowSeconds);
}

void World::startRecording(const std::string& uid, const std::filesystem::path& path, double seconds)
{
    probes_.startRecording(uid, path, seconds);
}

bool World::isRecording(const std::string& uid) const
{
    std::lock_guard lock(mutex_);
    return probes_.isRecording(uid);
}

nlohmann::json World::describe() const
{
    std::lock_guard lock(mutex_);
    return description_.describe();
}

} // namespace platform::audio
