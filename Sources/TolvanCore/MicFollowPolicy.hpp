#pragma once

// The input device that Mic Auto-Follow makes the system's default input.
// Inputs that belong to a Bluetooth device the user keeps as output-only are
// never picked.

#include "TolvanCore/DeviceLiveStatus.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvan {

struct MicFollowPolicy {
    struct InputCandidate {
        std::string uid;
        DeviceLiveStatus::Transport transport = DeviceLiveStatus::Transport::other;
        std::set<std::string> relatedUIDs; // devices related to this one

        bool operator==(const InputCandidate&) const = default;
    };

    // The candidates that may be used as inputs, in the order given. Any
    // candidate whose UID is output-only is dropped; a Bluetooth candidate is
    // also dropped when a related device, or its other endpoint (same UID but
    // for the ":input"/":output" suffix), is output-only.
    static std::vector<InputCandidate> filtered(const std::vector<InputCandidate>& inputs,
                                                const std::set<std::string>& outputOnlyUIDs);

    // The first preferred UID among the usable candidates; else the first
    // Bluetooth, built-in, then USB candidate. Other transports only through
    // the preference list.
    static std::optional<std::string> pick(const std::vector<InputCandidate>& inputs,
                                           const std::set<std::string>& outputOnlyUIDs,
                                           const std::vector<std::string>& preferred);

    // Without a preference list: the first Bluetooth, USB, then built-in
    // candidate, else the first usable candidate of any transport.
    static std::optional<std::string> pick(const std::vector<InputCandidate>& inputs,
                                           const std::set<std::string>& outputOnlyUIDs);
};

} // namespace tolvan
