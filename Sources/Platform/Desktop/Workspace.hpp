#pragma once

// The workspace of the machine the programs run on: the running
// applications, the frontmost application, the on-screen window list,
// workspace notifications (an application activated, will sleep, did wake)
// and the process responsible for a helper. Each program's `main` chooses
// it with its audio backend (the machine's PipeWire graph and desktop, or
// the simulated host's world) and hands it to what needs it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace platform::desktop {

// Queues are retained by the workspace for as long as a registration uses them.
using DispatchQueue = std::shared_ptr<platform::dispatch::SerialQueue>;

enum class ApplicationActivationPolicy { regular, accessory, prohibited };

struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<std::string> bundleIdentifier;
    std::string localizedName;
    ApplicationActivationPolicy activationPolicy = ApplicationActivationPolicy::regular;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// One on-screen window, front to back.
struct WindowInfo {
    std::int64_t layer = 0;
    std::int32_t ownerPID = 0;
    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

enum class WorkspaceNotification { didActivateApplication, willSleep, didWake };

struct WorkspaceEvent {
    WorkspaceNotification name = WorkspaceNotification::didActivateApplication;
    std::optional<RunningApplication> application; // the activated application
};

using WorkspaceObserverBlock = std::function<void(const WorkspaceEvent& event)>;

// What became of a report of the frontmost application's process.
enum class FrontmostReport {
    taken,         // it is the frontmost application now
    notWanted,     // the workspace sees the focus itself, or is not done looking
    notOwnProcess, // no live process of this user: ignored
};

class Workspace {
public:
    virtual ~Workspace();

    virtual std::vector<RunningApplication> runningApplications() = 0;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Front to back; nothing when the window list cannot be obtained.
    virtual std::optional<std::vector<WindowInfo>> windowList() = 0;
    // The process responsible for `pid` (the application owning a helper;
    // the process itself otherwise), -1 when there is no such process.
    virtual std::int32_t responsiblePID(std::int32_t pid) = 0;
    // A token for removeObserver; 0 when the workspace took no observer.
    // Observers without a queue run on the workspace's notification queue.
    virtual std::uint64_t addObserver(WorkspaceNotification name, DispatchQueue queue, WorkspaceObserverBlock block) = 0;
    virtual void removeObserver(std::uint64_t token) = 0;

    // A workspace that cannot see the focus itself takes the frontmost
    // application from reports (the desktop application sees the focus).
    // Whether it wants them now.
    virtual bool wantsFrontmostReports() { return false; }
    // The process of the last report taken; none before the first.
    virtual std::optional<std::int32_t> reportedFrontmostProcess() { return std::nullopt; }
    // A taken report notifies the observers of didActivateApplication as
    // the workspace's own view of the focus would.
    virtual FrontmostReport reportFrontmost(std::int32_t) { return FrontmostReport::notWanted; }

    std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleID);
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid);
};

// The workspace where none can be reached: no applications, nothing in
// front, no window list, no process known, and nothing observed.
class NoWorkspace final : public Workspace {
public:
    std::vector<RunningApplication> runningApplications() override { return {}; }
    std::optional<RunningApplication> frontmostApplication() override { return std::nullopt; }
    std::optional<std::vector<WindowInfo>> windowList() override { return std::nullopt; }
    std::int32_t responsiblePID(std::int32_t) override { return -1; }
    std::uint64_t addObserver(WorkspaceNotification, DispatchQueue, WorkspaceObserverBlock) override { return 0; }
    void removeObserver(std::uint64_t) override {}
};

} // namespace platform::desktop
