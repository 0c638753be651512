#include "Platform/PipeWire/PipeWireHardware.hpp"

#include "Platform/Workspace/DesktopWorkspace.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/dict.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <thread>

#include <unistd.h>

namespace platform::pipewire {

namespace ca = platform::coreaudio;
using ca::AudioObjectID;
using ca::AudioObjectPropertyAddress;
using ca::OSStatus;
using ca::PropertyValue;

namespace {

constexpr std::uint32_t maxQuantum = 8192;
constexpr std::uint32_t minQuantum = 32;
constexpr double fallbackRate = 48000;
constexpr std::uint32_t fallbackQuantum = 1024;
// Keys our own nodes carry.
constexpr const char* privateKey = "tolvan.private";
constexpr const char* holdKey = "tolvan.hold";           // on a tap's filter: the hold sink it reads
constexpr const char* holdDeviceKey = "tolvan.hold.device"; // on a hold sink: where its streams played
constexpr const char* tapPIDsKey = "tolvan.tap.pids";
constexpr const char* tapNameKey = "tolvan.tap.name";
constexpr const char* tapDeviceKey = "tolvan.tap.device"; // on a tap's filter: the device it plays to
// On a tap's filter and its hold sink: the bundle identifiers of the
// applications it takes, one a line (none for a tap of every process but some).
constexpr const char* tapAppsKey = "tolvan.tap.apps";
constexpr const char* tapStartedKey = "tolvan.tap.started"; // on a tap's filter: when it started (monotonic ns)
constexpr const char* previousTargetKey = "tolvan.previous-target";

Properties toProperties(const spa_dict* dict)
{
    Properties properties;
    if (dict == nullptr) return properties;
    const spa_dict_item* item = nullptr;
    spa_dict_for_each(item, dict)
    {
        if (item->key != nullptr && item->value != nullptr) properties[item->key] = item->value;
    }
    return properties;
}

std::optional<std::int64_t> integerProperty(const Properties& properties, const std::string& key)
{
    const auto text = property(properties, key);
    if (!text) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return value;
}

AudioObjectPropertyAddress address(ca::AudioObjectPropertySelector selector,
    ca::AudioObjectPropertyScope scope = ca::kAudioObjectPropertyScopeGlobal,
    ca::AudioObjectPropertyElement element = ca::kAudioObjectPropertyElementMain)
{
    return {selector, scope, element};
}

std::string sanitized(const std::string& text)
{
    std::string out;
    for (const char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out;
}

} // namespace

std::string holdNodeName(const std::string& tapName) { return "tolvan.hold." + sanitized(tapName); }

namespace {
bool isHoldName(const std::optional<std::string>& name) { return name && name->rfind(holdNodeName(""), 0) == 0; }
std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) found.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return found;
}
} // namespace

// ---- the mirror of the graph ----------------------------------------------------

struct PipeWireHardware::Impl {
    struct Bound {
        std::uint32_t id = 0;
        std::string type;
        Properties props;
        pw_proxy* proxy = nullptr;
        spa_hook proxyHook{};
        spa_hook objectHook{};
        Impl* owner = nullptr;
        // Nodes
        pw_node_state state = PW_NODE_STATE_SUSPENDED;
        std::uint32_t formatChannels = 0;
        double formatRate = 0;
        VolumeState volume; // its own Props
        bool infoSeen = false;
        // Devices: their active routes.
        std::vector<Route> routes;
        // Volumes it stated that could not be taken were logged (once).
        bool reportedBadVolumes = false;

        void reportBadVolumes(const VolumeState& state, const char* noun)
        {
            if (!state.problem || reportedBadVolumes) return;
            reportedBadVolumes = true;
            owner->log("pipewire: ignoring the volumes of " + std::string(noun) + " " + std::to_string(id) + ": "
                + *state.problem);
        }
    };
    struct Port {
        std::uint32_t node = 0;
        std::uint32_t index = 0; // port.id: the channel's place in the node's format
        bool output = false;
        bool monitor = false;
    };
    struct Link {
        std::uint32_t outputNode = 0, inputNode = 0, outputPort = 0, inputPort = 0;
    };
    struct Listener {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        ca::DispatchQueue queue;
        ca::AudioObjectPropertyListenerBlock block;
    };
    struct Tap {
        ca::CATapDescription description;
    };
    struct Aggregate {
        ca::AggregateDeviceDescription description;
        std::uint32_t bufferFrames = 512;
        // Public aggregates: the sink everyone sees and its links to members.
        pw_proxy* sink = nullptr;
        std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links;
    };
    struct IOProc;

    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreHook{};
    spa_hook registryHook{};
    bool connected = false;
    int pendingSync = -1;
    bool syncDone = false;

    std::map<std::uint32_t, std::unique_ptr<Bound>> nodes, clients, devices;
    std::map<std::uint32_t, Port> ports;
    std::map<std::uint32_t, Link> links;
    // The "default" and "settings" metadata: subject → key → value.
    pw_proxy* defaultMetadata = nullptr;
    spa_hook defaultMetadataHook{};
    pw_proxy* settingsMetadata = nullptr;
    spa_hook settingsMetadataHook{};
    std::map<std::uint32_t, std::map<std::string, std::string>> defaults;
    std::map<std::string, std::string> settings;

    // Our object IDs: device nodes by global id, processes by pid, and our
    // own taps, private aggregates and IOProcs.
    AudioObjectID nextObject = 64;
    std::map<std::uint32_t, AudioObjectID> nodeObjects;
    std::map<std::int32_t, AudioObjectID> processObjects;
    std::map<AudioObjectID, Tap> taps;
    std::map<AudioObjectID, Aggregate> aggregates;
    std::map<std::uint64_t, std::unique_ptr<IOProc>> ioProcs;
    std::uint64_t nextIOProc = 1;

    std::vector<Listener> listeners;
    std::set<std::uint32_t> reportedMalformed;

    // Hold sinks this process keeps, by node name (no proxy for one taken
    // over from an earlier run), the taps they hold for and those taps'
    // applications.
    std::map<std::string, pw_proxy*> holds;
    std::map<std::string, std::string> holdTapNames;
    std::map<std::string, std::set<std::string>> holdApps;
    // Hold sinks kept while nothing uses them (see keepHolds).
    std::set<std::string> keptHolds;
    // Output streams the keeper has looked at once (see holdNewStream).
    std::set<std::uint32_t> judgedStreams;
    // The first reads after connecting are done: a hold sink with no stream
    // sent to it yet may only be waiting for the metadata that says so.
    bool settled = false;
    // Streams moved by this process: stream global id → hold sink name.
    std::map<std::uint32_t, std::string> movedStreams;
    // Streams someone else sent elsewhere while we held them: theirs now.
    std::set<std::uint32_t> leftAlone;
    // Streams sent to a hold sink whose change the daemon has not echoed
    // yet: what arrives before the echo happened before our move.
    std::map<std::uint32_t, std::string> awaitingEcho;

    // What listeners were last told.
    struct Snapshot {
        std::vector<AudioObjectID> devices, processes;
        AudioObjectID defaultOutput = 0, defaultInput = 0;
        std::map<AudioObjectID, std::vector<double>> deviceValues; // rate, channels, volume, mute
        std::map<AudioObjectID, std::vector<std::uint32_t>> processValues; // running out/in, devices...
    } told;

    void log(const std::string& line) const
    {
        if (options.log) options.log(line);
    }

    // ---- reading the mirror (loop lock held)

    const Bound* node(std::uint32_t id) const
    {
        const auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : it->second.get();
    }

    const Bound* clientOf(const Bound& n) const
    {
        const auto clientID = integerProperty(n.props, "client.id");
        if (!clientID) return nullptr;
        const auto it = clients.find(static_cast<std::uint32_t>(*clientID));
        return it == clients.end() ? nullptr : it->second.get();
    }

    const Properties& deviceProps(const Bound& n) const
    {
        static const Properties none;
        const auto deviceID = integerProperty(n.props, "device.id");
        if (!deviceID) return none;
        const auto it = devices.find(static_cast<std::uint32_t>(*deviceID));
        return it == devices.end() ? none : it->second->props;
    }

    bool isOurs(const Bound& n) const { return property(n.props, privateKey).has_value(); }

    // A device node's volume: its card's active route when it has one (the
    // hardware mixer), else its own Props. `device` tells which answered.
    VolumeState volumeOf(const Bound& n, const Bound** device = nullptr, std::optional<Route>* route = nullptr) const
    {
        const auto deviceID = integerProperty(n.props, "device.id");
        const auto it = deviceID ? devices.find(static_cast<std::uint32_t>(*deviceID)) : devices.end();
        if (it != devices.end()) {
            if (auto found = routeOfNode(it->second->routes, n.props, nodeKind(n.props) != NodeKind::source)) {
                if (device != nullptr) *device = it->second.get();
                if (route != nullptr) *route = found;
                return found->state;
            }
        }
        if (device != nullptr) *device = nullptr;
        return n.volume;
    }

    std::uint32_t portCount(std::uint32_t nodeID, bool output) const
    {
        std::uint32_t count = 0;
        for (const auto& [id, port] : ports)
            if (port.node == nodeID && port.output == output && !port.monitor) ++count;
        return count;
    }

    std::uint32_t channels(const Bound& n) const
    {
        if (n.formatChannels != 0) return n.formatChannels;
        const NodeKind kind = nodeKind(n.props);
        const std::uint32_t counted = portCount(n.id, kind == NodeKind::source);
        if (counted != 0) return counted;
        return static_cast<std::uint32_t>(integerProperty(n.props, "audio.channels").value_or(0));
    }

    double graphRate() const
    {
        for (const char* key : {"clock.force-rate", "clock.rate"}) {
            const auto it = settings.find(key);
            if (it == settings.end()) continue;
            const double rate = std::atof(it->second.c_str());
            if (plausibleSampleRate(rate)) return rate;
        }
        return fallbackRate;
    }

    double rate(const Bound& n) const { return plausibleSampleRate(n.formatRate) ? n.formatRate : graphRate(); }

    std::uint32_t graphQuantum() const
    {
        for (const char* key : {"clock.force-quantum", "clock.quantum"}) {
            const auto it = settings.find(key);
            if (it == settings.end()) continue;
            const long value = std::atol(it->second.c_str());
            if (value >= minQuantum && value <= maxQuantum) return static_cast<std::uint32_t>(value);
        }
        return fallbackQuantum;
    }

    // A device node the layer shows; malformed ones are reported once.
    bool isDevice(const Bound& n)
    {
        const NodeKind kind = nodeKind(n.props);
        if (kind != NodeKind::sink && kind != NodeKind::source && kind != NodeKind::duplex) return false;
        if (property(n.props, privateKey)) return false;
        const auto problem = deviceProblem(n.props, n.formatChannels, n.formatRate);
        if (!problem) return true;
        if (reportedMalformed.insert(n.id).second)
            log("pipewire: ignoring device node " + std::to_string(n.id) + ": " + *problem);
        return false;
    }

    AudioObjectID objectForNode(std::uint32_t id)
    {
        auto [it, added] = nodeObjects.emplace(id, 0);
        if (added) it->second = nextObject++;
        return it->second;
    }

