#include "Platform/PipeWire/PipeWireAudio.hpp"

#include "Platform/PipeWire/GraphConnection.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <spa/pod/builder.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace platform::pipewire {

namespace audio = platform::audio;
using audio::DeviceID;
using audio::ObjectID;
using Change = audio::AudioHardware::Change;

namespace {

// Sets device node `n`'s channel volumes (linear) and mute, where its
// sound card's active route keeps them, else on the node itself.
void writeVolume(GraphConnection& s, const GraphMirror::Object& n, const GraphMirror::Object* card, const std::optional<Route>& route,
    const std::vector<float>& volumes, std::optional<bool> mute)
{
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    if (card != nullptr && route)
        pw_device_set_param(reinterpret_cast<pw_device*>(card->proxy), SPA_PARAM_Route, 0,
            buildRouteVolume(builder, *route, volumes, mute));
    else
        pw_node_set_param(reinterpret_cast<pw_node*>(n.proxy), SPA_PARAM_Props, 0, buildVolumeProps(builder, volumes, mute));
    s.graph.sync();
}

// Why device node `n` cannot run at `rate` (see sampleRateRefusal).
std::optional<std::string> rateRefusal(const GraphConnection& s, const GraphMirror::Object& n, double rate)
{
    const std::string name = property(n.props, "node.description").value_or(property(n.props, "node.name").value_or(""));
    const auto hertz = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.10g", value);
        return std::string(text);
    };
    if (!plausibleSampleRate(rate) || rate != std::floor(rate)) return "PipeWire runs no device at " + hertz(rate) + " Hz";
    if (const auto forced = s.graph.forcedGraphRate(); forced && *forced != rate)
        return name + " runs at " + hertz(*forced) + " Hz: PipeWire's settings force that rate on every device "
            "(clock.force-rate)";
    if (n.offeredRates.empty() || std::find(n.offeredRates.begin(), n.offeredRates.end(), rate) != n.offeredRates.end())
        return std::nullopt;
    std::string offered;
    for (const double each : n.offeredRates) offered += (offered.empty() ? "" : ", ") + hertz(each);
    return name + " does not run at " + hertz(rate) + " Hz; it offers " + offered + " Hz";
}

using Hardware = audio::AudioHardware;

// A process of the graph by its handle; null when there is none.
const AudioObjects::ProcessInfo* findProcess(GraphConnection& s, ObjectID object,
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
auto readProcess(GraphConnection& s, ObjectID object, Read read)
    -> std::optional<std::decay_t<decltype(read(std::declval<const AudioObjects::ProcessInfo&>()))>>
{
    Locked lock(s.graph.loop);
    const auto* info = findProcess(s, object);
    if (info == nullptr) return std::nullopt;
    return read(*info);
}

} // namespace

PipeWireAudio::PipeWireAudio(std::shared_ptr<GraphConnection> connection, std::shared_ptr<audio::StreamHolding> holds)
    : connection_(std::move(connection)), holds_(std::move(holds)), processing_(connection_)
{
}

// ---- the connection

audio::AudioCapabilities PipeWireAudio::capabilities() const
{
    audio::AudioCapabilities can;
    can.alertDeviceChosenEachRun = true;
    can.mixdownScaledByChannels = false;
    can.describesBluetoothDevices = true;
    // A tap's filter reads the hold sink its processes' streams are sent to.
    can.tapHearsItsProcessesWhereverTheyPlay = true;
    return can;
}

bool PipeWireAudio::reachable()
{
    Locked lock(connection_->graph.loop);
    // Connected again, the daemon is reachable once this process has had
    // its first look at the new graph: a caller that read the graph while
    // the connection is made would find none of the applications playing
    // there yet, and a tap made for one then fails.
    return connection_->reachable();
}

