#pragma once

// What the runtime and its helpers take from outside: the clocks, the timers
// and the background work they run on, and the reads of the system they
// make. The runtime fills what a test leaves unset with the real one, so its
// helpers read the same clocks as the runtime does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::audio {
class AudioHardware;
} // namespace platform::audio

namespace platform::desktop {
class Workspace;
} // namespace platform::desktop

namespace platform::dispatch {
class SerialQueue;
} // namespace platform::dispatch

namespace tolvan {

class PluginSlotInspector;
struct TolvanConfig;

struct RuntimeEnvironment {
    using Work = std::function<void()>;

    // The audio system: the backend the program's `main` chose; unset:
    // none (nothing answers).
    std::shared_ptr<platform::audio::AudioHardware> hardware;
    // The workspace of the same machine; unset: none.
    std::shared_ptr<platform::desktop::Workspace> workspace;
    // Seconds since 1970 (worker times, timed mutes, stored stamps).
    std::function<double()> now1970;
    // Seconds since 2001-01-01 (discovery health, recovery back-off).
    std::function<double()> now2001;
    // Runs `work` on the runtime's state queue `seconds` from now.
    std::function<void(double seconds, Work work)> after;
    // Runs `work` off the state queue (warm-up probe).
    std::function<void(Work work)> background;
    // Writes a debounced save (a fader's) off the state queue, one
    // write after the other; unset: it is written on the queue.
    std::function<void(Work work)> saveWriter;
    // Blocks the calling thread (between warm-up probes).
    std::function<void(double seconds)> sleep;
    // One simple read of the audio system; answers the seconds it took.
    std::function<double()> warmUpProbe;
    // Whether the audio host answers (after trying to reach it again).
    std::function<bool()> audioHostReachable;
    // Monotonic uptime in nanoseconds (the audible debounce).
    std::function<std::uint64_t()> uptimeNanos;
    // The frontmost application, for sound onsets.
    std::function<std::optional<std::string>()> frontmostBundleID;
    // The bundle identifiers of the installed applications shown to users.
    std::function<std::set<std::string>()> installedAppIDs;
    // Whether smart features may act on the application (Solo keeps
    // such applications tapped). Unset: capturable, not hidden, stored.
    std::function<bool(const std::string& bundleID, const TolvanConfig& config)> isSmartCandidate;
    // The system's default output UID read live; none when there is none.
    std::function<std::optional<std::string>()> defaultOutputUID;
    std::function<bool(const std::string& uid)> deviceExists;
    // What the service learns of the plug-ins in its chains (tried out
    // in a check process, never in the service); unset: a new one.
    std::shared_ptr<PluginSlotInspector> auSlots;
    // Starts the watchdog timer and the warm-up at construction.
    bool startTimers = true;
    // Installs the device manager's audio-system listeners at construction.
    bool installDeviceListeners = true;
    // Follows the process list, the frontmost application and the
    // workspace's sleep and wake.
    bool observeSystem = true;
    // Where frontmost-application tracking runs; unset: a queue of its own.
    std::shared_ptr<platform::dispatch::SerialQueue> mainQueue;
};
// What each helper's port to the runtime begins with: the runtime's
// lifetime (locked, it keeps the runtime and its helpers alive; callbacks
// hold it weakly), its state queue and its environment.
class RuntimeAccess {
public:
    virtual ~RuntimeAccess() = default;
    virtual std::weak_ptr<const void> lifetime() const = 0;
    virtual platform::dispatch::SerialQueue& stateQueue() const = 0;
    virtual const RuntimeEnvironment& environment() const = 0;
};

} // namespace tolvan
