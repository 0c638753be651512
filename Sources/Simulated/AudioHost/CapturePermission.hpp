#pragma once

#include <optional>
#include <string>

namespace platform::audio {

// The user's answer to system-audio recording. Taps are refused while it is
// denied; while it is not determined they may be made but report no
// channels, and running a private aggregate that holds a tap raises the
// prompt: the scripted answer (if any) then becomes the permission.
enum class CapturePermission { notDetermined, denied, granted };
const char* capturePermissionName(CapturePermission permission);
std::optional<CapturePermission> capturePermissionFromName(const std::string& name);

} // namespace platform::audio
