#include "Platform/PipeWire/AudioObjects.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/AlertSounds.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>

namespace platform::pipewire {

namespace audio = platform::audio;
using audio::ObjectID;
using Change = audio::AudioHardware::Change;

AudioObjects::AudioObjects(GraphMirror& graph, std::function<void(const std::string&)> log,
    const StreamOwners& owners, ProcessTable& processTable)
    : graph_(graph), log_(std::move(log)), owners_(owners), processTable_(processTable)
{
}

// ---- devices ----------------------------------------------------------------------

bool AudioObjects::isDevice(const GraphMirror::Object& n)
{
    const NodeKind kind = nodeKind(n.props);
    if (kind != NodeKind::sink && kind != NodeKind::source && kind != NodeKind::duplex) return false;
    if (property(n.props, privateKey)) return false;
    // A node that takes a hold sink's name is none of ours, and no device
    // to play to either: sent there, a stream would be taken for held.
    if (isHoldName(property(n.props, "node.name"))) return false;
    const auto problem = deviceProblem(n.props, n.formatChannels, n.formatRate);
    // A device is listed once it is whole: the registry names a node before
    // its own properties (transport, channels) arrive, and its ports come
    // later still. Listed earlier, it would be seen as a virtual device
    // without channels, and what makes it usable would change no list.
    if (!problem) return n.infoSeen && graph_.channels(n) > 0;
    if (reportedMalformed_.insert(n.id).second)
        log("pipewire: ignoring device node " + std::to_string(n.id) + ": " + *problem);
    return false;
}

ObjectID AudioObjects::objectForNode(std::uint32_t id)
{
    auto [it, added] = nodeObjects_.emplace(id, 0);
    if (added) it->second = nextObject_++;
    return it->second;
}

std::optional<std::uint32_t> AudioObjects::nodeForObject(ObjectID object) const
{
    for (const auto& [id, o] : nodeObjects_)
        if (o == object && graph_.nodes.count(id) != 0) return id;
    return std::nullopt;
}

const GraphMirror::Object* AudioObjects::deviceNode(ObjectID object)
{
    const auto id = nodeForObject(object);
    if (!id) return nullptr;
    const GraphMirror::Object* n = graph_.node(*id);
    return n != nullptr && isDevice(*n) ? n : nullptr;
}

std::vector<ObjectID> AudioObjects::deviceList()
{
    std::vector<ObjectID> list;
    for (const auto& [id, n] : graph_.nodes)
        if (isDevice(*n)) list.push_back(objectForNode(id));
    return list;
}

ObjectID AudioObjects::defaultDevice(bool output)
{
    const auto name = graph_.defaultName(output ? "default.audio.sink" : "default.audio.source");
    if (!name) return 0;
    const GraphMirror::Object* n = graph_.nodeNamed(*name);
    if (n == nullptr || !isDevice(*n)) return 0;
    const NodeKind kind = nodeKind(n->props);
    if (kind != NodeKind::duplex && (kind == NodeKind::sink) != output) return 0;
    return objectForNode(n->id);
}

// ---- processes ----------------------------------------------------------------------

const std::map<std::int32_t, AudioObjects::ProcessInfo>& AudioObjects::processes()
{
    workOutProcesses();
    return processes_;
}

const AudioObjects::ProcessInfo* AudioObjects::process(std::int32_t pid)
{
    workOutProcesses();
    const auto it = processes_.find(pid);
    return it != processes_.end() ? &it->second : nullptr;
}

bool AudioObjects::ownsProcess(std::int32_t pid)
{
    // Only this user's processes are listed.
    if (process(pid) != nullptr) return true;
    return processTable_.askOwnedByUser(pid);
}

void AudioObjects::workOutProcesses()
{
    if (processesRevision_ == graph_.revision()) return;
    processesRevision_ = graph_.revision();
    processes_.clear();
    // Each process is named after its first stream, whatever the others
    // state (see StreamOwners).
    const auto named = owners_.processes();
    for (const auto& [id, n] : graph_.nodes) {
        // A stream a tap worker only watches is another application's.
        if (n->interest == GraphMirror::Interest::watched) continue;
        const StreamOwners::Stated& s = owners_.stated(*n);
        if (!s.stream) continue;
        // Reading what a device plays (a mixer's level meters, a recording
        // of the desktop's sound) is no use of an input: such a process
        // neither records sound nor ducks others as a call would.
        if (!s.output && owners_.readsDeviceOutput(id, *n)) continue;
        const GraphMirror::Object* client = graph_.clientOf(*n);
        if (!s.pid || !s.ownedByUser) {
            // A client's own properties may still be on their way, and
            // the streams of a process that has just ended go with it:
            // neither is malformed.
            const bool ended = s.pid && ::kill(*s.pid, 0) != 0 && errno == ESRCH;
            if (!ended && (client == nullptr || client->infoSeen) && reportedMalformed_.insert(id).second)
                log("pipewire: ignoring stream node " + std::to_string(id) + " ("
                    + loggable(property(n->props, "node.name").value_or("unnamed")) + "): "
                    + (s.pid ? "process " + std::to_string(*s.pid) + " is not one of this user's"
                             : std::string("its client has no process id from the daemon")));
            continue;
        }
        // What names no application as the service's requests can is never
        // listed, and so never stored.
        if (!s.bundleID) {
            if ((client == nullptr || client->infoSeen) && reportedMalformed_.insert(id).second)
                log("pipewire: ignoring stream node " + std::to_string(id) + " of process " + std::to_string(*s.pid)
                    + ": its application id, sandbox id, desktop entry and binary are each missing, empty, longer "
                      "than 255 bytes or hold control characters");
            continue;
        }
        const auto naming = named.find(*s.pid);
        if (naming == named.end()) continue;
        auto& info = processes_[*s.pid];
        (s.output ? info.outputs : info.inputs).push_back(id);
        if (info.bundleID) continue;
        info.bundleID = naming->second.bundleID;
        static const Properties none;
        const GraphMirror::Object* first = graph_.node(naming->second.stream);
        const GraphMirror::Object* firstClient = first != nullptr ? graph_.clientOf(*first) : nullptr;
        info.name = applicationName(first != nullptr ? first->props : none,
            firstClient != nullptr ? firstClient->props : none, *info.bundleID);
    }
    // The table keeps its answers about the processes that still have streams.
    processTable_.keepOnly(owners_.processesAsked());
    const Playing where = playing();
    for (auto& [pid, info] : processes_) info.devices = outputDevices(info.outputs, where);
}

ObjectID AudioObjects::objectForProcess(std::int32_t pid)
{
    auto [it, added] = processObjects_.emplace(pid, 0);
    if (added) it->second = nextObject_++;
    return it->second;
}

std::optional<std::int32_t> AudioObjects::processForObject(ObjectID object) const
{
    for (const auto& [pid, o] : processObjects_)
        if (o == object) return pid;
    return std::nullopt;
}

bool AudioObjects::running(const std::vector<std::uint32_t>& streams) const
{
    return std::any_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
        const GraphMirror::Object* n = graph_.node(id);
        return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
    });
}

