#include "Platform/PipeWire/HardwareState.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform::pipewire {

namespace audio = platform::audio;
using audio::DeviceID;
using audio::ObjectID;
using Change = audio::AudioHardware::Change;

// ---- the audio interface's questions, answered from the mirror ---------------------------

// Sets device node `n`'s channel volumes (linear) and mute, where its
// sound card's active route keeps them, else on the node itself.
void PipeWireHardware::Impl::writeVolume(const GraphMirror::Object& n, const GraphMirror::Object* card, const std::optional<Route>& route,
    const std::vector<float>& volumes, std::optional<bool> mute)
{
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    if (card != nullptr && route)
        pw_device_set_param(reinterpret_cast<pw_device*>(card->proxy), SPA_PARAM_Route, 0,
            buildRouteVolume(builder, *route, volumes, mute));
    else
        pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, buildVolumeProps(builder, volumes, mute));
    graph.sync();
}

// Why device node `n` cannot run at `rate` (see sampleRateRefusal).
std::optional<std::string> PipeWireHardware::Impl::rateRefusal(const GraphMirror::Object& n, double rate) const
{
    const std::string name = property(n.props, "node.description").value_or(property(n.props, "node.name").value_or(""));
    const auto hertz = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", value);
        return std::string(text);
    };
    if (!plausibleSampleRate(rate) || rate != std::floor(rate)) return "PipeWire runs no device at " + hertz(rate) + " Hz";
    if (const auto forced = graph.forcedGraphRate(); forced && *forced != rate)
        return name + " runs at " + hertz(*forced) + " Hz: PipeWire's settings force that rate on every device "
            "(clock.force-rate)";
    if (n.offeredRates.empty() || std::find(n.offeredRates.begin(), n.offeredRates.end(), rate) != n.offeredRates.end())
        return std::nullopt;
    std::string offered;
    for (const double each : n.offeredRates) offered += (offered.empty() ? "" : ", ") + hertz(each);
    return name + " does not run at " + hertz(rate) + " Hz; it offers " + offered + " Hz";
}

std::optional<BluetoothEndpoint> PipeWireHardware::bluetoothEndpoint(const std::string& uid)
{
    Locked lock(impl_->graph.loop);
    const GraphMirror::Object* n = impl_->graph.nodeNamed(uid);
    if (n == nullptr || !impl_->objects.isDevice(*n)) return std::nullopt;
    return pipewire::bluetoothEndpoint(n->props, impl_->graph.deviceProps(*n));
}

std::optional<std::string> PipeWireHardware::sampleRateRefusal(ObjectID device, double rate)
{
    Locked lock(impl_->graph.loop);
    const GraphMirror::Object* n = impl_->objects.deviceNode(device);
    if (n == nullptr) return std::nullopt;
    return impl_->rateRefusal(*n, rate);
}

std::optional<DeviceObject> findDevice(PipeWireHardware::Impl& s, DeviceID object)
{
    if (!s.graph.connected) return std::nullopt;
    if (s.objects.processForObject(object) || s.taps.count(object) != 0) return std::nullopt;
    DeviceObject found;
    if (const auto it = s.ownDevices.find(object); it != s.ownDevices.end()) {
        found.own = &it->second;
        const auto& members = found.own->description.members;
        if (!members.empty()) found.sub = s.graph.nodeNamed(members.front());
        return found;
    }
    found.node = s.objects.deviceNode(object);
    if (found.node == nullptr) return std::nullopt;
    return found;
}

std::vector<std::int64_t> streamChannels(PipeWireHardware::Impl& s, const DeviceObject& device, bool input)
{
    std::vector<std::int64_t> channels;
    if (device.own != nullptr) {
        if (!input) {
            if (device.sub != nullptr) channels.push_back(s.graph.channels(*device.sub));
            return channels;
        }
        const std::string played = device.sub != nullptr ? device.own->description.members.front() : "";
        if (device.own->tap != 0) channels.push_back(s.tapChannels(device.own->tap, played));
        return channels;
    }
    const NodeKind kind = nodeKind(device.node->props);
    const bool has = input ? kind == NodeKind::source || kind == NodeKind::duplex
                           : kind == NodeKind::sink || kind == NodeKind::duplex;
    if (has) channels.push_back(s.graph.channels(*device.node));
    return channels;
}

namespace {

using Hardware = audio::AudioHardware;

// A process of the graph by its handle; null when there is none.
const AudioObjects::ProcessInfo* findProcess(PipeWireHardware::Impl& s, ObjectID object,
    std::int32_t* pid = nullptr)
{
    if (!s.graph.connected) return nullptr;
    const auto found = s.objects.processForObject(object);
    if (!found) return nullptr;
    if (pid != nullptr) *pid = *found;
    return s.objects.process(*found);
}

// What `read` says of a process of the graph, under the loop's lock;
// nothing when there is none.
template <typename Read>
auto readProcess(PipeWireHardware::Impl& s, ObjectID object, Read read)
    -> std::optional<std::decay_t<decltype(read(std::declval<const AudioObjects::ProcessInfo&>()))>>
{
    Locked lock(s.graph.loop);
    const auto* info = findProcess(s, object);
    if (info == nullptr) return std::nullopt;
    return read(*info);
}

} // namespace

