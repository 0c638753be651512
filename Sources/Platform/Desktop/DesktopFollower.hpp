#pragma once

// What an audio backend whose own system knows nothing of the desktop asks
// of it: the frontmost application and the machine's sleep and wake
// (DesktopWorkspace answers from the X11 active window and logind). The
// program hands its backend a way to make one rather than the backend making
// it, so that a program that follows no desktop (the tap worker) loads no
// display or bus library.

#include "Platform/Desktop/Workspace.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

class DesktopFollower {
public:
    struct Options {
        std::function<void(const std::string& line)> log;
        // The application of a process as the audio system names it (from
        // its streams); nothing lets the process table answer by the same
        // rule.
        std::function<std::optional<RunningApplication>(std::int32_t pid)> knownApplication;
        // Unset: the XDG folders.
        DesktopEntryLookup desktopEntry;
        std::string displayName;      // empty: DISPLAY
        std::string systemBusAddress; // empty: the system bus
    };
    // How a program makes the one its backend follows.
    using Maker = std::function<std::unique_ptr<DesktopFollower>(Options)>;

    virtual ~DesktopFollower() = default;

    // The application of the active window, nothing until one is known.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Observers without a queue run on the follower's notification queue.
    virtual std::uint64_t addObserver(WorkspaceNotification name, DispatchQueue queue,
        WorkspaceObserverBlock block) = 0;
    virtual void removeObserver(std::uint64_t token) = 0;
    // Whether the frontmost application is taken from reports: no display
    // could be reached.
    virtual bool wantsFrontmostReports() = 0;
    // The process of the last report taken; none before the first.
    virtual std::optional<std::int32_t> reportedFrontmostProcess() = 0;
    virtual FrontmostReport reportFrontmost(std::int32_t pid) = 0;
};

} // namespace platform::desktop