bool AudioObjects::movedAway(const std::vector<std::uint32_t>& streams) const
{
    return std::any_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
        const auto subject = graph_.defaults.find(id);
        return subject != graph_.defaults.end() && subject->second.count(previousTargetKey) != 0
            && !graph_.holdNamedBy(graph_.target(id));
    });
}

bool AudioObjects::sentElsewhere(const std::vector<std::uint32_t>& streams) const
{
    return std::any_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
        const auto subject = graph_.defaults.find(id);
        return subject != graph_.defaults.end() && subject->second.count(movedToKey) != 0
            && graph_.holdNamedBy(graph_.target(id));
    });
}

AudioObjects::Playing AudioObjects::playing() const
{
    Playing result;
    for (const auto& [id, link] : graph_.links) result.linkedTo[link.outputNode].push_back(link.inputNode);
    const auto serial = [](const GraphMirror::Object& n) { return integerProperty(n.props, "object.serial").value_or(n.id); };
    for (const auto& [id, n] : graph_.nodes) {
        if (const auto name = property(n->props, "node.name")) {
            result.named.emplace(*name, n.get());
            if (graph_.isOwnHold(*n)) result.holds[*name] = n.get();
        }
        const auto hold = property(n->props, holdKey);
        // Only the service's own taps say where a hold sink is heard; a
        // node of another client that states the key is no tap.
        if (!hold || !graph_.isOurs(*n)) continue;
        const GraphMirror::Object*& newest = result.newestTap[*hold];
        if (newest == nullptr || serial(*n) > serial(*newest)) newest = n.get();
    }
    return result;
}

