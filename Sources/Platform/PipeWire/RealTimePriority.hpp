#pragma once

// Whether the audio thread of this process's filters (PipeWire's data
// loop) runs at real-time priority, and what the log says when it does
// not. The connection says it once it has connected (see
// GraphConnection::priorityLine); the service tells its tap workers what it
// was granted, so that a worker refused the same says nothing more.

#include <filesystem>
#include <string>
#include <vector>

namespace platform::pipewire {

// The log line of an audio thread that runs without real-time priority,
// true to why: rtkit installed but refusing it, or not installed at all.
std::string realTimeRefusalLine(bool rtkitInstalled);
// Whether rtkit, which grants real-time priority to a user's threads, is
// installed: its system bus service or its daemon lies in one of `places`.
bool rtkitInstalled(const std::vector<std::filesystem::path>& places = {
    "/usr/share/dbus-1/system-services/org.freedesktop.RealtimeKit1.service",
    "/usr/libexec/rtkit-daemon", "/usr/lib/rtkit/rtkit-daemon"});
// Set by the service in its environment (so its tap workers inherit it) to
// "realtime" or "refused": what its own audio thread was granted. A worker
// refused the same as the service says nothing more; the service has said it.
inline constexpr const char* serviceAudioThreadVariable = "TOLVAN_SERVICE_AUDIO_THREAD";

} // namespace platform::pipewire
