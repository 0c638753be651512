#include "Platform/PipeWire/PipeWireWorkspace.hpp"

#include "Platform/PipeWire/GraphConnection.hpp"

#include <utility>

namespace platform::pipewire {

PipeWireWorkspace::PipeWireWorkspace(
    std::shared_ptr<GraphConnection> connection, const desktop::DesktopFollower::Maker& followDesktop)
    : connection_(std::move(connection))
{
    if (!followDesktop) return;
    desktop::DesktopFollower::Options desktop;
    desktop.log = connection_->options().log;
    desktop.desktopEntry = connection_->options().desktopEntry;
    // A process with audio streams is named as its streams name it.
    desktop.knownApplication = [this](std::int32_t pid) -> std::optional<desktop::RunningApplication> {
        for (auto& app : runningApplications())
            if (app.processIdentifier == pid) return app;
        return std::nullopt;
    };
    desktop_ = followDesktop(std::move(desktop));
}

PipeWireWorkspace::~PipeWireWorkspace()
{
    // Its threads ask this workspace for applications until they end.
    desktop_.reset();
}

std::vector<desktop::RunningApplication> PipeWireWorkspace::runningApplications()
{
    Locked lock(connection_->graph.loop);
    std::vector<desktop::RunningApplication> apps;
    for (const auto& [pid, info] : connection_->objects.processes())
        apps.push_back({pid, info.bundleID, info.name, desktop::ApplicationActivationPolicy::regular});
    return apps;
}

std::optional<desktop::RunningApplication> PipeWireWorkspace::frontmostApplication()
{
    return desktop_ ? desktop_->frontmostApplication() : std::nullopt;
}

std::optional<std::vector<desktop::WindowInfo>> PipeWireWorkspace::windowList() { return std::nullopt; }

// Each process answers for itself. The graph says nothing about which
// process a helper works for (a client states only its own process id), and
// what the layer above uses this for, grouping a helper's audio with its
// application, the graph already gives: helpers of one application share its
// application id, sandbox application id or binary, so they share its bundle
// identifier. A process id that is no live process of this user is unknown.
std::int32_t PipeWireWorkspace::responsiblePID(std::int32_t pid)
{
    if (pid <= 0) return -1;
    Locked lock(connection_->graph.loop);
    return connection_->objects.ownsProcess(pid) ? pid : -1;
}

std::uint64_t PipeWireWorkspace::addObserver(desktop::WorkspaceNotification name, desktop::DispatchQueue queue,
    desktop::WorkspaceObserverBlock block)
{
    return desktop_ ? desktop_->addObserver(name, std::move(queue), std::move(block)) : 0;
}

void PipeWireWorkspace::removeObserver(std::uint64_t token)
{
    if (desktop_) desktop_->removeObserver(token);
}

bool PipeWireWorkspace::wantsFrontmostReports() { return desktop_ && desktop_->wantsFrontmostReports(); }

std::optional<std::int32_t> PipeWireWorkspace::reportedFrontmostProcess()
{
    return desktop_ ? desktop_->reportedFrontmostProcess() : std::nullopt;
}

desktop::FrontmostReport PipeWireWorkspace::reportFrontmost(std::int32_t pid)
{
    return desktop_ ? desktop_->reportFrontmost(pid) : desktop::FrontmostReport::notWanted;
}

} // namespace platform::pipewire