void PipeWireAudio::workAs(const std::string& name, const WorkerScope& scope)
{
    Locked lock(connection_->graph.loop);
    connection_->graph.rename(name);
    // What the daemon said before now is in the mirror once this returns:
    // under a view, read again for this worker's tap.
    if (!connection_->viewAs(scope)) connection_->graph.sync();
}

std::size_t PipeWireAudio::mirroredObjects() { return connection_->mirroredObjects(); }

std::size_t PipeWireAudio::mirroredProperties() { return connection_->mirroredProperties(); }

// ---- the audio interface's questions, answered from the mirror

std::optional<BluetoothEndpoint> PipeWireAudio::bluetoothEndpoint(const std::string& uid)
{
    Locked lock(connection_->graph.loop);
    const GraphMirror::Object* n = connection_->graph.nodeNamed(uid);
    if (n == nullptr || !connection_->objects.isDevice(*n)) return std::nullopt;
    return pipewire::bluetoothEndpoint(n->props, connection_->graph.deviceProps(*n));
}

std::optional<std::string> PipeWireAudio::sampleRateRefusal(ObjectID device, double rate)
{
    Locked lock(connection_->graph.loop);
    const GraphMirror::Object* n = connection_->objects.deviceNode(device);
    if (n == nullptr) return std::nullopt;
    return rateRefusal(*connection_, *n, rate);
}

std::optional<std::vector<ObjectID>> PipeWireAudio::devices()
{
    Locked lock(connection_->graph.loop);
    if (!connection_->graph.connected) return std::nullopt;
    return connection_->objects.deviceList();
}

std::optional<std::string> PipeWireAudio::deviceUID(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->own->description.uid;
    return property(found->node->props, "node.name").value_or("");
}

std::optional<std::string> PipeWireAudio::deviceName(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (const auto* tap = s.findTap(device); s.graph.connected && tap != nullptr && !s.objects.processForObject(device))
        return tap->name;
    const auto found = findDevice(s, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->own->description.name;
    return property(found->node->props, "node.description").value_or(property(found->node->props, "node.name").value_or(""));
}

std::optional<PipeWireAudio::DeviceTransport> PipeWireAudio::deviceTransport(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return DeviceTransport::aggregate;
    return transportType(found->node->props, connection_->graph.deviceProps(*found->node));
}

std::optional<std::int64_t> PipeWireAudio::deviceChannels(ObjectID device, Direction direction)
{
    const auto streams = deviceStreamChannels(device, direction);
    if (!streams) return std::nullopt;
    std::int64_t total = 0;
    for (const std::int64_t channels : *streams) total += channels;
    return total;
}

std::optional<std::vector<std::int64_t>> PipeWireAudio::deviceStreamChannels(ObjectID device, Direction direction)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found) return std::nullopt;
    return streamChannels(*connection_, *found, direction == Direction::input);
}

std::optional<double> PipeWireAudio::deviceSampleRate(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    return deviceRate(*connection_, device);
}

bool PipeWireAudio::setDeviceSampleRate(ObjectID device, double rate)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr) return false;
    if (!s.options().holdsTappedStreams || rateRefusal(s, *found->node, rate)) return false;
    if (!s.rates.force(*found->node, static_cast<std::uint32_t>(rate))) return false;
    s.graph.sync();
    return true;
}

std::optional<bool> PipeWireAudio::deviceAlive(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found) return std::nullopt;
    return found->own == nullptr || found->sub != nullptr;
}

std::optional<std::vector<ObjectID>> PipeWireAudio::relatedDevices(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    // A device node belongs with itself alone; the members one of our own
    // devices plays to are not its kin.
    if (!found || found->node == nullptr) return std::nullopt;
    return std::vector<ObjectID>{device};
}

bool PipeWireAudio::hasVolume(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    return found && found->node != nullptr && !connection_->graph.volumeOf(*found->node).volumes.empty();
}

std::optional<double> PipeWireAudio::deviceVolume(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found || found->node == nullptr) return std::nullopt;
    const auto volumes = connection_->graph.volumeOf(*found->node).volumes;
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

