#pragma once

// The simulated machine is one world: its audio and its workspace. The
// host's code names the workspace's types (Platform/Desktop's) as its own.

#include "Platform/Desktop/Workspace.hpp"

namespace platform::audio {

using desktop::ApplicationActivationPolicy;
using desktop::FrontmostReport;
using desktop::RunningApplication;
using desktop::WindowInfo;
using desktop::WorkspaceEvent;
using desktop::WorkspaceNotification;
using desktop::WorkspaceObserverBlock;

} // namespace platform::audio
