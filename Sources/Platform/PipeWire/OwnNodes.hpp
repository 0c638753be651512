#pragma once

// What the nodes this backend makes carry, so that every process of ours
// (the service, its tap workers, a later run) recognises them in the graph:
// tap filters name the hold sink they read and the device they play to;
// hold sinks name the device their streams played to and the applications
// they hold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct pw_properties;

namespace platform::pipewire {

inline constexpr const char* privateKey = "tolvan.private";
inline constexpr const char* holdKey = "tolvan.hold";                // on a tap's filter: the hold sink it reads
inline constexpr const char* holdDeviceKey = "tolvan.hold.device";   // on a hold sink: where its streams played
inline constexpr const char* tapPIDsKey = "tolvan.tap.pids";
inline constexpr const char* tapNameKey = "tolvan.tap.name";
inline constexpr const char* tapDeviceKey = "tolvan.tap.device";     // on a tap's filter: the device it plays to
// On a tap's filter and its hold sink: the bundle identifiers of the
// applications it takes, one a line (none for a tap of every process but some).
inline constexpr const char* tapAppsKey = "tolvan.tap.apps";
// On a node that forces a device's rate (see ForcedRates): that device's node name.
inline constexpr const char* forcedRateKey = "tolvan.rate.device";
inline constexpr const char* tapStartedKey = "tolvan.tap.started";   // on a tap's filter: when it started (monotonic ns)
// On a tap's filter: "true" once it hears silence on its hold sink because
// a newer filter reads it (a replacement), which waits for that word.
inline constexpr const char* tapYieldedKey = "tolvan.tap.yielded";
// On a tap's filter: "loading" while the plug-ins of its effect chain are
// not all playing yet: an older filter of its hold sink plays on meanwhile
// and yields to it only once they are (see TapFilter::reconcileLinks).
inline constexpr const char* tapChainKey = "tolvan.tap.chain";
// On a tap's filter: the channel positions it reads ("FL,FR,FC,..."), which
// its hold sink takes, so the streams reach it in that layout.
inline constexpr const char* tapLayoutKey = "tolvan.tap.layout";
// The widest hold sink and tap: 7.1.
inline constexpr std::size_t maxHoldChannels = 8;
// In the "default" metadata of a stream we moved: where it was sent before.
inline constexpr const char* previousTargetKey = "tolvan.previous-target";
// In the "default" metadata of a held stream that another tool sent to a
// device its tap does not play to: that device's node name, or "-1" for the
// default output. The stream stays held; its process reports that device
// (so the service follows it there) until a tap that plays there holds it.
// Kept by a worker with no service left as it lets the stream go there, for
// the next run's tap to take it as that move.
inline constexpr const char* movedToKey = "tolvan.moved-to";
// In the "default" metadata of a stream a worker with no service left let go
// to the device its tap played it to rather than back where it was sent
// before it was held: JSON {"to": that device's node name, "before": the
// target it had before (null for none)}. The next run that holds it while
// it is still sent there takes "before" as where it goes back to, so the
// device chosen in Tolvan stays no target of the stream's own.
inline constexpr const char* letGoToKey = "tolvan.let-go-to";
// In the "default" metadata of a stream whose own level (its channel volumes
// and mute, what the desktop's mixers show and set) a process of ours set to
// the user's level in Tolvan while no tap of its application played it (at
// the service's first look at the graph, or letting it go with no service
// left): JSON {"set": {"volume", "mute"}, "before": {"volumes", "mute"}}.
// The service sets the level before back once the stream is held, where its
// tap plays it at the user's level, unless someone changed it since. Any
// client may write under the key: only what a process of ours could have
// written is taken (see ownLevelMark).
inline constexpr const char* ownLevelKey = "tolvan.own-level";
// In the "default" metadata of a stream of an application the user muted in
// Tolvan, which the service keeps quiet at its source (its soft mute, which
// no one else sets and the session manager does not remember) while it is
// muted: "1". Workers leave that quiet to the service, and a later run knows
// it for the service's.
inline constexpr const char* mutedQuietKey = "tolvan.muted-quiet";

// Our output groups' sinks are stereo; a hold sink takes the layout its
// tap reads.
inline constexpr std::uint32_t ownSinkChannels = 2;

// The node name of the filter of the tap named `tapName` (a replacement's
// filter is named as the one it replaces).
std::string tapFilterName(const std::string& tapName);
// How the nodes that force a device's rate (see ForcedRates) are named: this,
// then the device's node name.
inline constexpr const char* forcedRateNodePrefix = "tolvan.rate.";

// The name of the hold sink that keeps the streams of the tap named
// `tapName` in a layout of `channels`: one per layout, so a tap rebuilt for
// a device of another layout (a stereo one, then a surround one) gets a hold
// sink of its own, and its streams move there.
std::string holdNodeName(const std::string& tapName, std::size_t channels = 2);
// Whether `hold` is the name of a hold sink of the tap named `tapName`, in any layout.
bool isHoldOf(const std::string& hold, const std::string& tapName);
// A hold sink's media class. Not "Audio/Sink": that class is what the
// PulseAudio server lists as an output device (so pavucontrol, pactl and the
// desktop's sound settings would offer each hold sink as a device to pick,
// make the fallback or send other applications to), what the session
// manager picks a default output among and what wpctl lists as a sink.
// "Input" still makes it, to the session manager, a node that streams are
// linked into by their target, with a monitor that the tap's filter reads.
inline constexpr const char* holdMediaClass = "Audio/Input/Hold";
// Every node we make and remove carries this, "0": WirePlumber 0.4 suspends
// a node 5 s after it goes idle, and when the node has been removed by
// then its timer still fires and crashes the session manager (taking
// every link it made with it). A node that says 0 gets no such timer.
inline constexpr const char* suspendTimeoutKey = "session.suspend-timeout-seconds";

// What every sink of ours is made with: a null sink of `layout`'s channel
// positions at the graph's rate (see GraphMirror::graphRate), never
// suspended (see suspendTimeoutKey). Without a rate of its own a
// null sink takes whatever the first format asked of it says, and one
// configured while its graph has not run yet takes a rate of 1 Hz: the
// streams it holds are then resampled to nothing, and a graph it drives
// stalls. The caller adds its own keys and frees the result.
pw_properties* ownSinkProperties(double graphRate, const std::string& name, const std::string& description,
    const std::vector<std::string>& layout = {"FL", "FR"});

// `text` with every character but letters, digits, '.' and '-' replaced by '_'.
std::string sanitized(const std::string& text);
// Whether a node name is that of a hold sink (see holdNodeName).
bool isHoldName(const std::optional<std::string>& name);
// The non-empty lines of `text`.
std::set<std::string> lines(const std::string& text);
// The channel positions of a node of `channels` channels whose properties
// say `position` ("[FL FR FC]", "FL,FR,FC", or nothing): those, when they
// name that many channels (for 0, however many it names); else the usual
// layout of that many (stereo, 5.1, 7.1...), numbered auxiliary channels
// past what a layout names.
std::vector<std::string> channelPositions(std::uint32_t channels, const std::optional<std::string>& position);

} // namespace platform::pipewire