std::optional<std::vector<ObjectID>> PipeWireHardware::devices()
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return std::nullopt;
    return impl_->objects.deviceList();
}

std::optional<std::string> PipeWireHardware::deviceUID(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->own->description.uid;
    return property(found->node->props, "node.name").value_or("");
}

std::optional<std::string> PipeWireHardware::deviceName(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (const auto tap = s.taps.find(device); s.graph.connected && tap != s.taps.end() && !s.objects.processForObject(device))
        return tap->second.name;
    const auto found = findDevice(s, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->own->description.name;
    return property(found->node->props, "node.description").value_or(property(found->node->props, "node.name").value_or(""));
}

std::optional<PipeWireHardware::DeviceTransport> PipeWireHardware::deviceTransport(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return DeviceTransport::aggregate;
    return transportType(found->node->props, impl_->graph.deviceProps(*found->node));
}

std::optional<std::int64_t> PipeWireHardware::deviceChannels(ObjectID device, Direction direction)
{
    const auto streams = deviceStreamChannels(device, direction);
    if (!streams) return std::nullopt;
    std::int64_t total = 0;
    for (const std::int64_t channels : *streams) total += channels;
    return total;
}

std::optional<std::vector<std::int64_t>> PipeWireHardware::deviceStreamChannels(ObjectID device, Direction direction)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found) return std::nullopt;
    return streamChannels(*impl_, *found, direction == Direction::input);
}

std::optional<double> PipeWireHardware::deviceSampleRate(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    const auto found = findDevice(s, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->sub != nullptr ? s.graph.rate(*found->sub) : s.graph.graphRate();
    return s.graph.rate(*found->node);
}

bool PipeWireHardware::setDeviceSampleRate(ObjectID device, double rate)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr) return false;
    if (!s.options.holdsTappedStreams || s.rateRefusal(*found->node, rate)) return false;
    if (!s.rates.force(*found->node, static_cast<std::uint32_t>(rate))) return false;
    s.graph.sync();
    return true;
}

std::optional<bool> PipeWireHardware::deviceAlive(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found) return std::nullopt;
    return found->own == nullptr || found->sub != nullptr;
}

std::optional<std::vector<ObjectID>> PipeWireHardware::relatedDevices(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    // A device node belongs with itself alone; the members one of our own
    // devices plays to are not its kin.
    if (!found || found->node == nullptr) return std::nullopt;
    return std::vector<ObjectID>{device};
}

bool PipeWireHardware::hasVolume(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    return found && found->node != nullptr && !impl_->graph.volumeOf(*found->node).volumes.empty();
}

std::optional<double> PipeWireHardware::deviceVolume(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found || found->node == nullptr) return std::nullopt;
    const auto volumes = impl_->graph.volumeOf(*found->node).volumes;
    if (volumes.empty()) return std::nullopt;
    // On the scale the desktop's mixers show, so one number means one
    // loudness everywhere: the mean of the loudest channel and the first
    // four channels, as the service has always read it.
    float sum = std::clamp(shownVolume(*std::max_element(volumes.begin(), volumes.end())), 0.0f, 1.0f);
    int count = 1;
    for (std::size_t channel = 0; channel < volumes.size() && channel < 4; ++channel, ++count)
        sum += std::clamp(shownVolume(volumes[channel]), 0.0f, 1.0f);
    return static_cast<double>(sum / static_cast<float>(count));
}

bool PipeWireHardware::setDeviceVolume(ObjectID device, float volume)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr || std::isnan(volume)) return false;
    const GraphMirror::Object* card = nullptr;
    std::optional<Route> route;
    const VolumeState current = s.graph.volumeOf(*found->node, &card, &route);
    if (current.volumes.empty()) return false;
    const std::vector<float> volumes(current.volumes.size(), linearVolume(std::clamp(volume, 0.0f, 1.0f)));
    s.writeVolume(*found->node, card, route, volumes, std::nullopt);
    return true;
}

std::optional<bool> PipeWireHardware::deviceMuted(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found || found->node == nullptr) return std::nullopt;
    return impl_->graph.volumeOf(*found->node).mute;
}

bool PipeWireHardware::setDeviceMuted(ObjectID device, bool muted)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr) return false;
    const GraphMirror::Object* card = nullptr;
    std::optional<Route> route;
    const VolumeState current = s.graph.volumeOf(*found->node, &card, &route);
    if (!current.mute) return false;
    s.writeVolume(*found->node, card, route, {}, muted);
    return true;
}

std::optional<ObjectID> PipeWireHardware::defaultDevice(Direction direction)
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return std::nullopt;
    const DeviceID device = impl_->objects.defaultDevice(direction == Direction::output);
    if (device == 0) return std::nullopt;
    return device;
}

