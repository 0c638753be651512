#include "TolvanService/FrontmostAppTracker.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"

#include <mutex>
#include <utility>

namespace tolvan {

namespace dt = platform::desktop;

struct FrontmostAppTracker::State {
    mutable std::mutex activeAppLock; // held only to read or write the one below
    std::optional<std::string> activeAppBundleID;

    void update(const std::optional<dt::RunningApplication>& application, bool nudge,
        const std::function<void()>& nudgeSmart)
    {
        if (!application || !application->bundleIdentifier) return;
        {
            std::lock_guard guard(activeAppLock);
            activeAppBundleID = application->bundleIdentifier;
        }
        if (nudge && nudgeSmart) nudgeSmart();
    }
};

FrontmostAppTracker::FrontmostAppTracker(std::shared_ptr<dt::Workspace> workspace)
    : workspace_(std::move(workspace)), state_(std::make_shared<State>())
{
}

FrontmostAppTracker::~FrontmostAppTracker() = default;

void FrontmostAppTracker::startActiveAppTracking(std::shared_ptr<platform::dispatch::SerialQueue> mainQueue,
    std::function<void()> nudgeSmart)
{
    std::weak_ptr<State> weak = state_;
    auto install = [weak, mainQueue, workspace = workspace_, nudgeSmart = std::move(nudgeSmart)] {
        auto self = weak.lock();
        if (!self) return;
        // The observation lasts for the life of the process; once the tracker
        // is gone its deliveries do nothing. Observed first, then read: an
        // activation between the two is delivered after this read (on this
        // queue) rather than lost.
        workspace->addObserver(dt::WorkspaceNotification::didActivateApplication, mainQueue,
            [weak, nudgeSmart](const dt::WorkspaceEvent& event) {
                if (auto tracker = weak.lock()) tracker->update(event.application, true, nudgeSmart);
            });
        self->update(workspace->frontmostApplication(), false, nudgeSmart);
    };
    if (!mainQueue || mainQueue->isCurrent())
        install();
    else
        mainQueue->async(std::move(install));
}

std::optional<std::string> FrontmostAppTracker::activeAppBundleID() const
{
    std::lock_guard guard(state_->activeAppLock);
    return state_->activeAppBundleID;
}

std::optional<std::string> FrontmostAppTracker::frontmostBundleID() const
{
    auto active = activeAppBundleID();
    if (active) return active;
    return currentFrontmostBundleID();
}

std::optional<std::string> FrontmostAppTracker::currentFrontmostBundleID() const
{
    return currentFrontmostBundleID(*workspace_);
}

std::optional<std::string> FrontmostAppTracker::currentFrontmostBundleID(dt::Workspace& workspace)
{
    return frontmostBundleID(
        workspace.windowList(),
        [&workspace](std::int32_t pid) { return workspace.runningApplicationWithProcessIdentifier(pid); },
        [&workspace] { return workspace.frontmostApplication(); });
}

std::optional<std::string> FrontmostAppTracker::frontmostBundleID(
    const std::optional<std::vector<dt::WindowInfo>>& windows,
    const std::function<std::optional<dt::RunningApplication>(std::int32_t pid)>& applicationWithPID,
    const std::function<std::optional<dt::RunningApplication>()>& frontmostApplication)
{
    if (!windows) {
        auto front = frontmostApplication();
        return front ? front->bundleIdentifier : std::nullopt;
    }
    for (const auto& window : *windows) {
        if (window.layer != 0) continue;
        auto owner = applicationWithPID(window.ownerPID);
        return owner ? owner->bundleIdentifier : std::nullopt;
    }
    return std::nullopt;
}

} // namespace tolvan
