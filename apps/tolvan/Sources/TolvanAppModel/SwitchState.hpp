#pragma once

// What a switch shows: the setting in force, whether it can be changed in
// this copy of Tolvan, and if not, why. A switch that cannot take effect
// here shows off, whatever was stored, so it never claims what is not so.

#include <optional>
#include <string>

namespace tolvan {

struct SwitchState {
    bool on = false;
    bool enabled = true;
    // Shown under a disabled switch.
    std::optional<std::string> reason;

    bool operator==(const SwitchState&) const = default;

    // A setting this copy cannot act on.
    static SwitchState unavailable(std::string why) { return {false, false, std::move(why)}; }
};

} // namespace tolvan
