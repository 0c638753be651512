#include "Platform/Audio/Workspace.hpp"

namespace platform::audio {

std::vector<RunningApplication> Workspace::runningApplications()
{
    return AudioHardware::current()->runningApplications();
}

std::vector<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(const std::string& bundleID)
{
    std::vector<RunningApplication> out;
    for (auto& app : runningApplications())
        if (app.bundleIdentifier == bundleID) out.push_back(std::move(app));
    return out;
}

std::optional<RunningApplication> Workspace::runningApplicationWithProcessIdentifier(std::int32_t pid)
{
    for (auto& app : runningApplications())
        if (app.processIdentifier == pid) return app;
    return std::nullopt;
}

std::optional<RunningApplication> Workspace::frontmostApplication()
{
    return AudioHardware::current()->frontmostApplication();
}

std::optional<std::vector<WindowInfo>> Workspace::windowList() { return AudioHardware::current()->windowList(); }

std::uint64_t Workspace::addObserver(WorkspaceNotification name, DispatchQueue queue, WorkspaceObserverBlock block)
{
    return AudioHardware::current()->addWorkspaceObserver(name, std::move(queue), std::move(block));
}

void Workspace::removeObserver(std::uint64_t token) { AudioHardware::current()->removeWorkspaceObserver(token); }

bool Workspace::wantsFrontmostReports() { return AudioHardware::current()->wantsFrontmostReports(); }

std::optional<std::int32_t> Workspace::reportedFrontmostProcess()
{
    return AudioHardware::current()->reportedFrontmostProcess();
}

FrontmostReport Workspace::reportFrontmost(std::int32_t pid) { return AudioHardware::current()->reportFrontmost(pid); }

std::int32_t responsibility_get_pid_responsible_for_pid(std::int32_t pid)
{
    return AudioHardware::current()->responsiblePID(pid);
}

} // namespace platform::audio
