#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::audio {

AudioObjectID World::addProcess(const ProcessSpec& spec)
{
    auto generator = std::make_unique<SignalGenerator>(spec.signal); // may read a file: outside the lock
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    ProcessSpec p = spec;
    auto pidTaken = [&](std::int32_t pid) {
        return std::any_of(s.processes.begin(), s.processes.end(), [&](const auto& e) { return e.second.spec.pid == pid; });
    };
    if (p.pid < 0) throw WorldError("a PID must be positive");
    if (p.pid == 0 && p.bundleID) {
        for (const auto& app : workspace_.runningApplications())
            if (app.bundleIdentifier == p.bundleID && !pidTaken(app.processIdentifier)) p.pid = app.processIdentifier;
    }
    if (p.pid == 0) p.pid = workspace_.newPID(pidTaken);
    if (pidTaken(p.pid)) throw WorldError("an audio process with PID " + std::to_string(p.pid) + " already exists");
    const AudioObjectID id = s.nextObject++;
    State::Process proc;
    proc.id = id;
    proc.spec = std::move(p);
    proc.generator = std::move(generator);
    s.processes.emplace(id, std::move(proc));
    s.notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
    return id;
}

void World::removeProcess(AudioObjectID process)
{
    std::lock_guard lock(state_->mutex);
    state_->requireProcess(process);
    state_->processes.erase(process);
    state_->notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void World::setProcessRunningOutput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.runningOutput == running) return;
    p.spec.runningOutput = running;
    state_->notify(process, address(kAudioProcessPropertyIsRunningOutput));
}

void World::setProcessRunningInput(AudioObjectID process, bool running)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.runningInput == running) return;
    p.spec.runningInput = running;
    state_->notify(process, address(kAudioProcessPropertyIsRunningInput));
}

void World::setProcessSignal(AudioObjectID process, const ProcessSignal& signal)
{
    auto generator = std::make_unique<SignalGenerator>(signal);
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    p.spec.signal = signal;
    p.generator = std::move(generator);
}

void World::setProcessDevices(AudioObjectID process, const std::vector<std::string>& deviceUIDs)
{
    std::lock_guard lock(state_->mutex);
    auto& p = state_->requireProcess(process);
    if (p.spec.deviceUIDs == deviceUIDs) return;
    p.spec.deviceUIDs = deviceUIDs;
    state_->notify(process, address(kAudioProcessPropertyDevices, kAudioObjectPropertyScopeOutput));
}

void World::setProcessPIDUnreadable(AudioObjectID process, bool unreadable)
{
    std::lock_guard lock(state_->mutex);
    state_->requireProcess(process).pidUnreadable = unreadable;
}

std::int32_t World::responsiblePID(std::int32_t pid) const
{
    std::lock_guard lock(state_->mutex);
    for (const auto& [id, p] : state_->processes)
        if (p.spec.pid == pid) return p.spec.responsiblePID.value_or(pid);
    if (workspace_.hasApplication(pid)) return pid;
    return -1;
}

} // namespace platform::audio