const GraphMirror::Object* AudioObjects::heardThrough(const GraphMirror::Object& hold, const Playing& playing) const
{
    const auto name = property(hold.props, "node.name");
    const auto tap = name ? playing.newestTap.find(*name) : playing.newestTap.end();
    const GraphMirror::Object* newest = tap != playing.newestTap.end() ? tap->second : nullptr;
    const auto device = newest != nullptr ? property(newest->props, tapDeviceKey) : property(hold.props, holdDeviceKey);
    return device ? playing.nodeNamed(*device) : nullptr;
}

const GraphMirror::Object* AudioObjects::movedTo(std::uint32_t stream, const Playing& playing) const
{
    const auto subject = graph_.defaults.find(stream);
    if (subject == graph_.defaults.end()) return nullptr;
    const auto it = subject->second.find(movedToKey);
    if (it == subject->second.end()) return nullptr;
    const auto name = it->second == "-1" ? graph_.defaultName("default.audio.sink") : std::optional(it->second);
    return name ? playing.nodeNamed(*name) : nullptr;
}

std::vector<ObjectID> AudioObjects::outputDevices(const std::vector<std::uint32_t>& streams, const Playing& playing)
{
    std::vector<ObjectID> result;
    const auto add = [&](const GraphMirror::Object* sink) {
        if (sink == nullptr || !isDevice(*sink)) return;
        const ObjectID object = objectForNode(sink->id);
        if (std::find(result.begin(), result.end(), object) == result.end()) result.push_back(object);
    };
    // A stream sent to a hold sink is heard where its tap plays, whatever the
    // session manager links it to meanwhile: one that cannot link to a hold
    // sink yet (just made, on a loaded machine) links the stream to the
    // default output for a moment, which is no one's move. One that another
    // tool sent to a device while held is heard there once its tap follows
    // it: it plays there as far as anyone asks.
    for (const std::uint32_t stream : streams) {
        const auto sentTo = graph_.holdNamedBy(graph_.target(stream));
        const auto own = sentTo ? playing.holds.find(*sentTo) : playing.holds.end();
        const GraphMirror::Object* hold = own != playing.holds.end() ? own->second : nullptr;
        const GraphMirror::Object* device = hold != nullptr ? movedTo(stream, playing) : nullptr;
        if (device == nullptr && hold != nullptr) device = heardThrough(*hold, playing);
        // One whose hold sink another tool removed is held still (it is made
        // again for its tap), though linked to the default output meanwhile.
        if (hold == nullptr && sentTo) {
            const auto tap = playing.newestTap.find(*sentTo);
            const auto heard = tap != playing.newestTap.end() ? property(tap->second->props, tapDeviceKey) : std::nullopt;
            device = heard ? playing.nodeNamed(*heard) : nullptr;
        }
        if (device != nullptr) {
            add(device);
            continue;
        }
        const auto links = playing.linkedTo.find(stream);
        if (links == playing.linkedTo.end()) continue;
        for (const std::uint32_t to : links->second) {
            const GraphMirror::Object* sink = graph_.node(to);
            if (sink != nullptr && graph_.isOwnHold(*sink)) sink = heardThrough(*sink, playing);
            add(sink);
        }
    }
    return result;
}

bool AudioObjects::playsBesideTheDefault(std::uint32_t stream) const
{
    const auto defaultOutput = graph_.defaultName("default.audio.sink");
    return std::any_of(graph_.links.begin(), graph_.links.end(), [&](const auto& entry) {
        if (entry.second.outputNode != stream) return false;
        const GraphMirror::Object* to = graph_.node(entry.second.inputNode);
        if (to == nullptr || nodeKind(to->props) != NodeKind::sink) return false;
        return property(to->props, "node.name") != defaultOutput;
    });
}

