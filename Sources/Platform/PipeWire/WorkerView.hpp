#pragma once

// What a tap worker reads of the graph (see PipeWireOptions::workerScope):
// every device, whose names another tool's move may write;
// the filters of its tap (its own and a replacement's), its hold sinks and
// the nodes that force a device's rate; and its application's streams,
// which the registry does not name: each is judged once its own properties
// and its client's are known, by the rule the service lists the processes
// by (see StreamOwners), and judged again as they change. Of every other
// stream only what that rule reads is kept.

#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <functional>

namespace platform::pipewire {

// The view of the worker whose scope `scope` gives as it is at each call
// (a spare's changes once it is given its application), judging streams by
// `owners`, which read the same mirror.
GraphMirror::View workerView(const StreamOwners& owners,
    std::function<const audio::AudioHardware::WorkerScope&()> scope);

} // namespace platform::pipewire