bool PipeWireHardware::setDefaultDevice(ObjectID device, Direction direction)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return false;
    const auto id = s.objects.nodeForObject(device);
    const auto name = id ? property(s.graph.node(*id)->props, "node.name") : std::nullopt;
    if (!name || s.graph.defaultMetadata == nullptr) return false;
    const auto named = defaultNodeValue(*name);
    if (!named) {
        s.log("pipewire: cannot make node " + std::to_string(*id) + " the default: its node.name is not UTF-8");
        return false;
    }
    const char* key = direction == Direction::input ? "default.configured.audio.source" : "default.configured.audio.sink";
    s.graph.writeDefault(PW_ID_CORE, key, "Spa:String:JSON", named->c_str());
    s.graph.sync();
    return true;
}

std::optional<ObjectID> PipeWireHardware::alertDevice()
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    // The chosen device while it is there, else the default output the
    // alert sounds then follow.
    const GraphMirror::Object* chosen = s.alerts.chosen() ? s.graph.nodeNamed(*s.alerts.chosen()) : nullptr;
    const bool there = chosen != nullptr && s.objects.isDevice(*chosen);
    const DeviceID device = there ? s.objects.objectForNode(chosen->id) : s.objects.defaultDevice(true);
    if (device == 0) return std::nullopt;
    return device;
}

bool PipeWireHardware::setAlertDevice(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return false;
    // The alert sounds' device is where the keeper sends the event sounds;
    // the default output stays as it is.
    const GraphMirror::Object* n = s.objects.deviceNode(device);
    const NodeKind kind = n != nullptr ? nodeKind(n->props) : NodeKind::other;
    if (kind != NodeKind::sink && kind != NodeKind::duplex) return false;
    if (!s.options.holdsTappedStreams || s.graph.defaultMetadata == nullptr) return false;
    s.alerts.choose(property(n->props, "node.name"));
    s.alerts.reconcile();
    s.graph.sync();
    return true;
}

std::optional<bool> PipeWireHardware::alertSounding()
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return std::nullopt;
    return impl_->objects.running(eventSounds(impl_->graph));
}

std::optional<ObjectID> PipeWireHardware::deviceWithUID(const std::string& uid)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    DeviceID found = 0;
    for (const DeviceID device : s.objects.deviceList()) {
        const auto id = s.objects.nodeForObject(device);
        if (id && property(s.graph.node(*id)->props, "node.name") == uid) found = device;
    }
    if (found == 0) return std::nullopt;
    return found;
}

std::optional<std::vector<ObjectID>> PipeWireHardware::processes()
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    std::vector<ObjectID> list;
    for (const auto& [pid, info] : s.objects.processes()) list.push_back(s.objects.objectForProcess(pid));
    return list;
}

std::optional<std::int32_t> PipeWireHardware::processPID(ObjectID process)
{
    Locked lock(impl_->graph.loop);
    std::int32_t pid = 0;
    if (findProcess(*impl_, process, &pid) == nullptr) return std::nullopt;
    return pid;
}

std::optional<std::string> PipeWireHardware::processBundleID(ObjectID process)
{
    return readProcess(*impl_, process,
        [](const AudioObjects::ProcessInfo& info) { return info.bundleID.value_or(""); });
}

std::optional<std::vector<ObjectID>> PipeWireHardware::processOutputDevices(ObjectID process)
{
    return readProcess(*impl_, process, [](const AudioObjects::ProcessInfo& info) { return info.devices; });
}

std::optional<bool> PipeWireHardware::processPlaying(ObjectID process)
{
    auto& s = *impl_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.running(info.outputs); });
}

std::optional<bool> PipeWireHardware::processRecording(ObjectID process)
{
    auto& s = *impl_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.running(info.inputs); });
}

std::optional<bool> PipeWireHardware::processFollowsDefaultOutput(ObjectID process)
{
    auto& s = *impl_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.followDefaultOutput(info.outputs); });
}

std::optional<bool> PipeWireHardware::processOutputMovedAway(ObjectID process)
{
    auto& s = *impl_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.movedAway(info.outputs); });
}

std::optional<bool> PipeWireHardware::processOutputSentElsewhere(ObjectID process)
{
    auto& s = *impl_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.sentElsewhere(info.outputs); });
}

// Every process's under one take of the loop's lock.
std::optional<audio::AudioHardware::OutputMoves> PipeWireHardware::processOutputMoves()
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    OutputMoves moves;
    for (const auto& [pid, info] : s.objects.processes()) {
        const bool away = s.objects.movedAway(info.outputs);
        const bool elsewhere = s.objects.sentElsewhere(info.outputs);
        if (!away && !elsewhere) continue;
        const ObjectID object = s.objects.objectForProcess(pid);
        if (away) moves.movedAway.insert(object);
        if (elsewhere) moves.sentElsewhere.insert(object);
    }
    return moves;
}

std::uint64_t PipeWireHardware::observe(Change what, ObjectID object, audio::DispatchQueue queue,
    std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return 0;
    return impl_->objects.addListener(what, object, std::move(queue), std::move(changed));
}

void PipeWireHardware::stopObserving(std::uint64_t token)
{
    Locked lock(impl_->graph.loop);
    impl_->objects.removeListener(token);
}

} // namespace platform::pipewire
