#pragma once

#include "TolvanCore/DeviceLiveStatus.hpp"

#include <string>

namespace tolvan {

// One device as the automatic output choice sees it.
struct AutomaticOutputCandidate {
    std::string uid;
    std::string name; // as the system reports it
    DeviceLiveStatus::Transport transport = DeviceLiveStatus::Transport::other;
    bool isOutput = false; // has output streams
    bool hidden = false;   // hidden by the user

    bool operator==(const AutomaticOutputCandidate&) const = default;
};

} // namespace tolvan