bool AudioObjects::followDefaultOutput(const std::vector<std::uint32_t>& streams) const
{
    // The session manager's rule: the metadata's "target.object", else its
    // "target.node", else the stream's own properties name the target; none,
    // or -1, is the default output (the session manager writes a
    // "target.node" of -1 for a stream that asked for the device that was
    // the default then, which follows the default from then on).
    return std::all_of(streams.begin(), streams.end(), [&](std::uint32_t id) {
        const GraphMirror::Object* n = graph_.node(id);
        if (n == nullptr) return true;
        static const std::map<std::string, std::string> none;
        const auto subject = graph_.defaults.find(id);
        const auto& keys = subject != graph_.defaults.end() ? subject->second : none;
        const auto value = [&](const char* key) -> std::optional<std::string> {
            const auto it = keys.find(key);
            if (it == keys.end() || it->second.empty()) return std::nullopt;
            return it->second;
        };
        auto chosen = value("target.object");
        if (graph_.holdNamedBy(chosen)) chosen = value(previousTargetKey);
        // One that asked never to be moved (a PulseAudio client's "don't
        // move") stays where it plays when the default output changes: it
        // goes with the default output only while it plays there.
        else if (property(n->props, "node.dont-reconnect") == "true" && playsBesideTheDefault(id)) return false;
        if (!chosen) chosen = value("target.node");
        if (!chosen) chosen = property(n->props, "target.object");
        if (!chosen) chosen = property(n->props, "node.target");
        return !chosen || chosen->empty() || *chosen == "-1";
    });
}

// ---- listeners ----------------------------------------------------------------------

std::uint64_t AudioObjects::addListener(Change what, ObjectID object, audio::DispatchQueue queue,
    std::function<void()> changed)
{
    const std::uint64_t token = nextListener_++;
    listeners_.push_back({token, what, object, std::move(queue),
        std::make_shared<const std::function<void()>>(std::move(changed))});
    return token;
}

bool AudioObjects::removeListener(std::uint64_t token)
{
    const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.token == token; });
    if (it == listeners_.end()) return false;
    listeners_.erase(it);
    return true;
}

void AudioObjects::notify(Change what, ObjectID object)
{
    // The changes of the whole graph are told whatever object was named.
    const bool ofObject = what == Change::deviceSampleRate || what == Change::deviceAlive
        || what == Change::deviceOutputChannels || what == Change::processPlaying || what == Change::processDevices;
    for (const auto& l : listeners_) {
        if (l.what != what || (ofObject && l.object != object) || !l.queue) continue;
        l.queue->async([changed = l.changed] { (*changed)(); });
    }
}

void AudioObjects::tellListeners()
{
    Snapshot now;
    now.devices = deviceList();
    now.defaultOutput = defaultDevice(true);
    now.defaultInput = defaultDevice(false);
    now.alertSounding = running(eventSounds(graph_));
    for (const ObjectID object : now.devices) {
        const auto id = nodeForObject(object);
        const GraphMirror::Object* n = id ? graph_.node(*id) : nullptr;
        if (n == nullptr) continue;
        now.deviceValues[object] = {graph_.rate(*n), static_cast<double>(graph_.channels(*n))};
    }
    const auto& found = processes();
    for (const auto& [pid, info] : found) {
        const ObjectID object = objectForProcess(pid);
        now.processes.push_back(object);
        std::vector<std::uint32_t> values{running(info.outputs) ? 1u : 0u};
        values.insert(values.end(), info.devices.begin(), info.devices.end());
        now.processValues[object] = values;
    }
    for (auto it = processObjects_.begin(); it != processObjects_.end();)
        it = found.count(it->first) == 0 ? processObjects_.erase(it) : std::next(it);

    if (now.devices != told_.devices) notify(Change::deviceList);
    if (now.processes != told_.processes) notify(Change::processList);
    if (now.defaultOutput != told_.defaultOutput) notify(Change::defaultOutput);
    if (now.defaultInput != told_.defaultInput) notify(Change::defaultInput);
    if (now.alertSounding != told_.alertSounding) notify(Change::alertSounding);
    for (const auto& [object, old] : told_.deviceValues) {
        const auto it = now.deviceValues.find(object);
        if (it == now.deviceValues.end()) {
            notify(Change::deviceAlive, object);
            continue;
        }
        if (it->second[0] != old[0]) notify(Change::deviceSampleRate, object);
        if (it->second[1] != old[1]) notify(Change::deviceOutputChannels, object);
    }
    for (const auto& [object, old] : told_.processValues) {
        const auto it = now.processValues.find(object);
        if (it == now.processValues.end()) continue;
        if (it->second[0] != old[0]) notify(Change::processPlaying, object);
        if (std::vector<std::uint32_t>(it->second.begin() + 1, it->second.end())
            != std::vector<std::uint32_t>(old.begin() + 1, old.end()))
            notify(Change::processDevices, object);
    }
    for (const auto& [object, values] : now.processValues)
        if (told_.processValues.count(object) == 0 && values[0] != 0) notify(Change::processPlaying, object);
    told_ = std::move(now);
}

} // namespace platform::pipewire