bool PipeWireAudio::setDeviceVolume(ObjectID device, float volume)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr || std::isnan(volume)) return false;
    const GraphMirror::Object* card = nullptr;
    std::optional<Route> route;
    const VolumeState current = s.graph.volumeOf(*found->node, &card, &route);
    if (current.volumes.empty()) return false;
    const std::vector<float> volumes(current.volumes.size(), linearVolume(std::clamp(volume, 0.0f, 1.0f)));
    writeVolume(s, *found->node, card, route, volumes, std::nullopt);
    return true;
}

std::optional<bool> PipeWireAudio::deviceMuted(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    const auto found = findDevice(*connection_, device);
    if (!found || found->node == nullptr) return std::nullopt;
    return connection_->graph.volumeOf(*found->node).mute;
}

bool PipeWireAudio::setDeviceMuted(ObjectID device, bool muted)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    const auto found = findDevice(s, device);
    if (!found || found->node == nullptr) return false;
    const GraphMirror::Object* card = nullptr;
    std::optional<Route> route;
    const VolumeState current = s.graph.volumeOf(*found->node, &card, &route);
    if (!current.mute) return false;
    writeVolume(s, *found->node, card, route, {}, muted);
    return true;
}

std::optional<ObjectID> PipeWireAudio::defaultDevice(Direction direction)
{
    Locked lock(connection_->graph.loop);
    if (!connection_->graph.connected) return std::nullopt;
    const DeviceID device = connection_->objects.defaultDevice(direction == Direction::output);
    if (device == 0) return std::nullopt;
    return device;
}

bool PipeWireAudio::setDefaultDevice(ObjectID device, Direction direction)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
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
    s.graph.writeDefaultUnmirrored(PW_ID_CORE, key, "Spa:String:JSON", named->c_str());
    s.graph.sync();
    return true;
}

std::optional<ObjectID> PipeWireAudio::alertDevice()
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (!s.graph.connected) return std::nullopt;
    // The chosen device while it is there, else the default output the
    // alert sounds then follow.
    const GraphMirror::Object* chosen = s.alerts.chosen() ? s.graph.nodeNamed(*s.alerts.chosen()) : nullptr;
    const bool there = chosen != nullptr && s.objects.isDevice(*chosen);
    const DeviceID device = there ? s.objects.objectForNode(chosen->id) : s.objects.defaultDevice(true);
    if (device == 0) return std::nullopt;
    return device;
}

bool PipeWireAudio::setAlertDevice(ObjectID device)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (!s.graph.connected) return false;
    // The alert sounds' device is where the keeper sends the event sounds;
    // the default output stays as it is.
    const GraphMirror::Object* n = s.objects.deviceNode(device);
    const NodeKind kind = n != nullptr ? nodeKind(n->props) : NodeKind::other;
    if (kind != NodeKind::sink && kind != NodeKind::duplex) return false;
    if (!s.options().holdsTappedStreams || s.graph.defaultMetadata == nullptr) return false;
    s.alerts.choose(property(n->props, "node.name"));
    s.alerts.reconcile();
    s.graph.sync();
    return true;
}

std::optional<bool> PipeWireAudio::alertSounding()
{
    Locked lock(connection_->graph.loop);
    if (!connection_->graph.connected) return std::nullopt;
    return connection_->objects.running(eventSounds(connection_->graph));
}

std::optional<ObjectID> PipeWireAudio::deviceWithUID(const std::string& uid)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (!s.graph.connected) return std::nullopt;
    DeviceID found = 0;
    for (const DeviceID device : s.objects.deviceList()) {
        const auto id = s.objects.nodeForObject(device);
        if (id && property(s.graph.node(*id)->props, "node.name") == uid) found = device;
    }
    if (found == 0) return std::nullopt;
    return found;
}

std::optional<std::vector<ObjectID>> PipeWireAudio::processes()
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (!s.graph.connected) return std::nullopt;
    std::vector<ObjectID> list;
    for (const auto& [pid, info] : s.objects.processes()) list.push_back(s.objects.objectForProcess(pid));
    return list;
}

