#pragma once

// The workspace of the same simulated machine: running applications, the
// frontmost application, the on-screen window list, workspace notifications
// (an application activated, will sleep, did wake) and the responsible
// process of a helper. Answered by the current audio hardware backend.

#include "Platform/Audio/AudioHardware.hpp"

namespace platform::audio {

namespace Workspace {

std::vector<RunningApplication> runningApplications();
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(const std::string& bundleID);
std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid);
std::optional<RunningApplication> frontmostApplication();
// Front to back; nothing when the list cannot be obtained.
std::optional<std::vector<WindowInfo>> windowList();
// A token for removeObserver. Without a queue the block runs on the layer's
// notification thread.
std::uint64_t addObserver(WorkspaceNotification name, DispatchQueue queue, WorkspaceObserverBlock block);
void removeObserver(std::uint64_t token);
// Reports of the frontmost application, for a backend that cannot see the
// focus itself (see AudioHardware::wantsFrontmostReports).
bool wantsFrontmostReports();
std::optional<std::int32_t> reportedFrontmostProcess();
FrontmostReport reportFrontmost(std::int32_t pid);

} // namespace Workspace

// The process responsible for `pid` (the application owning a helper; the
// process itself otherwise), or -1 when there is no such process.
std::int32_t responsibility_get_pid_responsible_for_pid(std::int32_t pid);

} // namespace platform::audio
