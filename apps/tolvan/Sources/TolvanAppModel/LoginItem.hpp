#pragma once

// Start at login of the packaged application. Only a program inside a
// bundle with an identifier whose path ends ".app" is ever registered; a bare
// binary from a build folder is refused, so a development copy never makes
// itself start at every login. Failures come back as false with one log line;
// the text the user sees belongs to the callers.

#include <filesystem>

namespace tolvan::LoginItem {

// What the Settings window and the setup assistant show when `set` fails:
// the two things that make it fail here, a copy that is not installed and an
// autostart folder that cannot be written.
inline constexpr const char* changeFailedMessage =
    "Couldn't change Start at Login. It needs Tolvan installed from its package and a writable ~/.config/autostart "
    "folder; check both and try again.";

// The running program's bundle.
bool set(bool enabled);
bool isEnabled();

// The same for the bundle at `bundlePath` (tests, and callers that already
// resolved it).
bool set(bool enabled, const std::filesystem::path& bundlePath);
bool isEnabled(const std::filesystem::path& bundlePath);

// Whether the bundle at `bundlePath` counts as the packaged application.
bool isPackaged(const std::filesystem::path& bundlePath);

} // namespace tolvan::LoginItem
