#pragma once

// How the audio graph's objects read as the hardware layer's: small pure
// functions over an object's property dictionary, so each rule is tested on
// its own and shared by whoever reads the same graph (device status, the
// list of running applications).

#include "Platform/Audio/AudioCapabilities.hpp"
#include "Platform/Audio/AudioHardware.hpp"
#include "Platform/Desktop/ApplicationIdentity.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct spa_dict;

namespace platform::pipewire {

// A graph object's properties ("node.name" → "speakers").
using Properties = std::map<std::string, std::string>;

// The value of `key`, nothing when absent or empty.
std::optional<std::string> property(const Properties& properties, const std::string& key);
// An integer property; nothing when absent or not wholly a number.
std::optional<std::int64_t> integerProperty(const Properties& properties, const std::string& key);
// The properties the daemon sent (items without a key or value left out).
Properties toProperties(const spa_dict* dict);

// A value any client chose, fit for one log line: bytes outside printable
// ASCII as \xNN, and at most `limit` bytes of it, marked "…" when cut.
std::string loggable(std::string_view value, std::size_t limit = 80);

// ---- applications -----------------------------------------------------------

using desktop::DesktopEntryLookup;

// The bundle identifier of the application behind an audio stream or client,
// by the workspace's rule (see ApplicationIdentity) over the properties of
// the stream and its client (stream first): "application.id", the portal's
// "pipewire.access.portal.app_id" and "application.process.binary".
std::optional<std::string> bundleIdentifier(const Properties& stream, const Properties& client,
    const DesktopEntryLookup& desktopEntry);

// The name the application behind a stream is shown and saved under: the
// stream's "application.name", else its client's, each only if it could be
// an identifier (bounded, no control characters: any client states its own),
// else `bundleID`.
std::string applicationName(const Properties& stream, const Properties& client, const std::string& bundleID);

// Whether process `pid` runs the audio system's own executable (PipeWire's,
// which its PulseAudio server pipewire-pulse runs too).
bool isAudioServer(std::int32_t pid);

// The process behind a stream: the one the daemon found at the other end of
// its client's socket ("pipewire.sec.pid" among the client's properties,
// which the daemon sets and no client can change), never a number a stream
// or client states of itself. Only a client whose process `relays` other
// programs' streams (the audio system's own PulseAudio server) speaks for
// another process: then the one its stream, else its client, states
// ("application.process.id"). Nothing unless a positive number.
std::optional<std::int32_t> processID(const Properties& stream, const Properties& client,
    const std::function<bool(std::int32_t)>& relays = isAudioServer);

// Whether a stream belongs to a device the audio system implements, not to
// an application: a combine sink's stream to each member, either end of a
// loopback, filter chain or echo canceller, a network sink's capture. The
// modules that make such devices put their nodes in one link group
// ("node.link-group", so the session manager never links a device to
// itself), and they run in the audio system's own processes (the daemon, its
// PulseAudio server, a `pipewire -c` process of filters): a stream whose
// client the daemon found to be such a process (`isAudioSystem`), and which
// names that very process as its own, is one of theirs. The PulseAudio
// server's relayed clients each name their own process.
bool isAudioSystemStream(const Properties& stream, const Properties& client,
    const std::function<bool(std::int32_t)>& isAudioSystem = isAudioServer);

// Whether an output stream is one the audio system's PulseAudio server has
// not yet started for its application: the server answers a client's
// request for a playback stream only once the stream is linked to a sink (a
// device), and states the stream's buffer sizes ("pulse.attr.maxlength"...)
// as it answers; until then the application waits, and gives up after a
// while. A stream of the server's ("client.api" "pipewire-pulse"), whose
// client is a process that `relays` other programs' streams.
bool waitsForASink(const Properties& stream, const Properties& client,
    const std::function<bool(std::int32_t)>& relays = isAudioServer);

// Whether the rules above (bundleIdentifier, applicationName, processID,
// isAudioSystemStream, waitsForASink) read `key` of a client's properties: a process that
// judges streams by their clients and keeps nothing else of those clients
// keeps only these (a client states some forty).
bool isClientKeyRead(std::string_view key);

// ---- devices ------------------------------------------------------------------

enum class NodeKind { sink, source, duplex, outputStream, inputStream, other };
NodeKind nodeKind(const Properties& node);

// Whether an output stream is one of the desktop's event sounds (an alert, a
// notification's chime), by the "media.role" libcanberra and the desktops
// give them: "event" (as PulseAudio clients say it) or "Notification".
bool isEventSound(const Properties& stream);

// How a device node (with its device's properties) is attached.
audio::AudioHardware::DeviceTransport transportType(const Properties& node, const Properties& device);

// What the graph says of a Bluetooth device node: the device's address as
// the Bluetooth stack writes it ("api.bluez5.address", else "device.string",
// of the node, else of its device) and the active codec by its usual name
// ("api.bluez5.codec", e.g. "aac" → "AAC"). Nothing for a node of another
// transport or without an address.
using BluetoothEndpoint = audio::BluetoothEndpoint;
std::optional<BluetoothEndpoint> bluetoothEndpoint(const Properties& node, const Properties& device);

// Channel counts and rates the layer accepts from the graph; anything else is
// malformed input from a peer.
bool plausibleChannelCount(std::int64_t channels);
bool plausibleSampleRate(double rate);

// Why a device node is malformed input and left out: no node.name, or a
// channel count or rate (from its negotiated format, else as its properties
// state them) that no device has. Nothing when it is sound.
std::optional<std::string> deviceProblem(const Properties& node, std::uint32_t formatChannels, double formatRate);


// Whether a stream's "target.object" metadata value names the node with
// these properties and global id: by its node.name or its object.serial (as
// the session's tools write it), or by the global id older tools write.
bool targetNamesNode(const std::string& target, const Properties& node, std::uint32_t id);

// The node name in a "default" metadata value ({"name": "speakers"}); nothing
// for anything else.
std::optional<std::string> defaultNodeName(const std::string& metadataValue);
// The metadata value that names a node; nothing for a name that is not
// UTF-8, which no JSON text holds.
std::optional<std::string> defaultNodeValue(const std::string& nodeName);

} // namespace platform::pipewire
