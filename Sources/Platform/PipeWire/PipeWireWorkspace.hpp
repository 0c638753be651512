#pragma once

// The workspace of the machine the PipeWire graph runs on: the running
// applications are the processes with streams in the graph (read from the
// process table as the graph names its clients); the frontmost application
// and sleep and wake come from the desktop follower it is given.

#include "Platform/Desktop/DesktopFollower.hpp"
#include "Platform/Desktop/Workspace.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platform::pipewire {

class GraphConnection;

class PipeWireWorkspace final : public desktop::Workspace {
public:
    // `followDesktop` set: the frontmost application and sleep and wake come
    // from the desktop follower it makes (the service's DesktopWorkspace: the
    // frontmost application from the desktop application's reports where
    // no display can be reached); otherwise this workspace reports neither.
    PipeWireWorkspace(std::shared_ptr<GraphConnection> connection, const desktop::DesktopFollower::Maker& followDesktop);
    // Its follower's threads ask it for applications until they end.
    ~PipeWireWorkspace() override;
    PipeWireWorkspace(const PipeWireWorkspace&) = delete;
    PipeWireWorkspace& operator=(const PipeWireWorkspace&) = delete;

    // The running applications are the processes with streams in the
    // graph; the frontmost application and sleep and wake come from the
    // desktop follower (the follower it is given), without one nothing.
    std::vector<desktop::RunningApplication> runningApplications() override;
    std::optional<desktop::RunningApplication> frontmostApplication() override;
    std::optional<std::vector<desktop::WindowInfo>> windowList() override;
    std::int32_t responsiblePID(std::int32_t pid) override;
    std::uint64_t addObserver(desktop::WorkspaceNotification name, desktop::DispatchQueue queue,
        desktop::WorkspaceObserverBlock block) override;
    void removeObserver(std::uint64_t token) override;
    bool wantsFrontmostReports() override;
    std::optional<std::int32_t> reportedFrontmostProcess() override;
    desktop::FrontmostReport reportFrontmost(std::int32_t pid) override;

private:
    std::shared_ptr<GraphConnection> connection_;
    std::unique_ptr<desktop::DesktopFollower> desktop_;
};

} // namespace platform::pipewire
