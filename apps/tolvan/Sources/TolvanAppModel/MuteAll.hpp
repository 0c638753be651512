#pragma once

// MUTE ALL: the button promises every application, so it silences every
// output a listed application plays to (the default output and each device
// an application is redirected to), and turning it off gives each of those
// devices back its own mute state.

#include "TolvanCore/TolvanRequest.hpp"

#include <set>
#include <string>
#include <vector>

namespace tolvan {

struct TolvanStatus;

class MuteAll {
public:
    // The devices besides the default output that MUTE ALL silences now:
    // the redirect targets of the listed applications that are not muted.
    static std::vector<std::string> redirectTargets(const TolvanStatus& status);

    // The device requests of one MUTE ALL toggle (the default output's own
    // mute goes through the client's optimistic path). Turning it on mutes
    // the unmuted redirect targets and remembers them; turning it off
    // unmutes only those, so a device muted before stays muted.
    std::vector<TolvanRequest> deviceRequests(const TolvanStatus& status, bool mute);

    // The one MUTE ALL of the application.
    static MuteAll& shared();

private:
    std::set<std::string> mutedHere_;
};

} // namespace tolvan
