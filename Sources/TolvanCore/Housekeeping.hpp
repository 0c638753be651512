#pragma once

// The one background thread of a process for the work the real-time path
// leaves behind: freeing what it let go of, reporting what it noted. Started
// on first use. Work posted here never runs on an audio thread and must hold
// its objects weakly: delayed work still waiting when the process ends is
// dropped.

namespace platform::dispatch {
class SerialQueue;
}

namespace tolvan {

platform::dispatch::SerialQueue& housekeepingQueue();

} // namespace tolvan
