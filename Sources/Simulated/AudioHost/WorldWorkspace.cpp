#include "Simulated/AudioHost/WorldWorkspace.hpp"

#include "Simulated/AudioHost/WorldError.hpp"

#include <algorithm>
#include <string>

namespace platform::audio {

// ---- world commands ------------------------------------------------------------

std::int32_t WorldWorkspace::addApplication(const ApplicationSpec& spec)
{
    std::int32_t pid = spec.pid;
    if (pid < 0) throw WorldError("a PID must be positive");
    if (pid == 0) pid = newPID();
    if (applications_.count(pid) != 0) throw WorldError("an application with PID " + std::to_string(pid) + " is already running");
    Application a;
    a.app = {pid, spec.bundleID, spec.name.empty() ? spec.bundleID.value_or("") : spec.name, spec.policy};
    applications_[pid] = a;
    return pid;
}

void WorldWorkspace::removeApplication(std::int32_t pid)
{
    if (applications_.erase(pid) == 0) throw WorldError("no application with PID " + std::to_string(pid));
    if (frontmost_ == pid) frontmost_ = 0;
}

void WorldWorkspace::activateApplication(std::int32_t pid)
{
    auto it = applications_.find(pid);
    if (it == applications_.end()) throw WorldError("no application with PID " + std::to_string(pid));
    frontmost_ = pid;
    it->second.activationOrder = ++activationCounter_;
    notify({WorkspaceNotification::didActivateApplication, it->second.app});
}

void WorldWorkspace::sleep()
{
    if (asleep_) return;
    asleep_ = true;
    notify({WorkspaceNotification::willSleep, std::nullopt});
}

void WorldWorkspace::wake()
{
    if (!asleep_) return;
    asleep_ = false;
    notify({WorkspaceNotification::didWake, std::nullopt});
}

std::int32_t WorldWorkspace::newPID(const std::function<bool(std::int32_t)>& alsoTaken)
{
    while (applications_.count(nextPID_) != 0 || (alsoTaken && alsoTaken(nextPID_))) ++nextPID_;
    return nextPID_++;
}

// ---- what clients read and observe ------------------------------------------------

std::vector<RunningApplication> WorldWorkspace::runningApplications() const
{
    std::vector<RunningApplication> out;
    for (const auto& [pid, a] : applications_) out.push_back(a.app);
    return out;
}

std::optional<RunningApplication> WorldWorkspace::frontmostApplication() const
{
    auto it = applications_.find(frontmost_);
    if (it == applications_.end()) return std::nullopt;
    return it->second.app;
}

std::vector<WindowInfo> WorldWorkspace::windowList() const
{
    std::vector<const Application*> apps;
    for (const auto& [pid, a] : applications_)
        if (a.app.activationPolicy == ApplicationActivationPolicy::regular) apps.push_back(&a);
    std::stable_sort(apps.begin(), apps.end(),
        [](const Application* a, const Application* b) { return a->activationOrder > b->activationOrder; });
    std::vector<WindowInfo> out;
    for (const auto* a : apps) out.push_back({0, a->app.processIdentifier});
    return out;
}

void WorldWorkspace::addObserver(ClientID client, std::uint64_t key, WorkspaceNotification name)
{
    observers_.push_back({client, key, name});
}

void WorldWorkspace::removeObserver(ClientID client, std::uint64_t key)
{
    std::erase_if(observers_, [&](const Observer& o) { return o.client == client && o.key == key; });
}

void WorldWorkspace::forget(ClientID client)
{
    std::erase_if(observers_, [&](const Observer& o) { return o.client == client; });
}

void WorldWorkspace::notify(const WorkspaceEvent& event)
{
    for (const auto& o : observers_) {
        if (o.name != event.name) continue;
        if (const auto sink = port_.sink(o.client)) sink->workspaceEvent(o.key, event);
    }
}

} // namespace platform::audio