    std::optional<std::uint32_t> nodeForObject(AudioObjectID object) const
    {
        for (const auto& [id, o] : nodeObjects)
            if (o == object && nodes.count(id) != 0) return id;
        return std::nullopt;
    }

    const Bound* deviceNode(AudioObjectID object)
    {
        const auto id = nodeForObject(object);
        if (!id) return nullptr;
        const Bound* n = node(*id);
        return n != nullptr && isDevice(*n) ? n : nullptr;
    }

    const Bound* nodeNamed(const std::string& name) const
    {
        for (const auto& [id, n] : nodes)
            if (property(n->props, "node.name") == name) return n.get();
        return nullptr;
    }

    std::vector<AudioObjectID> deviceList()
    {
        std::vector<AudioObjectID> list;
        for (const auto& [id, n] : nodes)
            if (isDevice(*n)) list.push_back(objectForNode(id));
        return list;
    }

    std::optional<std::string> defaultName(const char* key) const
    {
        const auto subject = defaults.find(PW_ID_CORE);
        if (subject == defaults.end()) return std::nullopt;
        const auto it = subject->second.find(key);
        if (it == subject->second.end()) return std::nullopt;
        return defaultNodeName(it->second);
    }

    // The default output (or input) device; a sink's monitor named as the
    // default input is no input device.
    AudioObjectID defaultDevice(bool output)
    {
        const auto name = defaultName(output ? "default.audio.sink" : "default.audio.source");
        if (!name) return 0;
        const Bound* n = nodeNamed(*name);
        if (n == nullptr || !isDevice(*n)) return 0;
        const NodeKind kind = nodeKind(n->props);
        if (kind != NodeKind::duplex && (kind == NodeKind::sink) != output) return 0;
        return objectForNode(n->id);
    }

    std::optional<std::string> target(std::uint32_t stream) const
    {
        const auto subject = defaults.find(stream);
        if (subject == defaults.end()) return std::nullopt;
        const auto it = subject->second.find("target.object");
        if (it == subject->second.end()) return std::nullopt;
        return it->second;
    }

    // ---- processes

    struct ProcessInfo {
        std::vector<std::uint32_t> outputs, inputs;
        std::optional<std::string> bundleID;
        std::string name;
    };

    std::map<std::int32_t, ProcessInfo> processes()
    {
        std::map<std::int32_t, ProcessInfo> found;
        for (const auto& [id, n] : nodes) {
            const NodeKind kind = nodeKind(n->props);
            if ((kind != NodeKind::outputStream && kind != NodeKind::inputStream) || isOurs(*n)) continue;
            static const Properties none;
            const Bound* client = clientOf(*n);
            const Properties& clientProps = client != nullptr ? client->props : none;
            const auto pid = processID(n->props, clientProps);
            if (!pid || !workspace::isOwnProcess(*pid)) {
                // A client's own properties may still be on their way, and
                // the streams of a process that has just ended (the one the
                // daemon knows from its socket) go with it: neither is malformed.
                const bool ended = pid && integerProperty(clientProps, "pipewire.sec.pid") == *pid
                    && ::kill(*pid, 0) != 0 && errno == ESRCH;
                if (!ended && (client == nullptr || client->infoSeen) && reportedMalformed.insert(id).second)
                    log("pipewire: ignoring stream node " + std::to_string(id) + " ("
                        + property(n->props, "node.name").value_or("unnamed") + "): "
                        + (pid ? "process " + std::to_string(*pid) + " is not one of this user's"
                               : std::string("no usable application.process.id")));
                continue;
            }
            auto& info = found[*pid];
            (kind == NodeKind::outputStream ? info.outputs : info.inputs).push_back(id);
            if (!info.bundleID) {
                info.bundleID = bundleIdentifier(n->props, clientProps, options.desktopEntry);
                info.name = property(n->props, "application.name")
                                .value_or(property(clientProps, "application.name").value_or(info.bundleID.value_or("")));
            }
        }
        return found;
    }

    AudioObjectID objectForProcess(std::int32_t pid)
    {
        auto [it, added] = processObjects.emplace(pid, 0);
        if (added) it->second = nextObject++;
        return it->second;
    }

    std::optional<std::int32_t> processForObject(AudioObjectID object) const
    {
        for (const auto& [pid, o] : processObjects)
            if (o == object) return pid;
        return std::nullopt;
    }

    bool running(const std::vector<std::uint32_t>& streams) const
    {
        return std::any_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
            const Bound* n = node(id);
            return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
        });
    }

    // The device a hold sink's streams are heard on: that of the newest tap
    // filter reading it (a replacement worker's while the old one still
    // runs), else the one its first tap played to.
    const Bound* heardThrough(const Bound& hold) const
    {
        const Bound* newest = nullptr;
        const auto serial = [](const Bound& n) { return integerProperty(n.props, "object.serial").value_or(n.id); };
        const auto name = property(hold.props, "node.name");
        for (const auto& [id, n] : nodes)
            if (name && property(n->props, holdKey) == name && (newest == nullptr || serial(*n) > serial(*newest)))
                newest = n.get();
        const auto device = newest != nullptr ? property(newest->props, tapDeviceKey) : property(hold.props, holdDeviceKey);
        return device ? nodeNamed(*device) : nullptr;
    }

    // The devices the streams play to; a stream on a hold sink plays to the
    // device its tap plays it to, so that a stream another tool moves
    // elsewhere shows as a change of device, and our own moves never do.
    std::vector<AudioObjectID> outputDevices(const std::vector<std::uint32_t>& streams)
    {
        std::vector<AudioObjectID> result;
        for (const auto& [id, link] : links) {
            if (std::find(streams.begin(), streams.end(), link.outputNode) == streams.end()) continue;
            const Bound* sink = node(link.inputNode);
            if (sink == nullptr) continue;
            if (isHoldName(property(sink->props, "node.name"))) sink = heardThrough(*sink);
            if (sink == nullptr || !isDevice(*sink)) continue;
            const AudioObjectID object = objectForNode(sink->id);
            if (std::find(result.begin(), result.end(), object) == result.end()) result.push_back(object);
        }
        return result;
    }

    // ---- notifying listeners

    void notify(AudioObjectID object, const AudioObjectPropertyAddress& changed)
    {
        for (const auto& l : listeners) {
            if (l.object != object || !ca::addressMatches(l.address, changed)) continue;
            if (!l.queue) continue;
            l.queue->async([block = l.block, changed] { block(std::span<const AudioObjectPropertyAddress>(&changed, 1)); });
        }
    }

    // Compares what listeners were told with the graph now and tells them
    // what changed.
    void refresh()
    {
        Snapshot now;
        now.devices = deviceList();
        now.defaultOutput = defaultDevice(true);
        now.defaultInput = defaultDevice(false);
        for (const AudioObjectID object : now.devices) {
            const auto id = nodeForObject(object);
            const Bound* n = id ? node(*id) : nullptr;
            if (n == nullptr) continue;
            const VolumeState volume = volumeOf(*n);
            std::vector<double> values{rate(*n), static_cast<double>(channels(*n)), volume.mute.value_or(false) ? 1.0 : 0.0};
            values.insert(values.end(), volume.volumes.begin(), volume.volumes.end());
            now.deviceValues[object] = values;
        }
        const auto found = processes();
        for (const auto& [pid, info] : found) {
            const AudioObjectID object = objectForProcess(pid);
            now.processes.push_back(object);
            std::vector<std::uint32_t> values{running(info.outputs) ? 1u : 0u, running(info.inputs) ? 1u : 0u};
            for (const auto device : outputDevices(info.outputs)) values.push_back(device);
            now.processValues[object] = values;
        }
        for (auto it = processObjects.begin(); it != processObjects.end();)
            it = found.count(it->first) == 0 ? processObjects.erase(it) : std::next(it);

        const auto system = ca::kAudioObjectSystemObject;
        if (now.devices != told.devices) notify(system, address(ca::kAudioHardwarePropertyDevices));
        if (now.processes != told.processes) notify(system, address(ca::kAudioHardwarePropertyProcessObjectList));
        if (now.defaultOutput != told.defaultOutput) {
            notify(system, address(ca::kAudioHardwarePropertyDefaultOutputDevice));
            notify(system, address(ca::kAudioHardwarePropertyDefaultSystemOutputDevice));
        }
        if (now.defaultInput != told.defaultInput) notify(system, address(ca::kAudioHardwarePropertyDefaultInputDevice));
        for (const auto& [object, old] : told.deviceValues) {
            const auto it = now.deviceValues.find(object);
            if (it == now.deviceValues.end()) {
                notify(object, address(ca::kAudioDevicePropertyDeviceIsAlive));
                continue;
            }
            const auto& values = it->second;
            if (values[0] != old[0]) notify(object, address(ca::kAudioDevicePropertyNominalSampleRate));
            if (values[1] != old[1]) {
                notify(object, address(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeOutput));
                notify(object, address(ca::kAudioDevicePropertyStreamConfiguration, ca::kAudioObjectPropertyScopeInput));
            }
            if (values[2] != old[2]) notify(object, address(ca::kAudioDevicePropertyMute, ca::kAudioObjectPropertyScopeOutput));
            if (std::vector<double>(values.begin() + 3, values.end()) != std::vector<double>(old.begin() + 3, old.end())) {
                notify(object, address(ca::kAudioDevicePropertyVolumeScalar, ca::kAudioObjectPropertyScopeOutput));
                notify(object, address(ca::kAudioHardwareServiceDeviceProperty_VirtualMainVolume,
                    ca::kAudioObjectPropertyScopeOutput));
            }
        }
        for (const auto& [object, old] : told.processValues) {
            const auto it = now.processValues.find(object);
            if (it == now.processValues.end()) continue;
            if (it->second[0] != old[0]) notify(object, address(ca::kAudioProcessPropertyIsRunningOutput));
            if (it->second[1] != old[1]) notify(object, address(ca::kAudioProcessPropertyIsRunningInput));
            if (std::vector<std::uint32_t>(it->second.begin() + 2, it->second.end())
                != std::vector<std::uint32_t>(old.begin() + 2, old.end()))
                notify(object, address(ca::kAudioProcessPropertyDevices, ca::kAudioObjectPropertyScopeOutput));
        }
        for (const auto& [object, values] : now.processValues)
            if (told.processValues.count(object) == 0 && values[0] != 0)
                notify(object, address(ca::kAudioProcessPropertyIsRunningOutput));
        for (auto& [id, aggregate] : aggregates)
            if (!aggregate.description.subdevices.empty() && !nodeNamed(aggregate.description.subdevices.front().uid))
                notify(id, address(ca::kAudioDevicePropertyDeviceIsAlive));
        told = std::move(now);
        reconcile();
        // Wakes a caller waiting for the graph to change (see start).
        pw_thread_loop_signal(loop, false);
    }

    // ---- taps, holds and links (defined below)
    void reconcile();
    void reconcileHolds();
    // A new stream of an application whose tap holds its streams goes to
    // that hold sink at once, before a tap of the new process exists.
    void holdNewStream(std::uint32_t stream, const Bound& n);
    void destroyHold(const std::string& name);
    void endHolds();
    void reconcileIOProc(IOProc& proc);
    void reconcileGroup(Aggregate& aggregate);
    void setTarget(std::uint32_t stream, const std::optional<std::string>& value);
    void releaseStream(std::uint32_t stream);
    void forgetMove(std::uint32_t stream);
    pw_proxy* createLink(std::uint32_t outputPort, std::uint32_t inputPort);
    std::vector<std::uint32_t> portsOf(std::uint32_t node, bool output, bool monitor) const;
    void stopIOProc(IOProc& proc, bool releaseStreams);
    // The output streams of the processes the IOProc's tap holds.
    std::vector<std::uint32_t> tappedStreams(const IOProc& proc) const;
    // Whether the hold sink exists and every stream of the tapped processes is on it.
    bool holding(const IOProc& proc);
    // The scale of a stereo mixdown of the IOProc's tap: 2/N for the N
    // channels of the device its processes play to (the default output when
    // they play nowhere yet), never above 1 (a mono device gives 1).
    float mixdownGain(const IOProc& proc);
    bool sync();

    // ---- events

    static void onNodeInfo(void* data, const pw_node_info* info);
    static void onNodeParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
        const spa_pod* param);
    static void onClientInfo(void* data, const pw_client_info* info);
    static void onDeviceInfo(void* data, const pw_device_info* info);
    static void onDeviceParam(void* data, int seq, std::uint32_t id, std::uint32_t index, std::uint32_t next,
        const spa_pod* param);
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
        std::uint32_t version, const spa_dict* props);
    static void onGlobalRemove(void* data, std::uint32_t id);
    static int onDefaultMetadata(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
    static int onSettingsMetadata(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
    static void onCoreDone(void* data, std::uint32_t id, int seq);
    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message);
};

