#pragma once

// Start at login of the packaged application. Only a program inside a
// bundle with an identifier whose path ends ".app" is ever registered; a bare
// binary from a build folder is refused, so a development copy never makes
// itself start at every login, and so is a copy run from removable media or
// a mounted image. Failures come back as false with one log line;
// the text the user sees belongs to the callers.

#include <filesystem>

namespace tolvan::LoginItem {

// What the Settings window and the setup assistant show when `set` fails:
// the two things that make it fail here, a copy that is not installed and an
// autostart folder that cannot be written.
inline constexpr const char* changeFailedMessage =
    "Couldn't change Start at Login. It needs Tolvan installed from its package and a writable ~/.config/autostart "
    "folder; check both and try again.";

// Why a copy run from removable media or a mounted image (an AppImage)
// does not register itself: its entry would start a program inside a mount
// that may be gone at the next login. The words match Repair's for such a
// copy.
inline constexpr const char* mountedCopyMessage =
    "Couldn't turn on Start at Login: this copy of Tolvan runs from a mounted volume or an AppImage, which may be "
    "gone at the next login. Install Tolvan's package first, then try again.";

// The running program's bundle.
bool set(bool enabled);
bool isEnabled();

// The same for the bundle at `bundlePath` (tests, and callers that already
// resolved it).
bool set(bool enabled, const std::filesystem::path& bundlePath);
bool isEnabled(const std::filesystem::path& bundlePath);

// Whether the bundle at `bundlePath` counts as the packaged application.
bool isPackaged(const std::filesystem::path& bundlePath);

// Whether the copy at `bundlePath` (or the running one) runs from removable
// media or a mounted image: such a copy can unregister, never register.
bool runsFromMount(const std::filesystem::path& bundlePath);
bool runsFromMount();

// What to show when `set` failed for the copy at `bundlePath` (or the
// running one): why a mounted copy does not register, else
// `changeFailedMessage`.
const char* failureMessage(const std::filesystem::path& bundlePath);
const char* failureMessage();

} // namespace tolvan::LoginItem
