#pragma once

// The desktop's own sound settings, which the links to the system's sound
// settings ("Alert volume…") open: the first installed of GNOME Settings'
// sound page, KDE System Settings' audio page and PulseAudio Volume Control.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::SoundSettings {

// Shown when none of them is installed.
inline constexpr const char* missingText =
    "No sound settings were found on this desktop. Install GNOME Settings, KDE System Settings or PulseAudio Volume "
    "Control (pavucontrol) to change the system's sounds.";

// The programs and arguments, in the order they are tried.
const std::vector<std::vector<std::string>>& candidates();

// The first candidate whose program `installed` answers true for; none
// when there is none. By default a program is installed when an executable
// file of its name is in a folder of $PATH.
std::optional<std::vector<std::string>> command(
    const std::function<bool(const std::string& program)>& installed = {});

// Starts the first installed candidate, detached; false when none is
// installed or it cannot be started.
bool open();

} // namespace tolvan::SoundSettings