struct PipeWireHardware::Impl::IOProc {
    Impl* owner = nullptr;
    std::uint64_t id = 0;
    AudioObjectID aggregate = 0;
    ca::AudioDeviceIOBlock block;
    std::atomic<bool> tapOn{true}; // its stream usage
    // The graph side while started.
    pw_filter* filter = nullptr;
    spa_hook filterHook{};
    std::vector<void*> inputs, outputs; // port data
    std::string hold;                   // the hold sink's node name; empty when the tap mutes nothing
    std::uint64_t startedAt = 0;        // host time of its start, to tell a replacement from the one it replaces
    std::string device;                 // the sub-device's node name
    // The processes tapped: those listed, or every other one.
    std::vector<std::int32_t> pids;
    bool exclusive = false;
    // A stereo mixdown of an N-channel device arrives scaled by 2/N, as the
    // layer above expects of every backend (it scales it back).
    float mixdownGain = 1.0f;
    std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> links;
    // Shared with the data thread.
    std::atomic<bool> active{false}; // from start until stop begins
    std::atomic<int> busy{0};
    std::vector<float> inputScratch, outputScratch;
    std::vector<ca::AudioBuffer> inputBuffers, outputBuffers;

    static void onProcess(void* data, spa_io_position* position);
};

// ---- events --------------------------------------------------------------------

void PipeWireHardware::Impl::onNodeInfo(void* data, const pw_node_info* info)
{
    auto& n = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0)
        for (auto& [key, value] : toProperties(info->props)) n.props[key] = value;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) n.state = info->state;
    n.infoSeen = true;
    n.owner->refresh();
}

void PipeWireHardware::Impl::onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
    const spa_pod* param)
{
    auto& n = *static_cast<Bound*>(data);
    if (param == nullptr) return;
    if (id == SPA_PARAM_Format) {
        const auto format = parseRawAudioFormat(param);
        if (!format) return;
        n.formatChannels = format->channels;
        n.formatRate = format->rate;
    } else if (const auto state = id == SPA_PARAM_Props ? parseVolumeProps(param) : std::nullopt) {
        n.reportBadVolumes(*state, "node");
        if (!state->volumes.empty()) n.volume.volumes = state->volumes;
        if (state->mute) n.volume.mute = state->mute;
    }
    n.owner->refresh();
}

void PipeWireHardware::Impl::onClientInfo(void* data, const pw_client_info* info)
{
    auto& c = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0)
        for (auto& [key, value] : toProperties(info->props)) c.props[key] = value;
    c.infoSeen = true;
    c.owner->refresh();
}

void PipeWireHardware::Impl::onDeviceInfo(void* data, const pw_device_info* info)
{
    auto& d = *static_cast<Bound*>(data);
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0)
        for (auto& [key, value] : toProperties(info->props)) d.props[key] = value;
    d.owner->refresh();
}

// A device's active route, one per card path and direction.
void PipeWireHardware::Impl::onDeviceParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
    const spa_pod* param)
{
    auto& d = *static_cast<Bound*>(data);
    const auto route = id == SPA_PARAM_Route ? parseRoute(param) : std::nullopt;
    if (!route) return;
    d.reportBadVolumes(route->state, "device");
    std::erase_if(d.routes, [&](const Route& r) { return r.device == route->device && r.output == route->output; });
    d.routes.push_back(*route);
    d.owner->refresh();
}

namespace {

// Each table names only the events handled; the others stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const pw_node_events nodeEvents{.version = PW_VERSION_NODE_EVENTS, .info = PipeWireHardware::Impl::onNodeInfo,
    .param = PipeWireHardware::Impl::onNodeParam};
const pw_client_events clientEvents{.version = PW_VERSION_CLIENT_EVENTS, .info = PipeWireHardware::Impl::onClientInfo};
const pw_device_events deviceEvents{.version = PW_VERSION_DEVICE_EVENTS, .info = PipeWireHardware::Impl::onDeviceInfo,
    .param = PipeWireHardware::Impl::onDeviceParam};
const pw_metadata_events defaultMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = PipeWireHardware::Impl::onDefaultMetadata};
const pw_metadata_events settingsMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = PipeWireHardware::Impl::onSettingsMetadata};
const pw_registry_events registryEvents{.version = PW_VERSION_REGISTRY_EVENTS,
    .global = PipeWireHardware::Impl::onGlobal, .global_remove = PipeWireHardware::Impl::onGlobalRemove};
const pw_core_events coreEvents{.version = PW_VERSION_CORE_EVENTS, .done = PipeWireHardware::Impl::onCoreDone,
    .error = PipeWireHardware::Impl::onCoreError};
#pragma GCC diagnostic pop

} // namespace

void PipeWireHardware::Impl::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
    std::uint32_t, const spa_dict* dict)
{
    auto& self = *static_cast<Impl*>(data);
    const Properties props = toProperties(dict);
    const std::string kind = type != nullptr ? type : "";
    const auto bind = [&](auto& table, const char* interface, std::uint32_t version, const void* events) {
        auto bound = std::make_unique<Bound>();
        bound->id = id;
        bound->type = kind;
        bound->props = props;
        bound->owner = &self;
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(self.registry, id, interface, version, 0));
        if (bound->proxy == nullptr) return static_cast<Bound*>(nullptr);
        pw_proxy_add_object_listener(bound->proxy, &bound->objectHook, events, bound.get());
        Bound* raw = bound.get();
        table[id] = std::move(bound);
        return raw;
    };
    if (kind == PW_TYPE_INTERFACE_Node) {
        Bound* n = bind(self.nodes, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodeEvents);
        if (n != nullptr) {
            std::uint32_t ids[] = {SPA_PARAM_Props, SPA_PARAM_Format};
            pw_node_subscribe_params(reinterpret_cast<pw_node*>(n->proxy), ids, SPA_N_ELEMENTS(ids));
        }
    } else if (kind == PW_TYPE_INTERFACE_Client) {
        bind(self.clients, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, &clientEvents);
    } else if (kind == PW_TYPE_INTERFACE_Device) {
        Bound* d = bind(self.devices, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &deviceEvents);
        if (d != nullptr) {
            std::uint32_t ids[] = {SPA_PARAM_Route};
            pw_device_subscribe_params(reinterpret_cast<pw_device*>(d->proxy), ids, SPA_N_ELEMENTS(ids));
        }
    } else if (kind == PW_TYPE_INTERFACE_Port) {
        Port port;
        port.node = static_cast<std::uint32_t>(integerProperty(props, "node.id").value_or(0));
        port.index = static_cast<std::uint32_t>(integerProperty(props, "port.id").value_or(0));
        port.output = property(props, "port.direction") == "out";
        port.monitor = property(props, "port.monitor") == "true";
        self.ports[id] = port;
    } else if (kind == PW_TYPE_INTERFACE_Link) {
        Link link;
        link.outputNode = static_cast<std::uint32_t>(integerProperty(props, "link.output.node").value_or(0));
        link.inputNode = static_cast<std::uint32_t>(integerProperty(props, "link.input.node").value_or(0));
        link.outputPort = static_cast<std::uint32_t>(integerProperty(props, "link.output.port").value_or(0));
        link.inputPort = static_cast<std::uint32_t>(integerProperty(props, "link.input.port").value_or(0));
        self.links[id] = link;
    } else if (kind == PW_TYPE_INTERFACE_Metadata) {
        const auto name = property(props, "metadata.name");
        if (name == "default" && self.defaultMetadata == nullptr) {
            self.defaultMetadata = static_cast<pw_proxy*>(
                pw_registry_bind(self.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self.defaultMetadata != nullptr)
                pw_proxy_add_object_listener(self.defaultMetadata, &self.defaultMetadataHook, &defaultMetadataEvents, &self);
        } else if (name == "settings" && self.settingsMetadata == nullptr) {
            self.settingsMetadata = static_cast<pw_proxy*>(
                pw_registry_bind(self.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self.settingsMetadata != nullptr)
                pw_proxy_add_object_listener(self.settingsMetadata, &self.settingsMetadataHook, &settingsMetadataEvents, &self);
        }
        return;
    } else {
        return;
    }
    self.refresh();
}

void PipeWireHardware::Impl::onGlobalRemove(void* data, std::uint32_t id)
{
    auto& self = *static_cast<Impl*>(data);
    const auto drop = [&](auto& table) {
        const auto it = table.find(id);
        if (it == table.end()) return;
        spa_hook_remove(&it->second->objectHook);
        pw_proxy_destroy(it->second->proxy);
        table.erase(it);
    };
    drop(self.nodes);
    drop(self.clients);
    drop(self.devices);
    self.ports.erase(id);
    self.links.erase(id);
    self.movedStreams.erase(id);
    self.leftAlone.erase(id);
    self.awaitingEcho.erase(id);
    self.judgedStreams.erase(id);
    self.reportedMalformed.erase(id);
    // The daemon reuses the id: what the metadata said of the object gone
    // must not be read as said of the next one, whose news may come later.
    if (id != PW_ID_CORE) self.defaults.erase(id);
    self.refresh();
}

int PipeWireHardware::Impl::onDefaultMetadata(void* data, std::uint32_t subject, const char* key, const char*,
    const char* value)
{
    auto& self = *static_cast<Impl*>(data);
    if (key == nullptr) self.defaults.erase(subject);
    else if (value == nullptr) self.defaults[subject].erase(key);
    else self.defaults[subject][key] = value;
    const auto awaited = self.awaitingEcho.find(subject);
    if (awaited != self.awaitingEcho.end() && key != nullptr && value != nullptr
        && std::string_view(key) == "target.object" && awaited->second == value)
        self.awaitingEcho.erase(awaited);
    self.refresh();
    return 0;
}

int PipeWireHardware::Impl::onSettingsMetadata(void* data, std::uint32_t subject, const char* key, const char*,
    const char* value)
{
    auto& self = *static_cast<Impl*>(data);
    if (subject != PW_ID_CORE) return 0;
    if (key == nullptr) self.settings.clear();
    else if (value == nullptr) self.settings.erase(key);
    else self.settings[key] = value;
    self.refresh();
    return 0;
}

void PipeWireHardware::Impl::onCoreDone(void* data, std::uint32_t id, int seq)
{
    auto& self = *static_cast<Impl*>(data);
    if (id == PW_ID_CORE && seq == self.pendingSync) {
        self.syncDone = true;
        pw_thread_loop_signal(self.loop, false);
    }
}

void PipeWireHardware::Impl::onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
{
    auto& self = *static_cast<Impl*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        if (self.connected) self.log("pipewire: lost the connection to the daemon");
        self.connected = false;
        self.syncDone = true;
        pw_thread_loop_signal(self.loop, false);
        return;
    }
    // Other errors answer requests about objects that have gone or lack
    // what was asked (a node without volume): nothing to report.
    (void)message;
}

