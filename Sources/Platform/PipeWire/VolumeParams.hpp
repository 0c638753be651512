#pragma once

// Volume and mute as the graph holds them: a node's own Props, or the
// active Route of the sound card behind it, whose Props reach the card's
// mixer (hardware volume); and a node's audio format. Small functions over
// SPA pods, so each mapping is tested on its own with pods built in the
// test. Any client of the graph publishes params of its own making: each
// reader checks what it reads against the pod's own bounds.

#include "Platform/PipeWire/GraphProperties.hpp"

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::pipewire {

// What a Props object says about volume: linear channel volumes (empty
// when it says nothing of them) and mute. Channel volumes that are not an
// array of at most 64 finite 32-bit floats are not taken: `problem` then
// says what they were, for the caller to report.
struct VolumeState {
    std::vector<float> volumes;
    std::optional<bool> mute;
    std::optional<std::string> problem;
    // Its soft mute, which neither the desktop's mixers nor the session
    // manager show or keep on a stream (the service quiets a stream so).
    std::optional<bool> softMute;
};

// A device's volume as the desktop's mixers show it (pavucontrol, pactl,
// wpctl, the desktop's sound settings): the cube root of the linear channel
// volume the graph keeps, so that 50 % shown is 0.125 linear everywhere.
float shownVolume(float linear);
// The linear channel volume of a volume shown on that scale.
float linearVolume(float shown);

// The volume state in a Props object; nothing when `props` is not one.
std::optional<VolumeState> parseVolumeProps(const spa_pod* props);

// The channel count and rate of a raw audio Format param; nothing for any
// other pod. The channel positions, which nothing here uses, are not read.
struct RawAudioFormat {
    std::uint32_t channels = 0;
    std::uint32_t rate = 0;
};
std::optional<RawAudioFormat> parseRawAudioFormat(const spa_pod* param);

// The sample rates a device's format enumeration (an EnumFormat param of
// raw audio) offers, ascending: its one rate, each rate it lists, or the
// usual rates within its range. Nothing for any other pod, or a rate that
// is no integer; rates no device runs at are left out.
inline constexpr double usualSampleRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400,
    192000, 352800, 384000, 705600, 768000};
inline constexpr std::uint32_t maxOfferedRates = 64;
std::vector<double> parseOfferedRates(const spa_pod* param);

// One route of a device: the card's path for one of its nodes.
struct Route {
    std::int32_t index = -1;
    bool output = true;       // playback (its node is a sink)
    std::int32_t device = -1; // the card.profile.device of its node
    VolumeState state;
};

// The route in a Route param; nothing when the pod is no Route or lacks its
// index or device.
std::optional<Route> parseRoute(const spa_pod* param);

// The route among a device's active `routes` that carries the node with
// `nodeProperties` (its card.profile.device and direction), nothing when
// none does or the route holds no volume.
std::optional<Route> routeOfNode(const std::vector<Route>& routes, const Properties& nodeProperties, bool output);

// A Props param setting the given volumes and, when set, the mute.
const spa_pod* buildVolumeProps(spa_pod_builder& builder, const std::vector<float>& volumes, std::optional<bool> mute);
// A Route param setting the route's volumes and mute (kept by the session
// manager, as the user's choice).
const spa_pod* buildRouteVolume(spa_pod_builder& builder, const Route& route, const std::vector<float>& volumes,
    std::optional<bool> mute);

} // namespace platform::pipewire
