#include "Simulated/AudioHost/WorldProcesses.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include <utility>

namespace platform::audio {

AudioObjectID WorldProcesses::add(const ProcessSpec& spec, std::unique_ptr<SignalGenerator> generator)
{
    ProcessSpec p = spec;
    if (p.pid < 0) throw WorldError("a PID must be positive");
    if (p.pid == 0 && p.bundleID) {
        for (const auto& app : port_.runningApplications())
            if (app.bundleIdentifier == p.bundleID && !pidTaken(app.processIdentifier)) p.pid = app.processIdentifier;
    }
    if (p.pid == 0) p.pid = port_.newPID([this](std::int32_t pid) { return pidTaken(pid); });
    if (pidTaken(p.pid)) throw WorldError("an audio process with PID " + std::to_string(p.pid) + " already exists");
    const AudioObjectID id = port_.newObjectID();
    Process proc;
    proc.id = id;
    proc.spec = std::move(p);
    proc.generator = std::move(generator);
    processes_.emplace(id, std::move(proc));
    port_.propertyChanged(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
    return id;
}

void WorldProcesses::remove(AudioObjectID process)
{
    require(process);
    processes_.erase(process);
    port_.propertyChanged(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void WorldProcesses::removeAllOf(std::int32_t pid)
{
    if (std::erase_if(processes_, [&](const auto& entry) { return entry.second.spec.pid == pid; }) > 0)
        port_.propertyChanged(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void WorldProcesses::setRunningOutput(AudioObjectID process, bool running)
{
    auto& p = require(process);
    if (p.spec.runningOutput == running) return;
    p.spec.runningOutput = running;
    port_.propertyChanged(process, address(kAudioProcessPropertyIsRunningOutput));
}

void WorldProcesses::setRunningInput(AudioObjectID process, bool running)
{
    auto& p = require(process);
    if (p.spec.runningInput == running) return;
    p.spec.runningInput = running;
    port_.propertyChanged(process, address(kAudioProcessPropertyIsRunningInput));
}

void WorldProcesses::setSignal(AudioObjectID process, const ProcessSignal& signal,
    std::unique_ptr<SignalGenerator> generator)
{
    auto& p = require(process);
    p.spec.signal = signal;
    p.generator = std::move(generator);
}

void WorldProcesses::setDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs)
{
    auto& p = require(process);
    if (p.spec.deviceUIDs == deviceUIDs) return;
    p.spec.deviceUIDs = deviceUIDs;
    port_.propertyChanged(process, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput));
}

void WorldProcesses::setPIDUnreadable(AudioObjectID process, bool unreadable)
{
    require(process).pidUnreadable = unreadable;
}

void WorldProcesses::defaultOutputChanged()
{
    for (const auto& [id, p] : processes_)
        if (p.spec.deviceUIDs.empty())
            port_.propertyChanged(id, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput));
}

const WorldProcesses::Process* WorldProcesses::find(AudioObjectID process) const
{
    auto it = processes_.find(process);
    return it == processes_.end() ? nullptr : &it->second;
}

std::optional<std::int32_t> WorldProcesses::responsiblePID(std::int32_t pid) const
{
    for (const auto& [id, p] : processes_)
        if (p.spec.pid == pid) return p.spec.responsiblePID.value_or(pid);
    return std::nullopt;
}

std::vector<AudioObjectID> WorldProcesses::withPIDs(const std::vector<std::int32_t>& pids) const
{
    std::vector<AudioObjectID> objects;
    for (const auto& [id, p] : processes_)
        if (std::find(pids.begin(), pids.end(), p.spec.pid) != pids.end()) objects.push_back(id);
    return objects;
}

WorldProcesses::Process& WorldProcesses::require(AudioObjectID process)
{
    auto it = processes_.find(process);
    if (it == processes_.end()) throw WorldError("no process object " + std::to_string(process));
    return it->second;
}

bool WorldProcesses::pidTaken(std::int32_t pid) const
{
    return std::any_of(processes_.begin(), processes_.end(), [&](const auto& e) { return e.second.spec.pid == pid; });
}

} // namespace platform::audio