// Waits (loop lock held, not on the loop thread) until the daemon has
// handled every request sent so far; false when the connection is gone.
bool PipeWireHardware::Impl::sync()
{
    if (!connected || pw_thread_loop_in_thread(loop)) return connected;
    syncDone = false;
    pendingSync = pw_core_sync(core, PW_ID_CORE, pendingSync);
    // Every change of the graph wakes the wait too: the deadline is fixed once.
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, 2 * SPA_NSEC_PER_SEC);
    while (!syncDone) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) break;
    }
    return connected && syncDone;
}

// ---- taps, holds and links ---------------------------------------------------------

std::vector<std::uint32_t> PipeWireHardware::Impl::portsOf(std::uint32_t nodeID, bool output, bool monitor) const
{
    // In channel order: a port's index is its channel's place in the node's
    // format (FL FR FC LFE RL RR), which no ordering of the names gives.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const auto& [id, port] : ports)
        if (port.node == nodeID && port.output == output && port.monitor == monitor) found.emplace_back(port.index, id);
    std::sort(found.begin(), found.end());
    std::vector<std::uint32_t> ids;
    for (const auto& [index, id] : found) ids.push_back(id);
    return ids;
}

pw_proxy* PipeWireHardware::Impl::createLink(std::uint32_t outputPort, std::uint32_t inputPort)
{
    const auto& out = ports.at(outputPort);
    const auto& in = ports.at(inputPort);
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", out.node);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", in.node);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    return proxy;
}

// Makes the links from `from`'s ports to `to`'s in channel order (a mono
// side feeds or takes every channel) and drops those no longer wanted.
namespace {
using PortPairs = std::set<std::pair<std::uint32_t, std::uint32_t>>;

void addPortPairs(PortPairs& wanted, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to)
{
    if (from.empty() || to.empty()) return;
    const std::size_t count = std::max(from.size(), to.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (from.size() > 1 && to.size() > 1 && (i >= from.size() || i >= to.size())) break;
        wanted.emplace(from[std::min(i, from.size() - 1)], to[std::min(i, to.size() - 1)]);
    }
}

// Keeps the links in `wanted` and drops the others.
template <class Impl, class LinkMap>
void keepLinks(Impl& self, LinkMap& made, const PortPairs& wanted)
{
    for (auto it = made.begin(); it != made.end();) {
        if (wanted.count(it->first) == 0) {
            if (it->second != nullptr) pw_proxy_destroy(it->second);
            it = made.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& pair : wanted)
        if (made.count(pair) == 0) made[pair] = self.createLink(pair.first, pair.second);
}

template <class Impl, class LinkMap>
void linkPorts(Impl& self, LinkMap& made, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to)
{
    PortPairs wanted;
    addPortPairs(wanted, from, to);
    keepLinks(self, made, wanted);
}
} // namespace

void PipeWireHardware::Impl::setTarget(std::uint32_t stream, const std::optional<std::string>& value)
{
    if (defaultMetadata == nullptr) return;
    auto* metadata = reinterpret_cast<pw_metadata*>(defaultMetadata);
    // Mirrored at once: the daemon's echo comes later, and a check in
    // between must not take our own move for someone else's.
    if (value) {
        pw_metadata_set_property(metadata, stream, "target.object", "Spa:String", value->c_str());
        defaults[stream]["target.object"] = *value;
        awaitingEcho[stream] = *value;
    } else {
        pw_metadata_set_property(metadata, stream, "target.object", nullptr, nullptr);
        defaults[stream].erase("target.object");
        awaitingEcho.erase(stream);
    }
}

// Puts a stream we moved back where it was sent before (the session
// manager's choice when nothing was).
void PipeWireHardware::Impl::releaseStream(std::uint32_t stream)
{
    const auto subject = defaults.find(stream);
    std::optional<std::string> previous;
    if (subject != defaults.end()) {
        const auto it = subject->second.find(previousTargetKey);
        if (it != subject->second.end() && !it->second.empty()) previous = it->second;
    }
    // The mark goes first: another process that sees the stream sent away
    // while still marked takes that for another tool's move.
    forgetMove(stream);
    setTarget(stream, previous);
}

// Drops our mark of a move (the stream's earlier target) from a stream.
void PipeWireHardware::Impl::forgetMove(std::uint32_t stream)
{
    if (defaultMetadata != nullptr)
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaultMetadata), stream, previousTargetKey, nullptr, nullptr);
    defaults[stream].erase(previousTargetKey);
    movedStreams.erase(stream);
}

void PipeWireHardware::Impl::reconcileIOProc(IOProc& proc)
{
    // One being stopped takes nothing back: the streams it lets go while it
    // waits for the daemon are on their way to their devices.
    if (proc.filter == nullptr || !proc.active.load()) return;
    const std::uint32_t filterNode = pw_filter_get_node_id(proc.filter);
    if (filterNode == SPA_ID_INVALID) return;
    const Bound* hold = proc.hold.empty() ? nullptr : nodeNamed(proc.hold);
    const Bound* device = nodeNamed(proc.device);

    // The tapped processes' streams go to the hold sink, once each: a stream
    // someone else sends elsewhere afterwards stays where it was sent, until
    // it is sent to the device this tap plays to (the service followed the
    // user there, or the user chose the device the tap already plays to):
    // then it is held again, and goes back there when released.
    const auto leaveAlone = [&](std::uint32_t id, const std::optional<std::string>& sentTo) {
        leftAlone.insert(id);
        log("pipewire: stream " + std::to_string(id) + " was sent to " + sentTo.value_or("the default")
            + " by another tool; leaving it there");
    };
    if (hold != nullptr) {
        for (const std::uint32_t id : tappedStreams(proc)) {
            if (awaitingEcho.count(id) != 0) continue;
            const auto current = target(id);
            const bool toOurDevice = current && device != nullptr && targetNamesNode(*current, device->props, device->id);
            const auto moved = movedStreams.find(id);
            const auto marked = defaults.find(id);
            if (leftAlone.count(id) != 0) {
                if (!toOurDevice) continue;
                leftAlone.erase(id);
            } else if (moved != movedStreams.end()) {
                if (current == proc.hold) continue;
                movedStreams.erase(moved);
                if (!toOurDevice) {
                    leaveAlone(id, current);
                    continue;
                }
            } else if (current == proc.hold) {
                movedStreams[id] = proc.hold; // held before this IOProc started (a replaced worker)
                continue;
            } else if (marked != defaults.end() && marked->second.count(previousTargetKey) != 0 && !isHoldName(current)
                && !toOurDevice) {
                // Still marked by the move of an IOProc before this one (a
                // replaced worker) yet sent elsewhere: another tool moved it
                // then, and this IOProc leaves it there too.
                leaveAlone(id, current);
                continue;
            }
            if (toOurDevice)
                log("pipewire: stream " + std::to_string(id) + " was sent to " + *current
                    + ", where its tap plays; holding it again");
            pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaultMetadata), id, previousTargetKey,
                "Spa:String", current.value_or("").c_str());
            defaults[id][previousTargetKey] = current.value_or("");
            setTarget(id, proc.hold);
            movedStreams[id] = proc.hold;
        }
    }

    // The filter reads the hold sink's monitor; a tap that mutes nothing
    // reads the streams themselves, which keep playing to their devices.
    // Once a replacement reads the same hold sink this one stops reading,
    // so the application is not heard twice while both run.
    const auto inputs = portsOf(filterNode, false, false);
    PortPairs wantedInputs;
    const bool replaced = hold != nullptr && std::any_of(links.begin(), links.end(), [&](const auto& entry) {
        const Bound* reader = entry.second.outputNode == hold->id ? node(entry.second.inputNode) : nullptr;
        return reader != nullptr && reader->id != filterNode && property(reader->props, holdKey) == proc.hold
            && integerProperty(reader->props, tapStartedKey).value_or(0) > static_cast<std::int64_t>(proc.startedAt);
    });
    if (hold != nullptr && !replaced) addPortPairs(wantedInputs, portsOf(hold->id, true, true), inputs);
    if (proc.hold.empty())
        for (const std::uint32_t id : tappedStreams(proc)) addPortPairs(wantedInputs, portsOf(id, true, false), inputs);
    std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> inputLinks, outputLinks;
    for (auto& [pair, proxy] : proc.links) {
        const bool isInput = ports.count(pair.second) != 0 && ports.at(pair.second).node == filterNode;
        (isInput ? inputLinks : outputLinks)[pair] = proxy;
    }
    keepLinks(*this, inputLinks, wantedInputs);
    std::vector<std::uint32_t> devicePorts;
    if (device != nullptr) devicePorts = portsOf(device->id, false, false);
    linkPorts(*this, outputLinks, portsOf(filterNode, true, false), devicePorts);
    proc.links = std::move(inputLinks);
    proc.links.insert(outputLinks.begin(), outputLinks.end());
}

std::vector<std::uint32_t> PipeWireHardware::Impl::tappedStreams(const IOProc& proc) const
{
    std::vector<std::uint32_t> streams;
    for (const auto& [id, n] : nodes) {
        if (nodeKind(n->props) != NodeKind::outputStream || isOurs(*n)) continue;
        static const Properties none;
        const Bound* client = clientOf(*n);
        const auto pid = processID(n->props, client != nullptr ? client->props : none);
        if (!pid) continue;
        const bool listed = std::find(proc.pids.begin(), proc.pids.end(), *pid) != proc.pids.end();
        if (!proc.exclusive) {
            if (listed) streams.push_back(id);
            continue;
        }
        // Every other process of this user's, and streams another tap
        // already holds stay with that tap.
        const auto sentTo = target(id);
        const bool heldElsewhere = sentTo != proc.hold && isHoldName(sentTo);
        if (!listed && !heldElsewhere && workspace::isOwnProcess(*pid)) streams.push_back(id);
    }
    return streams;
}

