#include "Platform/PipeWire/HardwareState.hpp"

#include <chrono>
#include <thread>

namespace platform::pipewire {

namespace audio = platform::audio;

// ---- capturing: the graph asks no permission to record

bool PipeWireHardware::captureAllowed()
{
    Locked lock(impl_->graph.loop);
    return impl_->graph.connected;
}

void PipeWireHardware::askCapturePermission(double seconds)
{
    // No question to raise; the caller's wait is kept, as it is timed by
    // the audio systems that ask.
    {
        Locked lock(impl_->graph.loop);
        if (!impl_->graph.connected) return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::uint64_t PipeWireHardware::currentHostTime() { return monotonicNow(); }

std::vector<desktop::RunningApplication> PipeWireHardware::runningApplications()
{
    Locked lock(impl_->graph.loop);
    std::vector<desktop::RunningApplication> apps;
    for (const auto& [pid, info] : impl_->objects.processes())
        apps.push_back({pid, info.bundleID, info.name, desktop::ApplicationActivationPolicy::regular});
    return apps;
}

std::optional<desktop::RunningApplication> PipeWireHardware::frontmostApplication()
{
    return desktop_ ? desktop_->frontmostApplication() : std::nullopt;
}

std::optional<std::vector<desktop::WindowInfo>> PipeWireHardware::windowList() { return std::nullopt; }

// Each process answers for itself. The graph says nothing about which
// process a helper works for (a client states only its own process id), and
// what the layer above uses this for, grouping a helper's audio with its
// application, the graph already gives: helpers of one application share its
// application id, sandbox application id or binary, so they share its bundle
// identifier. A process id that is no live process of this user is unknown.
std::int32_t PipeWireHardware::responsiblePID(std::int32_t pid)
{
    if (pid <= 0) return -1;
    Locked lock(impl_->graph.loop);
    return impl_->objects.ownsProcess(pid) ? pid : -1;
}

std::uint64_t PipeWireHardware::addObserver(desktop::WorkspaceNotification name, desktop::DispatchQueue queue,
    desktop::WorkspaceObserverBlock block)
{
    return desktop_ ? desktop_->addObserver(name, std::move(queue), std::move(block)) : 0;
}

void PipeWireHardware::removeObserver(std::uint64_t token)
{
    if (desktop_) desktop_->removeObserver(token);
}

bool PipeWireHardware::wantsFrontmostReports() { return desktop_ && desktop_->wantsFrontmostReports(); }

std::optional<std::int32_t> PipeWireHardware::reportedFrontmostProcess()
{
    return desktop_ ? desktop_->reportedFrontmostProcess() : std::nullopt;
}

desktop::FrontmostReport PipeWireHardware::reportFrontmost(std::int32_t pid)
{
    return desktop_ ? desktop_->reportFrontmost(pid) : desktop::FrontmostReport::notWanted;
}

} // namespace platform::pipewire
