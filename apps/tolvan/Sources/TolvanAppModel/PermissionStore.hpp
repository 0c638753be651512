#pragma once

// The per-user record of what the person allowed this application:
// accessibility trust and the microphone's authorisation. The desktop keeps
// no such record of its own, so the application does, in a JSON file only
// its owner can read (0600). A missing or unreadable file reads as the
// defaults: accessibility trusted on an X11 display (where nothing stands
// between an application and the keys), microphone not yet decided.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tolvan {

// The platform's capture-authorisation statuses; other raw values are kept.
namespace CaptureAuthorization {
inline constexpr int notDetermined = 0;
inline constexpr int restricted = 1;
inline constexpr int denied = 2;
inline constexpr int authorized = 3;
} // namespace CaptureAuthorization

class PermissionStore {
public:
    // "~/.config/tolvan/permissions.json" (XDG_CONFIG_HOME when absolute).
    static PermissionStore& shared();
    explicit PermissionStore(std::filesystem::path file, bool trustedByDefault = defaultTrust());

    // The setters answer the failure's text (also logged), none when saved.
    bool accessibilityTrusted() const;
    std::optional<std::string> setAccessibilityTrusted(bool trusted);
    int microphoneStatus() const;
    std::optional<std::string> setMicrophoneStatus(int status);

    const std::filesystem::path& file() const { return file_; }
    // Whether a session without a permission gate (X11) is the default.
    static bool defaultTrust();

private:
    std::filesystem::path file_;
    bool trustedByDefault_;
};

} // namespace tolvan