bool PipeWireHardware::Impl::holding(const IOProc& proc)
{
    // The streams feed the hold sink, or the filter itself when nothing is muted.
    const Bound* reader = proc.hold.empty() ? nullptr : nodeNamed(proc.hold);
    const std::uint32_t readerID = reader != nullptr ? reader->id
        : proc.hold.empty() && proc.filter != nullptr ? pw_filter_get_node_id(proc.filter)
                                                      : SPA_ID_INVALID;
    if (readerID == SPA_ID_INVALID) return false;
    for (const std::uint32_t id : tappedStreams(proc)) {
        if (leftAlone.count(id) != 0) continue;
        const bool linked = std::any_of(links.begin(), links.end(),
            [&](const auto& entry) { return entry.second.outputNode == id && entry.second.inputNode == readerID; });
        if (!linked) return false;
    }
    return true;
}

float PipeWireHardware::Impl::mixdownGain(const IOProc& proc)
{
    const auto devices = outputDevices(tappedStreams(proc));
    const AudioObjectID device = devices.empty() ? defaultDevice(true) : devices.front();
    const auto id = nodeForObject(device);
    const Bound* n = id ? node(*id) : nodeNamed(proc.device);
    return n == nullptr ? 1.0f : stereoMixdownScale(channels(*n));
}

void PipeWireHardware::Impl::reconcileGroup(Aggregate& aggregate)
{
    const Bound* sink = nodeNamed(aggregate.description.uid);
    if (sink == nullptr) return;
    const auto monitor = portsOf(sink->id, true, true);
    // Each link belongs to the member whose input it feeds; links of members
    // that are gone go with them.
    std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> kept;
    for (const auto& member : aggregate.description.subdevices) {
        const Bound* device = nodeNamed(member.uid);
        if (device == nullptr) continue;
        const auto inputs = portsOf(device->id, false, false);
        std::map<std::pair<std::uint32_t, std::uint32_t>, pw_proxy*> memberLinks;
        for (auto it = aggregate.links.begin(); it != aggregate.links.end();) {
            if (std::find(inputs.begin(), inputs.end(), it->first.second) == inputs.end()) {
                ++it;
                continue;
            }
            memberLinks.insert(*it);
            it = aggregate.links.erase(it);
        }
        linkPorts(*this, memberLinks, monitor, inputs);
        kept.insert(memberLinks.begin(), memberLinks.end());
    }
    for (auto& [pair, proxy] : aggregate.links)
        if (proxy != nullptr) pw_proxy_destroy(proxy);
    aggregate.links = std::move(kept);
}

// The keeper's part: a hold sink for every tap filter in the graph, kept
// while a filter reads it or a stream is still sent to it. Hold sinks outlive
// their keeper's connection (object.linger), so the streams they hold stay
// silent when the keeper is killed; the next keeper takes them over, and a
// keeper that stops removes them (endHolds).
void PipeWireHardware::Impl::reconcileHolds()
{
    std::map<std::string, std::string> wanted; // hold name → device it stands in for
    for (const auto& [id, n] : nodes) {
        if (const auto hold = property(n->props, holdKey)) {
            if (hold->empty()) continue; // a tap that mutes nothing holds nothing
            wanted[*hold] = property(n->props, tapDeviceKey).value_or("");
            if (const auto name = property(n->props, tapNameKey)) holdTapNames[*hold] = *name;
            if (const auto apps = property(n->props, tapAppsKey)) holdApps[*hold] = lines(*apps);
            continue;
        }
        // A hold sink an earlier keeper left behind.
        const auto name = property(n->props, "node.name");
        if (!isOurs(*n) || !name || holds.count(*name) != 0 || !property(n->props, holdDeviceKey)) continue;
        holds[*name] = nullptr;
        if (const auto tap = property(n->props, tapNameKey)) holdTapNames[*name] = *tap;
        holdApps[*name] = lines(property(n->props, tapAppsKey).value_or(""));
        log("pipewire: taking over the hold sink " + *name + " of an earlier run");
    }
    if (!settled) return;
    for (const auto& [id, n] : nodes)
        if (nodeKind(n->props) == NodeKind::outputStream && !isOurs(*n) && judgedStreams.count(id) == 0)
            holdNewStream(id, *n);
    for (const auto& [subject, keys] : defaults) {
        const auto it = keys.find("target.object");
        if (it == keys.end() || holds.count(it->second) == 0 || nodes.count(subject) == 0) continue;
        wanted.emplace(it->second, "");
    }
    for (const auto& name : keptHolds)
        if (holds.count(name) != 0) wanted.emplace(name, "");
    std::vector<std::string> unwanted;
    for (const auto& [name, proxy] : holds)
        if (wanted.count(name) == 0) unwanted.push_back(name);
    for (const auto& name : unwanted) destroyHold(name);
    for (const auto& [name, device] : wanted) {
        if (holds.count(name) != 0) continue;
        std::string apps;
        for (const auto& app : holdApps[name]) apps += (apps.empty() ? "" : "\n") + app;
        pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME,
            name.c_str(), PW_KEY_NODE_DESCRIPTION, "Tolvan", PW_KEY_MEDIA_CLASS, "Audio/Sink", "audio.position",
            "[ FL FR ]", "audio.channels", "2", privateKey, "true", holdDeviceKey, device.c_str(), tapNameKey,
            holdTapNames[name].c_str(), tapAppsKey, apps.c_str(), PW_KEY_OBJECT_LINGER, "true",
            // Never the session manager's pick for a default output.
            "priority.session", "-1000", "priority.driver", "1", "monitor.channel-volumes", "false", nullptr);
        holds[name] = static_cast<pw_proxy*>(
            pw_core_create_object(core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
        pw_properties_free(props);
    }
}

void PipeWireHardware::Impl::holdNewStream(std::uint32_t stream, const Bound& n)
{
    // Judged once its application can be named; the user's tools may move
    // it anywhere afterwards.
    static const Properties none;
    const Bound* client = clientOf(n);
    if (!n.infoSeen || (client != nullptr && !client->infoSeen)) return;
    judgedStreams.insert(stream);
    const auto bundleID = bundleIdentifier(n.props, client != nullptr ? client->props : none, options.desktopEntry);
    const auto current = target(stream);
    if (!bundleID || (current && holds.count(*current) != 0)) return;
    for (const auto& [hold, apps] : holdApps) {
        if (apps.count(*bundleID) == 0 || holds.count(hold) == 0) continue;
        log("pipewire: holding the new stream " + std::to_string(stream) + " of " + *bundleID + " for its tap");
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaultMetadata), stream, previousTargetKey,
            "Spa:String", current.value_or("").c_str());
        defaults[stream][previousTargetKey] = current.value_or("");
        setTarget(stream, hold);
        return;
    }
}

// A hold sink lingers past its proxy: it goes only through the registry.
void PipeWireHardware::Impl::destroyHold(const std::string& name)
{
    const auto it = holds.find(name);
    if (it == holds.end()) return;
    std::uint32_t id = it->second != nullptr ? pw_proxy_get_bound_id(it->second) : SPA_ID_INVALID;
    if (id == SPA_ID_INVALID)
        if (const Bound* n = nodeNamed(name)) id = n->id;
    if (id != SPA_ID_INVALID) pw_registry_destroy(registry, id);
    if (it->second != nullptr) pw_proxy_destroy(it->second);
    holds.erase(it);
    holdTapNames.erase(name);
    holdApps.erase(name);
}

// The keeper stops: every held stream goes back and the hold sinks go.
void PipeWireHardware::Impl::endHolds()
{
    std::vector<std::uint32_t> held;
    for (const auto& [subject, keys] : defaults) {
        const auto it = keys.find("target.object");
        if (it != keys.end() && holds.count(it->second) != 0) held.push_back(subject);
    }
    for (const auto stream : held) releaseStream(stream);
    sync(); // the streams are on their way back before their sinks go
    while (!holds.empty()) destroyHold(holds.begin()->first);
    sync();
}

void PipeWireHardware::Impl::reconcile()
{
    if (!connected) return;
    if (options.holdsTappedStreams) reconcileHolds();
    for (auto& [id, proc] : ioProcs) reconcileIOProc(*proc);
    for (auto& [id, aggregate] : aggregates)
        if (aggregate.sink != nullptr) reconcileGroup(aggregate);
}

// ---- IOProcs on a filter node ----------------------------------------------------------

void PipeWireHardware::Impl::IOProc::onProcess(void* data, spa_io_position* position)
{
    auto& proc = *static_cast<IOProc*>(data);
    proc.busy.fetch_add(1);
    const std::uint32_t frames = position != nullptr ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    if (proc.active.load() && frames > 0 && frames <= maxQuantum) {
        const std::size_t inChannels = proc.inputs.size();
        const std::size_t outChannels = proc.outputs.size();
        // Interleave the tap's channels; a port without a buffer is silence.
        for (std::size_t c = 0; c < inChannels; ++c) {
            const auto* in = static_cast<const float*>(pw_filter_get_dsp_buffer(proc.inputs[c], frames));
            for (std::uint32_t f = 0; f < frames; ++f)
                proc.inputScratch[f * inChannels + c] = in != nullptr ? in[f] * proc.mixdownGain : 0.0f;
        }
        std::fill_n(proc.outputScratch.begin(), frames * outChannels, 0.0f);
        const bool tapOn = proc.tapOn.load(std::memory_order_relaxed);
        proc.inputBuffers[0] = {static_cast<std::uint32_t>(inChannels),
            static_cast<std::uint32_t>(frames * inChannels * sizeof(float)), tapOn ? proc.inputScratch.data() : nullptr};
        proc.outputBuffers[0] = {static_cast<std::uint32_t>(outChannels),
            static_cast<std::uint32_t>(frames * outChannels * sizeof(float)), proc.outputScratch.data()};
        const ca::AudioBufferList input{1, proc.inputBuffers.data()};
        ca::AudioBufferList output{1, proc.outputBuffers.data()};
        ca::AudioTimeStamp now;
        now.mSampleTime = static_cast<double>(position->clock.position);
        now.mHostTime = position->clock.nsec;
        now.mFlags = ca::kAudioTimeStampSampleTimeValid | ca::kAudioTimeStampHostTimeValid;
        proc.block(now, input, output);
        for (std::size_t c = 0; c < outChannels; ++c) {
            auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(proc.outputs[c], frames));
            if (out == nullptr) continue;
            for (std::uint32_t f = 0; f < frames; ++f) out[f] = proc.outputScratch[f * outChannels + c];
        }
    } else {
        for (void* port : proc.outputs)
            if (auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(port, frames)); out != nullptr && frames <= maxQuantum)
                std::fill_n(out, frames, 0.0f);
    }
    proc.busy.fetch_sub(1);
}

