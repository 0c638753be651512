#pragma once

// What the holds (see StreamHolds) read of the graph, the same for each of
// their parts: where a stream is sent, what only reads it, which hold
// sinks there are and which of them streams can be sent to. Nothing here
// changes the graph. Read with the loop lock held.

#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/StreamOwners.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

// Whether a stream's "target.object" sends it to the default output: it
// names none, or says "-1", as the desktop's mixers (pavucontrol, the
// desktop's sound settings) write a move to the device that is the default.
bool sendsToDefault(const std::optional<std::string>& target);
// A target as the log names it.
std::string targetText(const std::optional<std::string>& target);

// What the tap whose filter has these properties takes, as the filter says.
TapScope tapScopeOf(const Properties& filter);

// A "default" metadata key of a stream, as this process knows it.
std::optional<std::string> metadataValue(const GraphMirror& graph, std::uint32_t stream, const char* key);

// The device a target another tool wrote sends a stream to: its node
// name, or "-1" for the default output; nothing when it names no
// device (another program's input, a filter, nothing in the graph).
// A "target.node" of -1 is the session manager's own word for a stream
// that follows the default, never a move.
std::optional<std::string> deviceSentTo(const GraphMirror& graph, const std::optional<std::string>& target, bool nodeKey);

// Whether node `node`, linked from a stream, only reads it: another
// program's capture stream (a level meter, as the desktop's mixers link
// one to every playing stream; a recording of the stream), which plays
// it on no device. Such a reader neither keeps a stream quiet nor counts
// as where it is heard. A capture stream of the audio system's own (a
// loopback's, a filter chain's) plays what it reads on to a device, and
// counts as any other node.
bool onlyReads(const GraphMirror& graph, std::uint32_t node);

// Whether the stream is sent to one of our hold sinks and linked to it
// and to nothing else that plays it on (see onlyReads).
bool playsToHoldAlone(const GraphMirror& graph, std::uint32_t stream);

// Whether a held stream that another tool sent to a device goes back to
// its hold sink: it still carries the mark its tap wrote as it held it,
// it is sent to a device (the default output included), and a filter of
// ours takes it, whose tap sends it back (see TapStreams::keepHeldAfterMove).
// A stream its tap let go has lost its mark first; one sent elsewhere than
// to a device, or that no tap takes any more, stays where it was sent.
bool goesBackToItsHold(const GraphMirror& graph, const StreamOwners& owners, std::uint32_t stream);

// The hold sink of that name once streams can be sent to it; null before.
const GraphMirror::Object* readyHold(const GraphMirror& graph, const std::string& name);

// The graph's hold sinks, found once for a pass that asks of each
// stream whether its target names one (asked node by node, a pass over
// N streams read N times N nodes).
std::vector<const GraphMirror::Object*> holdSinks(const GraphMirror& graph);
// Whether a stream's target names one of the hold sinks `holds`.
bool namesHold(const GraphMirror& graph, const std::optional<std::string>& target,
    const std::vector<const GraphMirror::Object*>& holds);

} // namespace platform::pipewire
