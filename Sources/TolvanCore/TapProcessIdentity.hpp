#pragma once

// The audio process objects, process identifiers and output devices that a
// tap was built for, and whether a newer reading of the same application's
// process group differs enough to rebuild the tap.

#include <cstdint>
#include <optional>
#include <set>

namespace tolvan {

struct TapProcessIdentity {
    std::set<std::uint32_t> objects;       // process objects of the application's group
    std::set<std::int32_t> pids;           // their process identifiers
    std::set<std::uint32_t> outputDevices; // device objects those processes play to
    std::optional<std::int32_t> ownerPID;  // the process responsible for the group
    std::set<std::uint32_t> activeObjects; // objects running audio output
    std::set<std::int32_t> activePids;     // processes of those objects
    // Whether nobody chose a device for the processes' audio, which goes
    // wherever the default output goes: false once one process was put on
    // a device; none when the hardware does not say.
    std::optional<bool> followsDefaultOutput;

    // Empty: what a tap handle holds until its identity is known.
    TapProcessIdentity() = default;
    // Without active sets, every object and process counts as active.
    TapProcessIdentity(std::set<std::uint32_t> objects, std::set<std::int32_t> pids,
                       std::set<std::uint32_t> outputDevices, std::optional<std::int32_t> ownerPID,
                       std::optional<std::set<std::uint32_t>> activeObjects = std::nullopt,
                       std::optional<std::set<std::int32_t>> activePids = std::nullopt);

    // Called on the identity the tap was built for, with a fresh reading.
    // True when the owner became known or changed; when the same processes
    // have a group whose objects were both added and removed; when a running
    // object or process is new; or when the output devices (if any are
    // reported) differ. A group that merely gained or lost objects, or gained
    // processes not yet playing, needs no rebuild.
    bool needsRefresh(const TapProcessIdentity& current) const;
    // The one device a fresh reading says the processes play to, when they
    // played to others when the tap was built: someone moved them there.
    // Nothing when they play to several devices, to none, or to one they
    // already played to, and when a process has started since.
    std::optional<std::uint32_t> movedTo(const TapProcessIdentity& current) const;

    bool operator==(const TapProcessIdentity&) const = default;
};

} // namespace tolvan