void PipeWireHardware::Impl::stopIOProc(IOProc& proc, bool releaseStreams)
{
    proc.active.store(false);
    while (proc.busy.load() != 0) std::this_thread::yield();
    if (proc.filter == nullptr) return;
    // A replacement reading the same hold sink keeps the streams there.
    const std::uint32_t own = pw_filter_get_node_id(proc.filter);
    const bool replaced = std::any_of(nodes.begin(), nodes.end(),
        [&](const auto& entry) { return entry.first != own && property(entry.second->props, holdKey) == proc.hold; });
    if (releaseStreams && !replaced && !proc.hold.empty()) {
        std::vector<std::uint32_t> mine;
        for (const auto& [stream, hold] : movedStreams)
            if (hold == proc.hold) mine.push_back(stream);
        for (const auto stream : mine) releaseStream(stream);
        // The streams the user sent elsewhere stay there, no longer ours.
        for (const std::uint32_t stream : tappedStreams(proc))
            if (leftAlone.erase(stream) != 0) forgetMove(stream);
        sync(); // the streams are on their way back before the filter goes
    }
    for (auto& [pair, link] : proc.links)
        if (link != nullptr) pw_proxy_destroy(link);
    proc.links.clear();
    spa_hook_remove(&proc.filterHook);
    pw_filter_destroy(proc.filter);
    proc.filter = nullptr;
    proc.inputs.clear();
    proc.outputs.clear();
}

// ---- the backend ------------------------------------------------------------------------

namespace {
// Holds the loop lock for a scope.
class Locked {
public:
    explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~Locked() { pw_thread_loop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    pw_thread_loop* loop_;
};
} // namespace

std::shared_ptr<PipeWireHardware> PipeWireHardware::connect(Options options)
{
    pw_init(nullptr, nullptr);
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    // Each binary's entry is looked for once: the folders are read on every change of the graph otherwise.
    impl->options.desktopEntry = workspace::cachedDesktopEntryLookup(impl->options.desktopEntry
            ? impl->options.desktopEntry
            : workspace::desktopEntryLookup(workspace::applicationFolders()));
    impl->loop = pw_thread_loop_new("tolvan-pipewire", nullptr);
    if (impl->loop == nullptr) return nullptr;
    impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop),
        pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (impl->context == nullptr) {
        pw_thread_loop_destroy(impl->loop);
        return nullptr;
    }
    if (pw_thread_loop_start(impl->loop) != 0) {
        pw_context_destroy(impl->context);
        pw_thread_loop_destroy(impl->loop);
        return nullptr;
    }
    {
        Locked lock(impl->loop);
        impl->core = pw_context_connect(impl->context, nullptr, 0);
        if (impl->core == nullptr) {
            pw_thread_loop_unlock(impl->loop);
            pw_thread_loop_stop(impl->loop);
            pw_thread_loop_lock(impl->loop);
            pw_context_destroy(impl->context);
            impl->context = nullptr;
        } else {
            impl->connected = true;
            pw_core_add_listener(impl->core, &impl->coreHook, &coreEvents, impl.get());
            impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
            pw_registry_add_listener(impl->registry, &impl->registryHook, &registryEvents, impl.get());
            // Two round trips: the globals, then the objects bound from them.
            impl->sync();
            impl->sync();
            impl->settled = true;
            impl->reconcile();
        }
    }
    if (impl->context == nullptr) {
        pw_thread_loop_destroy(impl->loop);
        return nullptr;
    }
    return std::shared_ptr<PipeWireHardware>(new PipeWireHardware(std::move(impl)));
}

PipeWireHardware::PipeWireHardware(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    if (!impl_->options.followsDesktop) return;
    workspace::DesktopWorkspace::Options desktop;
    desktop.log = impl_->options.log;
    desktop.desktopEntry = impl_->options.desktopEntry;
    // A process with audio streams is named as its streams name it.
    desktop.knownApplication = [this](std::int32_t pid) -> std::optional<ca::RunningApplication> {
        for (auto& app : runningApplications())
            if (app.processIdentifier == pid) return app;
        return std::nullopt;
    };
    desktop_ = std::make_unique<workspace::DesktopWorkspace>(std::move(desktop));
}

PipeWireHardware::~PipeWireHardware()
{
    // Its threads ask this backend for applications until they end.
    desktop_.reset();
    {
        Locked lock(impl_->loop);
        for (auto& [id, proc] : impl_->ioProcs) impl_->stopIOProc(*proc, true);
        impl_->ioProcs.clear();
        if (impl_->options.holdsTappedStreams) impl_->endHolds();
    }
    pw_thread_loop_stop(impl_->loop);
    for (auto* table : {&impl_->nodes, &impl_->clients, &impl_->devices})
        for (auto& [id, bound] : *table) {
            spa_hook_remove(&bound->objectHook);
            pw_proxy_destroy(bound->proxy);
        }
    if (impl_->defaultMetadata != nullptr) pw_proxy_destroy(impl_->defaultMetadata);
    if (impl_->settingsMetadata != nullptr) pw_proxy_destroy(impl_->settingsMetadata);
    if (impl_->registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(impl_->registry));
    if (impl_->core != nullptr) pw_core_disconnect(impl_->core);
    pw_context_destroy(impl_->context);
    pw_thread_loop_destroy(impl_->loop);
}

void PipeWireHardware::releaseHeldStreams(const std::string& tapName)
{
    Locked lock(impl_->loop);
    const std::string hold = holdNodeName(tapName);
    std::vector<std::uint32_t> held;
    for (const auto& [subject, keys] : impl_->defaults) {
        const auto it = keys.find("target.object");
        if (it != keys.end() && it->second == hold) held.push_back(subject);
    }
    for (const auto stream : held) impl_->releaseStream(stream);
    impl_->sync();
}

void PipeWireHardware::endHolds()
{
    Locked lock(impl_->loop);
    impl_->endHolds();
}

void PipeWireHardware::keepHolds(const std::vector<std::string>& tapNames)
{
    Locked lock(impl_->loop);
    std::set<std::string> kept;
    for (const auto& name : tapNames) kept.insert(holdNodeName(name));
    if (kept == impl_->keptHolds) return;
    impl_->keptHolds = std::move(kept);
    impl_->reconcile();
}

std::vector<std::string> PipeWireHardware::heldTaps()
{
    Locked lock(impl_->loop);
    std::vector<std::string> names;
    for (const auto& [hold, proxy] : impl_->holds) {
        const auto name = impl_->holdTapNames.find(hold);
        if (name != impl_->holdTapNames.end()) names.push_back(name->second);
    }
    return names;
}

std::optional<BluetoothEndpoint> PipeWireHardware::bluetoothEndpoint(const std::string& uid)
{
    Locked lock(impl_->loop);
    const Impl::Bound* n = impl_->nodeNamed(uid);
    if (n == nullptr || !impl_->isDevice(*n)) return std::nullopt;
    return pipewire::bluetoothEndpoint(n->props, impl_->deviceProps(*n));
}

bool PipeWireHardware::reachable()
{
    Locked lock(impl_->loop);
    return impl_->connected;
}

bool PipeWireHardware::hasProperty(AudioObjectID object, const AudioObjectPropertyAddress& a)
{
    PropertyValue value;
    const OSStatus status = getProperty(object, a, nullptr, value);
    return status != ca::kAudioHardwareUnknownPropertyError && status != ca::kAudioHardwareBadObjectError
        && status != ca::kAudioHardwareNotRunningError;
}

