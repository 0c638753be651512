#pragma once

// Which application the user is working in. The tracker keeps the bundle
// identifier of the last application the workspace reported as activated
// (it never goes back to none: a report without an application or without
// an identifier keeps the previous value), and the window server answers
// when there has been no such report yet: the owner of the frontmost
// on-screen window of the normal layer.
//
// Follow-Me and the sound-onset records read it: copy `activeAppBundleID()`
// and use `currentFrontmostBundleID()` when the copy is none
// (`frontmostBundleID()` does both).

#include "Platform/Desktop/Workspace.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

class FrontmostAppTracker {
public:
    // Follows `workspace`.
    explicit FrontmostAppTracker(std::shared_ptr<platform::desktop::Workspace> workspace);
    ~FrontmostAppTracker();
    FrontmostAppTracker(const FrontmostAppTracker&) = delete;
    FrontmostAppTracker& operator=(const FrontmostAppTracker&) = delete;

    // Takes the workspace's current frontmost application (without a nudge),
    // then follows every activation, calling `nudgeSmart` after each one that
    // names an application with an identifier. Installs on `mainQueue`: at
    // once when called there, otherwise queued to it; activations are
    // delivered there for the life of the process. Called once.
    void startActiveAppTracking(std::shared_ptr<platform::dispatch::SerialQueue> mainQueue,
        std::function<void()> nudgeSmart);

    std::optional<std::string> activeAppBundleID() const;
    // `activeAppBundleID()`, else `currentFrontmostBundleID()`.
    std::optional<std::string> frontmostBundleID() const;

    // Asks the window server, from any thread; touches no tracker state.
    std::optional<std::string> currentFrontmostBundleID() const;
    static std::optional<std::string> currentFrontmostBundleID(platform::desktop::Workspace& workspace);

    // The rule behind it: the owner of the first window of layer 0 in a
    // front-to-back list decides (none when it has no application or the
    // application has no identifier); a list without such a window answers
    // none; only a missing list falls back to the frontmost application.
    static std::optional<std::string> frontmostBundleID(
        const std::optional<std::vector<platform::desktop::WindowInfo>>& windows,
        const std::function<std::optional<platform::desktop::RunningApplication>(std::int32_t pid)>& applicationWithPID,
        const std::function<std::optional<platform::desktop::RunningApplication>()>& frontmostApplication);

private:
    struct State;
    std::shared_ptr<platform::desktop::Workspace> workspace_;
    std::shared_ptr<State> state_;
};

} // namespace tolvan