std::optional<std::int32_t> PipeWireAudio::processPID(ObjectID process)
{
    Locked lock(connection_->graph.loop);
    std::int32_t pid = 0;
    if (findProcess(*connection_, process, &pid) == nullptr) return std::nullopt;
    return pid;
}

std::optional<std::string> PipeWireAudio::processBundleID(ObjectID process)
{
    return readProcess(*connection_, process,
        [](const AudioObjects::ProcessInfo& info) { return info.bundleID.value_or(""); });
}

std::optional<std::vector<ObjectID>> PipeWireAudio::processOutputDevices(ObjectID process)
{
    return readProcess(*connection_, process, [](const AudioObjects::ProcessInfo& info) { return info.devices; });
}

std::optional<bool> PipeWireAudio::processPlaying(ObjectID process)
{
    auto& s = *connection_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.running(info.outputs); });
}

std::optional<bool> PipeWireAudio::processRecording(ObjectID process)
{
    auto& s = *connection_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.running(info.inputs); });
}

std::optional<bool> PipeWireAudio::processFollowsDefaultOutput(ObjectID process)
{
    auto& s = *connection_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.followDefaultOutput(info.outputs); });
}

std::optional<bool> PipeWireAudio::processOutputMovedAway(ObjectID process)
{
    auto& s = *connection_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.movedAway(info.outputs); });
}

std::optional<bool> PipeWireAudio::processOutputSentElsewhere(ObjectID process)
{
    auto& s = *connection_;
    return readProcess(s, process,
        [&s](const AudioObjects::ProcessInfo& info) { return s.objects.sentElsewhere(info.outputs); });
}

// Every process's under one take of the loop's lock.
std::optional<audio::AudioHardware::OutputMoves> PipeWireAudio::processOutputMoves()
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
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

void PipeWireAudio::rereadOutputMoves()
{
    Locked lock(connection_->graph.loop);
    if (connection_->graph.connected) connection_->graph.rereadDefaults();
}

std::uint64_t PipeWireAudio::observe(Change what, ObjectID object, audio::DispatchQueue queue,
    std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    Locked lock(connection_->graph.loop);
    if (!connection_->graph.connected) return 0;
    return connection_->objects.addListener(what, object, std::move(queue), std::move(changed));
}

void PipeWireAudio::stopObserving(std::uint64_t token)
{
    Locked lock(connection_->graph.loop);
    connection_->objects.removeListener(token);
}

// ---- capturing: the graph asks no permission to record

bool PipeWireAudio::captureAllowed()
{
    Locked lock(connection_->graph.loop);
    // Connected again, the daemon is reachable once this process has had
    // its first look at the new graph: a caller that read the graph while
    // the connection is made would find none of the applications playing
    // there yet, and a tap made for one then fails.
    return connection_->reachable();
}

void PipeWireAudio::askCapturePermission(double seconds)
{
    // No question to raise; the caller's wait is kept, as it is timed by
    // the audio systems that ask.
    {
        Locked lock(connection_->graph.loop);
        if (!connection_->graph.connected) return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::uint64_t PipeWireAudio::currentHostTime() { return monotonicNow(); }

// ---- processing and output groups (see PipeWireProcessing)

PipeWireAudio::Processing PipeWireAudio::startProcessing(const ProcessingRequest& request)
{
    return processing_.startProcessing(request);
}

void PipeWireAudio::stopProcessing(std::uint64_t id) { processing_.stopProcessing(id); }

PipeWireAudio::MadeDevice PipeWireAudio::makeCombinedOutput(const CombinedOutput& output)
{
    return processing_.makeCombinedOutput(output);
}

std::int32_t PipeWireAudio::removeCombinedOutput(DeviceID device) { return processing_.removeCombinedOutput(device); }

} // namespace platform::pipewire
