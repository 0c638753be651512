#include "Simulated/AudioHost/CapturePermission.hpp"

namespace platform::audio {

const char* capturePermissionName(CapturePermission permission)
{
    switch (permission) {
    case CapturePermission::notDetermined: return "notDetermined";
    case CapturePermission::denied: return "denied";
    case CapturePermission::granted: return "granted";
    }
    return "granted";
}

std::optional<CapturePermission> capturePermissionFromName(const std::string& name)
{
    for (auto p : {CapturePermission::notDetermined, CapturePermission::denied, CapturePermission::granted})
        if (name == capturePermissionName(p)) return p;
    return std::nullopt;
}

} // namespace platform::audio