OSStatus PipeWireHardware::isPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress& a, bool& settable)
{
    Locked lock(impl_->loop);
    const auto sel = a.mSelector;
    if (object == ca::kAudioObjectSystemObject) {
        settable = sel == ca::kAudioHardwarePropertyDefaultOutputDevice || sel == ca::kAudioHardwarePropertyDefaultInputDevice
            || sel == ca::kAudioHardwarePropertyDefaultSystemOutputDevice;
        return ca::kAudioHardwareNoError;
    }
    if (impl_->aggregates.count(object) != 0) {
        settable = sel == ca::kAudioDevicePropertyBufferFrameSize || sel == ca::kAudioDevicePropertyIOProcStreamUsage;
        return ca::kAudioHardwareNoError;
    }
    const auto* n = impl_->deviceNode(object);
    if (n == nullptr) {
        settable = false;
        return ca::kAudioHardwareNoError;
    }
    const VolumeState volume = impl_->volumeOf(*n);
    settable = (sel == ca::kAudioDevicePropertyVolumeScalar || sel == ca::kAudioHardwareServiceDeviceProperty_VirtualMainVolume)
        ? !volume.volumes.empty()
        : sel == ca::kAudioDevicePropertyMute && volume.mute.has_value();
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::getProperty(AudioObjectID object, const AudioObjectPropertyAddress& a,
    const std::string* qualifier, PropertyValue& value)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    const auto sel = a.mSelector;

    if (object == ca::kAudioObjectSystemObject) {
        if (sel == ca::kAudioHardwarePropertyDevices) return value = s.deviceList(), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioHardwarePropertyDefaultOutputDevice || sel == ca::kAudioHardwarePropertyDefaultSystemOutputDevice)
            return value = s.defaultDevice(true), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioHardwarePropertyDefaultInputDevice)
            return value = s.defaultDevice(false), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioHardwarePropertyProcessObjectList) {
            std::vector<AudioObjectID> list;
            for (const auto& [pid, info] : s.processes()) list.push_back(s.objectForProcess(pid));
            return value = list, ca::kAudioHardwareNoError;
        }
        if (sel == ca::kAudioHardwarePropertyTranslateUIDToDevice) {
            if (qualifier == nullptr) return ca::kAudioHardwareBadPropertySizeError;
            AudioObjectID found = 0;
            for (const AudioObjectID device : s.deviceList()) {
                const auto id = s.nodeForObject(device);
                if (id && property(s.node(*id)->props, "node.name") == *qualifier) found = device;
            }
            return value = found, ca::kAudioHardwareNoError;
        }
        return ca::kAudioHardwareUnknownPropertyError;
    }

    if (const auto pid = s.processForObject(object)) {
        const auto all = s.processes();
        const auto it = all.find(*pid);
        if (it == all.end()) return ca::kAudioHardwareBadObjectError;
        const auto& info = it->second;
        if (sel == ca::kAudioProcessPropertyPID) return value = *pid, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioProcessPropertyBundleID) return value = info.bundleID.value_or(""), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioProcessPropertyDevices) return value = s.outputDevices(info.outputs), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioProcessPropertyIsRunningOutput)
            return value = std::uint32_t{s.running(info.outputs) ? 1u : 0u}, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioProcessPropertyIsRunningInput)
            return value = std::uint32_t{s.running(info.inputs) ? 1u : 0u}, ca::kAudioHardwareNoError;
        return ca::kAudioHardwareUnknownPropertyError;
    }

    if (const auto tap = s.taps.find(object); tap != s.taps.end()) {
        if (sel == ca::kAudioTapPropertyUID) return value = tap->second.description.uuid(), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioObjectPropertyName) return value = tap->second.description.name(), ca::kAudioHardwareNoError;
        if (sel == ca::kAudioTapPropertyFormat)
            return value = ca::StreamFormat{s.graphRate(), 2, 32}, ca::kAudioHardwareNoError;
        return ca::kAudioHardwareUnknownPropertyError;
    }

    if (const auto found = s.aggregates.find(object); found != s.aggregates.end()) {
        const auto& aggregate = found->second;
        const Impl::Bound* sub = aggregate.description.subdevices.empty()
            ? nullptr
            : s.nodeNamed(aggregate.description.subdevices.front().uid);
        if (sel == ca::kAudioDevicePropertyDeviceUID) return value = aggregate.description.uid, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioObjectPropertyName) return value = aggregate.description.name, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyTransportType)
            return value = ca::kAudioDeviceTransportTypeAggregate, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyDeviceIsAlive)
            return value = std::uint32_t{sub != nullptr ? 1u : 0u}, ca::kAudioHardwareNoError;
        const double rate = sub != nullptr ? s.rate(*sub) : s.graphRate();
        if (sel == ca::kAudioDevicePropertyNominalSampleRate) return value = rate, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyAvailableNominalSampleRates)
            return value = std::vector<ca::ValueRange>{{rate, rate}}, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyBufferFrameSizeRange)
            return value = ca::ValueRange{minQuantum, maxQuantum}, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyBufferFrameSize) return value = aggregate.bufferFrames, ca::kAudioHardwareNoError;
        if (sel == ca::kAudioDevicePropertyStreamConfiguration) {
            ca::StreamConfiguration config;
            if (a.mScope == ca::kAudioObjectPropertyScopeOutput) {
                if (sub != nullptr) config.bufferChannels.push_back(s.channels(*sub));
            } else if (a.mScope == ca::kAudioObjectPropertyScopeInput) {
                for (std::size_t i = 0; i < aggregate.description.taps.size(); ++i) config.bufferChannels.push_back(2);
            } else {
                return ca::kAudioHardwareUnknownPropertyError;
            }
            return value = config, ca::kAudioHardwareNoError;
        }
        if (sel == ca::kAudioDevicePropertyIOProcStreamUsage) return ca::kAudioHardwareIllegalOperationError;
        return ca::kAudioHardwareUnknownPropertyError;
    }

    // Devices, output groups (sinks of ours) among them.
    const Impl::Bound* n = s.deviceNode(object);
    if (n == nullptr) return ca::kAudioHardwareBadObjectError;
    const NodeKind kind = nodeKind(n->props);
    if (sel == ca::kAudioDevicePropertyDeviceUID) return value = property(n->props, "node.name").value_or(""), ca::kAudioHardwareNoError;
    if (sel == ca::kAudioObjectPropertyName)
        return value = property(n->props, "node.description").value_or(property(n->props, "node.name").value_or("")),
               ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyTransportType)
        return value = transportType(n->props, s.deviceProps(*n)), ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyDeviceIsAlive) return value = std::uint32_t{1}, ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyRelatedDevices) return value = std::vector<AudioObjectID>{object}, ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyNominalSampleRate) return value = s.rate(*n), ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyAvailableNominalSampleRates) {
        const double rate = s.rate(*n);
        return value = std::vector<ca::ValueRange>{{rate, rate}}, ca::kAudioHardwareNoError;
    }
    if (sel == ca::kAudioDevicePropertyBufferFrameSizeRange)
        return value = ca::ValueRange{minQuantum, maxQuantum}, ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyBufferFrameSize) return value = s.graphQuantum(), ca::kAudioHardwareNoError;
    if (sel == ca::kAudioDevicePropertyStreamConfiguration) {
        ca::StreamConfiguration config;
        const bool output = kind == NodeKind::sink || kind == NodeKind::duplex;
        const bool input = kind == NodeKind::source || kind == NodeKind::duplex;
        if (a.mScope == ca::kAudioObjectPropertyScopeOutput) {
            if (output) config.bufferChannels.push_back(s.channels(*n));
        } else if (a.mScope == ca::kAudioObjectPropertyScopeInput) {
            if (input) config.bufferChannels.push_back(s.channels(*n));
        } else {
            return ca::kAudioHardwareUnknownPropertyError;
        }
        return value = config, ca::kAudioHardwareNoError;
    }
    if (sel == ca::kAudioDevicePropertyVolumeScalar || sel == ca::kAudioHardwareServiceDeviceProperty_VirtualMainVolume) {
        const auto volumes = s.volumeOf(*n).volumes;
        if (volumes.empty()) return ca::kAudioHardwareUnknownPropertyError;
        const std::uint32_t element = sel == ca::kAudioDevicePropertyVolumeScalar ? a.mElement : 0;
        if (element > volumes.size()) return ca::kAudioHardwareUnknownPropertyError;
        const float level = element == 0 ? *std::max_element(volumes.begin(), volumes.end()) : volumes[element - 1];
        return value = std::clamp(level, 0.0f, 1.0f), ca::kAudioHardwareNoError;
    }
    if (sel == ca::kAudioDevicePropertyMute) {
        const auto mute = s.volumeOf(*n).mute;
        if (!mute) return ca::kAudioHardwareUnknownPropertyError;
        return value = std::uint32_t{*mute ? 1u : 0u}, ca::kAudioHardwareNoError;
    }
    if (sel == ca::kAudioDevicePropertyIOProcStreamUsage) return ca::kAudioHardwareIllegalOperationError;
    return ca::kAudioHardwareUnknownPropertyError;
}

