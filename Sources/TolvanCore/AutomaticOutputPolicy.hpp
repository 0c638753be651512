#pragma once

// Whether, when output devices appear, the system default output should move
// to one of them, and to which. Personal audio (headphones, Bluetooth) is
// preferred; room audio (televisions, displays, AirPlay) is taken only when
// nothing else appeared; the system never moves away from personal audio by
// itself.

#include "TolvanCore/AutomaticOutputCandidate.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct AutomaticOutputPolicy {
    // Bluetooth, or a lower-cased name containing a personal-audio word
    // anywhere ("airpod", "headphone", "earphone", "earbud", "headset",
    // "bose", "jbl").
    static bool isPersonalAudio(std::string_view name, DeviceLiveStatus::Transport transport);
    // AirPlay, or a whole word of the lower-cased name equal to a room-audio
    // word ("tv", "television", "display", "hdmi", "monitor", "projector",
    // "chromecast", "airplay"); words are runs of letters and digits.
    static bool isRoomAudio(std::string_view name, DeviceLiveStatus::Transport transport);

    // The UID to switch the default output to, or nothing to leave it alone.
    // The answer may equal the current output's UID; the caller treats that
    // as nothing to do.
    static std::optional<std::string> pick(const std::set<std::string>& appearedUIDs,
                                           const std::optional<AutomaticOutputCandidate>& current,
                                           const std::vector<AutomaticOutputCandidate>& candidates,
                                           const std::vector<std::string>& preferredUIDs);
};

} // namespace tolvan
