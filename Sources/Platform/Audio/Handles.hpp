#pragma once

// How the code above the audio interface names what the audio system
// holds: a device, or a process that has audio streams. A handle is the
// audio system's number for the object, valid while the object lives and
// looked up afresh (a device from its UID, a process from the list of
// processes) for each operation; 0 names none. A process's handle is not
// its PID.

#include <cstdint>

namespace platform::audio {

// A device or a process: what a change is observed on.
using ObjectID = std::uint32_t;
// An output or input device (an output group's device among them).
using DeviceID = ObjectID;
// A process whose audio streams the audio system knows.
using ProcessID = ObjectID;

} // namespace platform::audio