OSStatus PipeWireHardware::setProperty(AudioObjectID object, const AudioObjectPropertyAddress& a, const PropertyValue& value)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    const auto sel = a.mSelector;
    if (object == ca::kAudioObjectSystemObject) {
        const char* key = sel == ca::kAudioHardwarePropertyDefaultInputDevice ? "default.configured.audio.source"
            : (sel == ca::kAudioHardwarePropertyDefaultOutputDevice || sel == ca::kAudioHardwarePropertyDefaultSystemOutputDevice)
            ? "default.configured.audio.sink"
            : nullptr;
        if (key == nullptr) return ca::kAudioHardwareUnknownPropertyError;
        AudioObjectID device = 0;
        if (!ca::detail::extractValue(value, device)) return ca::kAudioHardwareBadPropertySizeError;
        const auto id = s.nodeForObject(device);
        const auto name = id ? property(s.node(*id)->props, "node.name") : std::nullopt;
        if (!name) return ca::kAudioHardwareBadObjectError;
        if (s.defaultMetadata == nullptr) return ca::kAudioHardwareIllegalOperationError;
        // The alert device follows the default output: writing it is writing that.
        pw_metadata_set_property(reinterpret_cast<pw_metadata*>(s.defaultMetadata), PW_ID_CORE, key,
            "Spa:String:JSON", defaultNodeValue(*name).c_str());
        s.sync();
        return ca::kAudioHardwareNoError;
    }

    if (const auto found = s.aggregates.find(object); found != s.aggregates.end()) {
        if (sel == ca::kAudioDevicePropertyBufferFrameSize) {
            std::uint32_t frames = 0;
            if (!ca::detail::extractValue(value, frames)) return ca::kAudioHardwareBadPropertySizeError;
            if (frames < minQuantum || frames > maxQuantum) return ca::kAudioHardwareIllegalOperationError;
            found->second.bufferFrames = frames;
            return ca::kAudioHardwareNoError;
        }
        if (sel == ca::kAudioDevicePropertyIOProcStreamUsage) {
            const auto* usage = std::get_if<ca::IOProcStreamUsage>(&value);
            if (usage == nullptr) return ca::kAudioHardwareBadPropertySizeError;
            if (a.mScope != ca::kAudioObjectPropertyScopeInput) return ca::kAudioHardwareIllegalOperationError;
            const auto proc = s.ioProcs.find(usage->ioProc.value);
            if (proc == s.ioProcs.end() || proc->second->aggregate != object) return ca::kAudioHardwareBadObjectError;
            if (usage->streamIsOn.size() != found->second.description.taps.size())
                return ca::kAudioHardwareBadPropertySizeError;
            proc->second->tapOn.store(usage->streamIsOn.empty() || usage->streamIsOn.front() != 0);
            return ca::kAudioHardwareNoError;
        }
        return ca::kAudioHardwareUnknownPropertyError;
    }

    const Impl::Bound* n = s.deviceNode(object);
    if (n == nullptr) return ca::kAudioHardwareBadObjectError;
    const Impl::Bound* card = nullptr;
    std::optional<Route> route;
    const VolumeState current = s.volumeOf(*n, &card, &route);
    std::vector<float> volumes;
    std::optional<bool> mute;
    if (sel == ca::kAudioDevicePropertyVolumeScalar || sel == ca::kAudioHardwareServiceDeviceProperty_VirtualMainVolume) {
        if (current.volumes.empty()) return ca::kAudioHardwareUnknownPropertyError;
        const float* level = std::get_if<float>(&value);
        if (level == nullptr) return ca::kAudioHardwareBadPropertySizeError;
        if (std::isnan(*level)) return ca::kAudioHardwareIllegalOperationError;
        const std::uint32_t element = sel == ca::kAudioDevicePropertyVolumeScalar ? a.mElement : 0;
        if (element > current.volumes.size()) return ca::kAudioHardwareUnknownPropertyError;
        volumes = current.volumes;
        const float clamped = std::clamp(*level, 0.0f, 1.0f);
        if (element == 0) std::fill(volumes.begin(), volumes.end(), clamped);
        else volumes[element - 1] = clamped;
    } else if (sel == ca::kAudioDevicePropertyMute) {
        if (!current.mute) return ca::kAudioHardwareUnknownPropertyError;
        std::uint32_t muted = 0;
        if (!ca::detail::extractValue(value, muted)) return ca::kAudioHardwareBadPropertySizeError;
        mute = muted != 0;
    } else {
        return ca::kAudioHardwareUnknownPropertyError;
    }
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    if (card != nullptr && route)
        pw_device_set_param(reinterpret_cast<pw_device*>(card->proxy), SPA_PARAM_Route, 0,
            buildRouteVolume(builder, *route, volumes, mute));
    else
        pw_node_set_param(reinterpret_cast<pw_node*>(n->proxy), SPA_PARAM_Props, 0, buildVolumeProps(builder, volumes, mute));
    s.sync();
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& a,
    ca::DispatchQueue queue, const ca::AudioObjectPropertyListenerBlock& block)
{
    if (!block) return ca::kAudioHardwareIllegalOperationError;
    Locked lock(impl_->loop);
    if (!impl_->connected) return ca::kAudioHardwareNotRunningError;
    impl_->listeners.push_back({object, a, std::move(queue), block});
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& a,
    const ca::DispatchQueue& queue, const ca::AudioObjectPropertyListenerBlock& block)
{
    Locked lock(impl_->loop);
    auto& list = impl_->listeners;
    const auto it = std::find_if(list.begin(), list.end(), [&](const Impl::Listener& l) {
        return l.object == object && l.address == a && l.queue == queue && l.block == block;
    });
    if (it == list.end()) return ca::kAudioHardwareIllegalOperationError;
    list.erase(it);
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::createProcessTap(const ca::CATapDescription& description, AudioObjectID& tap)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    // The graph asks no permission to record: any tap may be made. One of
    // every process but some holds no streams when its IOProc runs.
    for (const AudioObjectID process : description.processes())
        if (!s.processForObject(process)) return ca::kAudioHardwareBadObjectError;
    tap = s.nextObject++;
    s.taps.emplace(tap, Impl::Tap{description});
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::destroyProcessTap(AudioObjectID tap)
{
    Locked lock(impl_->loop);
    return impl_->taps.erase(tap) != 0 ? ca::kAudioHardwareNoError : ca::kAudioHardwareBadObjectError;
}

OSStatus PipeWireHardware::createAggregateDevice(const ca::AggregateDeviceDescription& description, AudioObjectID& device)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    if (description.uid.empty() || (!description.isPrivate && description.subdevices.empty()))
        return ca::kAudioHardwareIllegalOperationError;
    for (const auto& member : description.taps) {
        const bool known = std::any_of(s.taps.begin(), s.taps.end(),
            [&](const auto& entry) { return entry.second.description.uuid() == member.uid; });
        if (!known) return ca::kAudioHardwareBadObjectError;
    }
    Impl::Aggregate aggregate{description};
    if (description.isPrivate) {
        device = s.nextObject++;
        s.aggregates.emplace(device, std::move(aggregate));
        return ca::kAudioHardwareNoError;
    }
    // An output group: a sink of ours that everyone sees, playing to each member.
    if (s.nodeNamed(description.uid) != nullptr) return ca::kAudioHardwareIllegalOperationError;
    pw_properties* props = pw_properties_new("factory.name", "support.null-audio-sink", PW_KEY_NODE_NAME,
        description.uid.c_str(), PW_KEY_NODE_DESCRIPTION, description.name.c_str(), PW_KEY_MEDIA_CLASS, "Audio/Sink",
        "audio.position", "[ FL FR ]", "audio.channels", "2", "tolvan.aggregate", "true", "monitor.channel-volumes",
        "true", nullptr);
    aggregate.sink = static_cast<pw_proxy*>(
        pw_core_create_object(s.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
    pw_properties_free(props);
    s.sync();
    s.sync();
    const Impl::Bound* sink = s.nodeNamed(description.uid);
    if (sink == nullptr) {
        if (aggregate.sink != nullptr) pw_proxy_destroy(aggregate.sink);
        return ca::kAudioHardwareUnspecifiedError;
    }
    device = s.objectForNode(sink->id);
    s.aggregates.emplace(device, std::move(aggregate));
    s.reconcile();
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::destroyAggregateDevice(AudioObjectID device)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    const auto it = s.aggregates.find(device);
    if (it == s.aggregates.end()) return ca::kAudioHardwareBadObjectError;
    for (auto procIt = s.ioProcs.begin(); procIt != s.ioProcs.end();) {
        if (procIt->second->aggregate != device) {
            ++procIt;
            continue;
        }
        s.stopIOProc(*procIt->second, true);
        procIt = s.ioProcs.erase(procIt);
    }
    for (auto& [pair, link] : it->second.links)
        if (link != nullptr) pw_proxy_destroy(link);
    if (it->second.sink != nullptr) pw_proxy_destroy(it->second.sink);
    s.aggregates.erase(it);
    s.sync();
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::createIOProcIDWithBlock(ca::AudioDeviceIOProcID& procID, AudioObjectID device,
    ca::DispatchQueue, ca::AudioDeviceIOBlock block)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    const auto aggregate = s.aggregates.find(device);
    if (aggregate == s.aggregates.end() || !aggregate->second.description.isPrivate || !block)
        return ca::kAudioHardwareBadObjectError;
    auto proc = std::make_unique<Impl::IOProc>();
    proc->owner = &s;
    proc->id = s.nextIOProc++;
    proc->aggregate = device;
    proc->block = std::move(block);
    procID.value = proc->id;
    s.ioProcs[proc->id] = std::move(proc);
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::destroyIOProcID(AudioObjectID device, ca::AudioDeviceIOProcID procID)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    const auto it = s.ioProcs.find(procID.value);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return ca::kAudioHardwareBadObjectError;
    s.stopIOProc(*it->second, true);
    s.ioProcs.erase(it);
    return ca::kAudioHardwareNoError;
}

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const pw_filter_events filterEvents{.version = PW_VERSION_FILTER_EVENTS,
    .state_changed = [](void* data, pw_filter_state, pw_filter_state,
                         const char*) { static_cast<PipeWireHardware::Impl::IOProc*>(data)->owner->reconcile(); },
    .process = PipeWireHardware::Impl::IOProc::onProcess};
#pragma GCC diagnostic pop

} // namespace

OSStatus PipeWireHardware::start(AudioObjectID device, ca::AudioDeviceIOProcID procID)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    if (!s.connected) return ca::kAudioHardwareNotRunningError;
    const auto it = s.ioProcs.find(procID.value);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return ca::kAudioHardwareBadObjectError;
    auto& proc = *it->second;
    if (proc.filter != nullptr) return ca::kAudioHardwareNoError;
    const auto& aggregate = s.aggregates.at(device);
    if (aggregate.description.subdevices.empty()) return ca::kAudioHardwareBadDeviceError;
    const Impl::Bound* sub = s.nodeNamed(aggregate.description.subdevices.front().uid);
    if (sub == nullptr) return ca::kAudioHardwareBadDeviceError;
    const std::uint32_t outChannels = std::clamp<std::uint32_t>(s.channels(*sub), 1, 64);

    // The processes its tap takes, and where they are held.
    const ca::CATapDescription* description = nullptr;
    for (const auto& member : aggregate.description.taps)
        for (const auto& [id, tap] : s.taps)
            if (tap.description.uuid() == member.uid) description = &tap.description;
    std::string tapName;
    proc.pids.clear();
    if (description != nullptr) {
        tapName = description->name().empty() ? description->uuid() : description->name();
        proc.exclusive = description->isExclusive();
        for (const AudioObjectID process : description->processes())
            if (const auto pid = s.processForObject(process)) proc.pids.push_back(*pid);
    }
    proc.device = aggregate.description.subdevices.front().uid;
    const bool mutes = description != nullptr && description->muteBehavior() != ca::CATapMuteBehavior::unmuted;
    proc.hold = mutes ? holdNodeName(tapName) : std::string();
    std::string pidText = proc.exclusive ? "all but" : "";
    for (const auto pid : proc.pids) pidText += (pidText.empty() ? "" : " ") + std::to_string(pid);
    // The applications it takes, whose new processes its hold sink takes too.
    std::string apps;
    if (!proc.exclusive) {
        const auto found = s.processes();
        for (const auto pid : proc.pids)
            if (const auto it = found.find(pid); it != found.end() && it->second.bundleID)
                apps += (apps.empty() ? "" : "\n") + *it->second.bundleID;
    }
    proc.mixdownGain = description != nullptr && description->isMixdown() ? s.mixdownGain(proc) : 1.0f;

    const double rate = s.rate(*sub);
    proc.startedAt = currentHostTime();
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, ("tolvan.tap." + sanitized(tapName)).c_str(),
        PW_KEY_NODE_DESCRIPTION, aggregate.description.name.c_str(), PW_KEY_NODE_ALWAYS_PROCESS, "true", privateKey,
        "true", holdKey, proc.hold.c_str(), tapPIDsKey, pidText.c_str(), tapDeviceKey, proc.device.c_str(),
        tapNameKey, tapName.c_str(), tapAppsKey, apps.c_str(), nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", aggregate.bufferFrames, static_cast<unsigned>(rate));
    pw_properties_setf(props, tapStartedKey, "%llu", static_cast<unsigned long long>(proc.startedAt));
    proc.filter = pw_filter_new(s.core, ("tolvan.tap." + sanitized(tapName)).c_str(), props);
    if (proc.filter == nullptr) return ca::kAudioHardwareUnspecifiedError;
    pw_filter_add_listener(proc.filter, &proc.filterHook, &filterEvents, &proc);
    const char* inputNames[] = {"in_FL", "in_FR"};
    for (const char* name : inputNames)
        proc.inputs.push_back(pw_filter_add_port(proc.filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name, nullptr), nullptr, 0));
    for (std::uint32_t c = 0; c < outChannels; ++c)
        proc.outputs.push_back(pw_filter_add_port(proc.filter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                ("out_" + std::to_string(c)).c_str(), nullptr),
            nullptr, 0));
    proc.inputScratch.assign(maxQuantum * proc.inputs.size(), 0.0f);
    proc.outputScratch.assign(maxQuantum * proc.outputs.size(), 0.0f);
    proc.inputBuffers.assign(1, {});
    proc.outputBuffers.assign(1, {});
    proc.active.store(true);
    if (pw_filter_connect(proc.filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0) {
        s.stopIOProc(proc, false);
        return ca::kAudioHardwareUnspecifiedError;
    }
    // Started once the tapped streams are held and the daemon has every
    // link: the hold sink comes from its keeper, in its own time. Each change
    // of the graph wakes the wait; without a keeper the IOProc runs after
    // the deadline with the streams where they play.
    timespec deadline{};
    pw_thread_loop_get_time(s.loop, &deadline, 2 * SPA_NSEC_PER_SEC);
    s.sync();
    for (;;) {
        s.reconcile();
        if ((proc.pids.empty() && !proc.exclusive) || s.holding(proc)) break;
        if (pw_thread_loop_timed_wait_full(s.loop, &deadline) != 0) break;
    }
    s.sync();
    return ca::kAudioHardwareNoError;
}

OSStatus PipeWireHardware::stop(AudioObjectID device, ca::AudioDeviceIOProcID procID)
{
    Locked lock(impl_->loop);
    auto& s = *impl_;
    const auto it = s.ioProcs.find(procID.value);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return ca::kAudioHardwareBadObjectError;
    s.stopIOProc(*it->second, true);
    return ca::kAudioHardwareNoError;
}

std::uint64_t PipeWireHardware::currentHostTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

std::vector<ca::RunningApplication> PipeWireHardware::runningApplications()
{
    Locked lock(impl_->loop);
    std::vector<ca::RunningApplication> apps;
    for (const auto& [pid, info] : impl_->processes())
        apps.push_back({pid, info.bundleID, info.name, ca::ApplicationActivationPolicy::regular});
    return apps;
}

std::optional<ca::RunningApplication> PipeWireHardware::frontmostApplication()
{
    return desktop_ ? desktop_->frontmostApplication() : std::nullopt;
}

std::optional<std::vector<ca::WindowInfo>> PipeWireHardware::windowList() { return std::nullopt; }

// Each process answers for itself. The graph says nothing about which
// process a helper works for (a client states only its own process id), and
// what the layer above uses this for, grouping a helper's audio with its
// application, the graph already gives: helpers of one application share its
// application id, sandbox application id or binary, so they share its bundle
// identifier. A process id that is no live process of this user is unknown.
std::int32_t PipeWireHardware::responsiblePID(std::int32_t pid) { return pid > 0 && workspace::isOwnProcess(pid) ? pid : -1; }

std::uint64_t PipeWireHardware::addWorkspaceObserver(ca::WorkspaceNotification name, ca::DispatchQueue queue,
    ca::WorkspaceObserverBlock block)
{
    return desktop_ ? desktop_->addObserver(name, std::move(queue), std::move(block)) : 0;
}

void PipeWireHardware::removeWorkspaceObserver(std::uint64_t token)
{
    if (desktop_) desktop_->removeObserver(token);
}

bool PipeWireHardware::wantsFrontmostReports() { return desktop_ && desktop_->wantsFrontmostReports(); }

std::optional<std::int32_t> PipeWireHardware::reportedFrontmostProcess()
{
    return desktop_ ? desktop_->reportedFrontmostProcess() : std::nullopt;
}

ca::FrontmostReport PipeWireHardware::reportFrontmost(std::int32_t pid)
{
    return desktop_ ? desktop_->reportFrontmost(pid) : ca::FrontmostReport::notWanted;
}

} // namespace platform::pipewire
