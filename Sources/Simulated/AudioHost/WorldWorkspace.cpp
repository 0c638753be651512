#include "Simulated/AudioHost/World.hpp"

#include "Simulated/AudioHost/WorldState.hpp"

#include <algorithm>

namespace platform::audio {

// ---- workspace ------------------------------------------------------------------

std::vector<RunningApplication> World::runningApplications() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : state_->applications) out.push_back(a.app);
    return out;
}

std::optional<RunningApplication> World::frontmostApplication() const
{
    std::lock_guard lock(state_->mutex);
    auto it = state_->applications.find(state_->frontmost);
    if (it == state_->applications.end()) return std::nullopt;
    return it->second.app;
}

std::vector<WindowInfo> World::windowList() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<const State::Application*> apps;
    for (const auto& [pid, a] : state_->applications)
        if (a.app.activationPolicy == ApplicationActivationPolicy::regular) apps.push_back(&a);
    std::stable_sort(apps.begin(), apps.end(),
        [](const State::Application* a, const State::Application* b) { return a->activationOrder > b->activationOrder; });
    std::vector<WindowInfo> out;
    for (const auto* a : apps) out.push_back({0, a->app.processIdentifier});
    return out;
}

void World::addWorkspaceObserver(ClientID client, std::uint64_t key, WorkspaceNotification name)
{
    std::lock_guard lock(state_->mutex);
    state_->observers.push_back({client, key, name});
}

void World::removeWorkspaceObserver(ClientID client, std::uint64_t key)
{
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->observers, [&](const State::Observer& o) { return o.client == client && o.key == key; });
}

std::int32_t World::addApplication(const ApplicationSpec& spec)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::int32_t pid = spec.pid;
    if (pid < 0) throw WorldError("a PID must be positive");
    if (pid == 0) {
        while (s.applications.count(s.nextPID) != 0) ++s.nextPID;
        pid = s.nextPID++;
    }
    if (s.applications.count(pid) != 0) throw WorldError("an application with PID " + std::to_string(pid) + " is already running");
    State::Application a;
    a.app = {pid, spec.bundleID, spec.name.empty() ? spec.bundleID.value_or("") : spec.name, spec.policy};
    s.applications[pid] = a;
    return pid;
}

void World::removeApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.applications.erase(pid) == 0) throw WorldError("no application with PID " + std::to_string(pid));
    if (s.frontmost == pid) s.frontmost = 0;
    bool removed = false;
    for (auto it = s.processes.begin(); it != s.processes.end();) {
        if (it->second.spec.pid == pid) {
            it = s.processes.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) s.notify(kAudioObjectSystemObject, address(kAudioHardwarePropertyProcessObjectList));
}

void World::activateApplication(std::int32_t pid)
{
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    auto it = s.applications.find(pid);
    if (it == s.applications.end()) throw WorldError("no application with PID " + std::to_string(pid));
    s.frontmost = pid;
    it->second.activationOrder = ++s.activationCounter;
    s.notifyWorkspace({WorkspaceNotification::didActivateApplication, it->second.app});
}

void World::sleep()
{
    std::lock_guard lock(state_->mutex);
    if (state_->asleep) return;
    state_->asleep = true;
    state_->notifyWorkspace({WorkspaceNotification::willSleep, std::nullopt});
}

void World::wake()
{
    std::lock_guard lock(state_->mutex);
    if (!state_->asleep) return;
    state_->asleep = false;
    state_->notifyWorkspace({WorkspaceNotification::didWake, std::nullopt});
}

bool World::isAsleep() const
{
    std::lock_guard lock(state_->mutex);
    return state_->asleep;
}

} // namespace platform::audio

