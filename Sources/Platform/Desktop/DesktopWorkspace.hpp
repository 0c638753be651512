#pragma once

// The workspace of a Linux desktop, for an audio backend whose own system
// knows nothing of it: the frontmost application is the process of the X11
// active window (see ActiveWindowWatch) where a display can be reached, and
// the machine's sleep and wake are logind's PrepareForSleep signal on the
// system bus (true: will sleep, false: did wake).
//
// Where no display can be reached (a service started without DISPLAY, or
// under a Wayland compositor), the frontmost application is the one the
// desktop application reports (it sees the focus): a report naming a live
// process of this user activates it as the active window would; any other
// is logged and ignored. While the display is followed, or before it was
// tried, reports are not wanted and change nothing.
//
// Nothing is opened until the workspace is first asked or observed, and then
// on a thread of its own, so a caller's queue never waits for a display or a
// bus. Without a display or a system bus a line says so and that part stays
// quiet. A system bus that goes away is followed again once it is back.

#include "Platform/Desktop/Workspace.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"
#include "Platform/Desktop/DesktopFollower.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::desktop {

class DesktopWorkspace final : public DesktopFollower {
public:
    using Options = DesktopFollower::Options;
    // What the service hands its backend (see DesktopFollower).
    static std::unique_ptr<DesktopFollower> make(Options options);

    explicit DesktopWorkspace(Options options);
    ~DesktopWorkspace() override;
    DesktopWorkspace(const DesktopWorkspace&) = delete;
    DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

    // The application of the active window, nothing until one is known.
    std::optional<RunningApplication> frontmostApplication() override;
    // Observers without a queue run on the layer's notification queue.
    std::uint64_t addObserver(WorkspaceNotification name, DispatchQueue queue,
        WorkspaceObserverBlock block) override;
    void removeObserver(std::uint64_t token) override;

    // Whether the frontmost application is taken from reports: no display
    // could be reached.
    bool wantsFrontmostReports() override;
    // The process of the last report taken; none before the first.
    std::optional<std::int32_t> reportedFrontmostProcess() override;
    FrontmostReport reportFrontmost(std::int32_t pid) override;

    // The application of process `pid` by the rule every backend uses;
    // nothing for a process that does not exist.
    static std::optional<RunningApplication> applicationOfProcess(std::int32_t pid,
        const DesktopEntryLookup& desktopEntry);

private:
    // Opens the display and the bus, once, on a thread of their own.
    void start();
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::desktop
