#pragma once

// The workspace of a Linux desktop, for an audio backend whose own system
// knows nothing of it: the frontmost application is the process of the X11
// active window (see ActiveWindowWatch) where a display can be reached, and
// the machine's sleep and wake are logind's PrepareForSleep signal on the
// system bus (true: will sleep, false: did wake).
//
// Nothing is opened until the workspace is first asked or observed, and then
// on a thread of its own, so a caller's queue never waits for a display or a
// bus. Without a display or a system bus a line says so and that part stays
// quiet. A system bus that goes away is followed again once it is back.

#include "Platform/CoreAudio/AudioHardware.hpp"
#include "Platform/Workspace/ApplicationIdentity.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::workspace {

class DesktopWorkspace {
public:
    struct Options {
        std::function<void(const std::string& line)> log;
        // The application of a process as the audio system names it (from
        // its streams); nothing lets the process table answer by the same
        // rule.
        std::function<std::optional<coreaudio::RunningApplication>(std::int32_t pid)> knownApplication;
        // Unset: the XDG folders.
        DesktopEntryLookup desktopEntry;
        std::string displayName;      // empty: DISPLAY
        std::string systemBusAddress; // empty: the system bus
    };

    explicit DesktopWorkspace(Options options);
    ~DesktopWorkspace();
    DesktopWorkspace(const DesktopWorkspace&) = delete;
    DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

    // The application of the active window, nothing until one is known.
    std::optional<coreaudio::RunningApplication> frontmostApplication();
    // Observers without a queue run on the layer's notification queue.
    std::uint64_t addObserver(coreaudio::WorkspaceNotification name, coreaudio::DispatchQueue queue,
        coreaudio::WorkspaceObserverBlock block);
    void removeObserver(std::uint64_t token);

    // The application of process `pid` by the rule every backend uses;
    // nothing for a process that does not exist.
    static std::optional<coreaudio::RunningApplication> applicationOfProcess(std::int32_t pid,
        const DesktopEntryLookup& desktopEntry);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform::workspace
