#include "Platform/PipeWire/GraphConnection.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/RealTimePriority.hpp"
#include "Platform/PipeWire/WorkerView.hpp"

#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <unistd.h>

namespace platform::pipewire {

namespace audio = platform::audio;
using audio::DeviceID;
using audio::ObjectID;
using Change = audio::AudioHardware::Change;

std::uint64_t monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

namespace {

// Who this process is among the graph's clients.
GraphMirror::Client mirrorClient(const PipeWireOptions& options)
{
    GraphMirror::Client client;
    client.name = options.clientName;
    client.tellsOfTheSessionManager = options.holdsTappedStreams;
    // The keeper is the service; any other process of ours is a worker it started.
    client.servicePID = options.holdsTappedStreams ? ::getpid() : ::getppid();
    if (options.holdsTappedStreams) {
        client.workerProgram = options.workerProgram.string();
    } else {
        // By its path, as the other workers' are read: a worker whose file an
        // upgrade replaced runs a program the system calls "(deleted)".
        client.workerProgram = platform::process::programOf(::getpid());
    }
    return client;
}

} // namespace

GraphConnection::GraphConnection(PipeWireOptions o)
    : options_(std::move(o)),
      graph(GraphMirror::Events{options_.log, [this] { refresh(); },
          [this](std::uint32_t id) {
              holds.forget(id);
              objects.forget(id);
              alerts.forget(id);
              owners.forget(id);
          },
          [this](std::uint32_t subject, const char* key, const char* value) { holds.defaultSet(subject, key, value); },
          [this] { holds.defaultsCleared(); }, [this] { scheduleReconnect(0); }},
          mirrorClient(options_)),
      processTable(options_.processTable),
      owners(graph, options_.desktopEntry, processTable),
      holds(graph, options_.log, owners, options_.moveMarked),
      objects(graph, options_.log, owners, processTable),
      alerts(graph),
      rates(graph),
      anchors(graph)
{
    if (options_.holdsTappedStreams) holds.recordIn(options_.holdRecord);
    else if (!options_.holdRecord.empty()) holds.followRecordIn(options_.holdRecord);
    if (options_.workerScope) graph.view = workerView(owners, [this]() -> const audio::AudioHardware::WorkerScope& {
        return *options_.workerScope;
    });
}

// What the real-time priority of this process's audio thread is (its
// workers ask the same way, with the same limits).
std::string GraphConnection::priorityLine() const
{
    const auto priority = graph.dataThreadPriority();
    return priority ? "pipewire: the audio threads run at real-time priority " + std::to_string(*priority)
                    : realTimeRefusalLine(rtkitInstalled());
}

void GraphConnection::reportRefusedPriority()
{
    // Refused as the service was, it adds nothing to the service's line.
    if (!graph.dataThreadPriority() && !std::exchange(reportedRefusal, true)) {
        const char* service = std::getenv(serviceAudioThreadVariable);
        if (service == nullptr || std::string_view(service) != "refused") log(priorityLine());
    }
}

bool GraphConnection::viewAs(const audio::AudioHardware::WorkerScope& scope)
{
    if (!options_.workerScope) return false;
    options_.workerScope = scope;
    graph.review();
    return true;
}

// Loop lock held.
void GraphConnection::scheduleReconnect(double after)
{
    if (reconnectPending || !reconnects) return;
    reconnectPending = true;
    reconnects->after(after, [this] { reconnect(); });
}

void GraphConnection::reconnect()
{
    Locked lock(graph.loop);
    reconnectPending = false;
    if (graph.connected) return;
    // At once, when the loss is first handled: what this process kept in
    // the graph went with the daemon, and the listeners hear that every
    // device and process went too. The first attempt comes after a pause.
    if (graph.core != nullptr) {
        forgetConnection();
        graph.dropConnection();
        objects.tellListeners();
        scheduleReconnect(reconnectPause);
        return;
    }
    bool held = false;
    const bool back = graph.reconnect([this, &held] {
        held = holdFromTheFirstLook();
        holds.settled = true;
        reconcile();
    });
    if (!back) {
        scheduleReconnect(reconnectPause);
        reconnectPause = std::min(reconnectPause * 2, longestReconnectPause);
        return;
    }
    if (held) waitForOwnLevels();
    looked = true;
    reconnectPause = firstReconnectPause;
    graph.log("pipewire: connected to the daemon again");
    refresh();
    // Reachable from now on (see PipeWireAudio::reachable): its listeners
    // learn it even where the graph's devices were told to them while the
    // look was under way and have not changed since.
    objects.notify(Change::deviceList);
}

// Every tap is made anew from a first look at the graph, as the keeper
// starts and once a daemon that restarted is back (its applications
// reconnect at their own level, none held, their hold sinks gone with the
// old daemon): what the user set is held from that look until the taps
// play it. Whether any application is held so.
bool GraphConnection::holdFromTheFirstLook()
{
    if (!options_.holdsTappedStreams || !options_.heldFromTheStart) return false;
    const auto held = options_.heldFromTheStart();
    for (const auto& app : held) holds.holdFromTheStart(app.tapName, app.bundleID, {app.gain, app.muted}, app.tapOnly, app.device);
    if (!held.empty())
        log("pipewire: " + std::to_string(held.size())
            + " application(s) play at their level in Tolvan, or silent where only their taps can play them as set,"
              " from the first look at the graph until their taps play them");
    return !held.empty();
}

// Drops everything of this process's that lived on the old connection:
// its processing filters (a processing cycle stays, stopped, until its
// owner stops or removes it), output groups' sinks (made anew when the group is),
// hold sinks, the nodes that force devices' rates, the alert sounds it
// sent and what it knew of the graph's objects.
void GraphConnection::forgetConnection()
{
    looked = false;
    for (auto& [id, proc] : filters) {
        proc->deactivate();
        proc->close();
    }
    for (auto& [id, own] : ownDevices) own.group.remove();
    holds.connectionLost();
    alerts.connectionLost();
    rates.clear();
    anchors.connectionLost();
    objects.connectionLost();
    owners.connectionLost();
}

// Tells listeners what changed, then brings what this process keeps in
// the graph in line with it.
void GraphConnection::refresh()
{
    objects.tellListeners();
    for (auto& [id, own] : ownDevices)
        if (!own.description.members.empty() && !graph.nodeNamed(own.description.members.front()))
            objects.notify(Change::deviceAlive, id);
    reconcile();
    if (auto held = holds.heldTaps(); held != toldHeldTaps) {
        toldHeldTaps = std::move(held);
        for (const auto& [token, observer] : holdObservers) observer.first->async(observer.second);
    }
    // Wakes a caller waiting for the graph to change (see start).
    pw_thread_loop_signal(graph.loop, false);
}

void GraphConnection::reconcile()
{
    if (!graph.connected) return;
    // A worker reads the keeper's record of its hold sinks again whenever
    // it sees a hold sink the record did not name (see
    // StreamHolds::followRecordIn): the keeper names one in its record once
    // it sees it in the graph, before it sends any stream there, and the
    // worker reads or feeds one only once the record names it. Not by
    // watching the record's folder: a process that holds a watch ends only
    // once the kernel has let the watch go, which on a busy machine takes
    // from tens to hundreds of milliseconds, and a worker killed outright
    // would keep its application silent that much longer before its
    // replacement could take over.
    if (!options_.holdsTappedStreams) {
        if (graph.seesUnrecordedHold()) holds.recordChanged();
        holds.readKeepersRecord();
    }
    if (options_.holdsTappedStreams) {
        holds.reconcile();
        anchors.reconcile();
        alerts.reconcile();
        rates.reconcile();
    }
    for (auto& [id, proc] : filters) {
        // A longer quantum the settings now allow is made ready before
        // the graph runs one.
        if (proc->isOpen()) proc->prepareCycles(graph.longestQuantumAhead());
        if (!proc->linkable()) continue;
        // Only into a hold sink the device drives already: one that
        // drove its new streams alone for a moment, at the period they
        // ask for, then joined the device's period can leave a stream
        // PipeWire 0.3.65 resamples linked and running with its buffers
        // never taken again.
        if (proc->joinsHoldToDevice(graph)) holds.takeStreams(proc->scope, proc->nodeID());
        holds.quietWhileHeardElsewhere(proc->scope, proc->nodeID());
        proc->reconcileLinks(graph, holds);
    }
    for (auto& [id, own] : ownDevices)
        if (own.group.exists()) own.group.reconcile(graph, own.description);
}

std::uint64_t GraphConnection::observeHolds(audio::DispatchQueue queue, std::function<void()> changed)
{
    const std::uint64_t token = nextHoldObserver++;
    holdObservers.emplace(token, std::make_pair(std::move(queue), std::move(changed)));
    return token;
}

// Waits (half a second at most) until each stream given its own level
// plays at it (its client applies it; the daemon then says so).
void GraphConnection::waitForOwnLevels()
{
    timespec deadline{};
    pw_thread_loop_get_time(graph.loop, &deadline, SPA_NSEC_PER_SEC / 2);
    while (!holds.levelsApplied())
        if (pw_thread_loop_timed_wait_full(graph.loop, &deadline) != 0) break;
}

// ---- the connection's life

std::shared_ptr<GraphConnection> GraphConnection::connect(PipeWireOptions options)
{
    // Each binary's entry is looked for once: the folders are read on every change of the graph otherwise.
    options.desktopEntry = desktop::cachedDesktopEntryLookup(
        options.desktopEntry ? options.desktopEntry : desktop::desktopEntryLookup(desktop::applicationFolders()));
    auto connection = std::make_shared<GraphConnection>(std::move(options));
    auto& s = *connection;
    bool held = false;
    const bool connected = s.graph.connect([&s, &held] {
        held = s.holdFromTheFirstLook();
        s.holds.settled = true;
        s.reconcile();
    });
    if (!connected) return nullptr;
    s.everConnected = true;
    {
        Locked lock(s.graph.loop);
        // The first look is done once the streams held from it play at their
        // applications' levels (their clients apply them; a moment at most).
        if (held) s.waitForOwnLevels();
        s.looked = true;
    }
    if (s.options().holdsTappedStreams) {
        s.log(s.priorityLine());
        // Its workers, started later, learn what it was granted (see
        // serviceAudioThreadVariable). Set before any worker exists; glibc
        // keeps the old environment readable for a concurrent getenv.
        ::setenv(serviceAudioThreadVariable, s.graph.dataThreadPriority() ? "realtime" : "refused", 1);
    }
    return connection;
}

GraphConnection::~GraphConnection()
{
    // One that never connected has nothing in the graph.
    if (!everConnected) return;
    // No attempt to reconnect starts from now on; one under way ends first.
    std::unique_ptr<dispatch::SerialQueue> ending;
    {
        Locked lock(graph.loop);
        ending = std::move(reconnects);
    }
    ending.reset();
    {
        Locked lock(graph.loop);
        for (auto& [id, proc] : filters) stopFilter(*proc, true);
        filters.clear();
        if (options_.holdsTappedStreams && graph.connected) {
            // Before the holds end, whose last sync sees the alert sounds' writes out too.
            alerts.release();
            holds.endHolds();
            rates.clear();
        }
    }
    graph.disconnect();
}

std::size_t GraphConnection::mirroredObjects()
{
    Locked lock(graph.loop);
    // The objects announced, then their own properties.
    graph.sync();
    graph.sync();
    graph.judge();
    return graph.objectCount();
}

std::size_t GraphConnection::mirroredProperties()
{
    Locked lock(graph.loop);
    graph.sync();
    graph.sync();
    graph.judge();
    return graph.propertyCount();
}

// ---- processing's filters and taps

void GraphConnection::stopFilter(TapFilter& proc, bool releaseStreams)
{
    proc.deactivate();
    if (!proc.isOpen()) return;
    // A replacement reading the same hold sink keeps the streams there;
    // so does a newer tap of the same name that holds them on a sink of
    // another layout: it takes them from ours, and a release now would
    // clear the target it has just written. The keeper says so outright
    // when it retires this process (tapsTakenOver): this mirror may not
    // show the newer tap yet.
    const std::uint32_t own = proc.nodeID();
    const GraphMirror::Object* self = graph.node(own);
    const auto ownName = self != nullptr ? property(self->props, PW_KEY_NODE_NAME) : std::nullopt;
    const auto ownStart = self != nullptr ? integerProperty(self->props, tapStartedKey) : std::nullopt;
    const bool replaced = takenOver || std::any_of(graph.nodes.begin(), graph.nodes.end(), [&](const auto& entry) {
        if (entry.first == own || !graph.isOurs(*entry.second)) return false;
        const auto hold = property(entry.second->props, holdKey);
        if (hold == proc.scope.hold) return true;
        return ownName && ownStart && hold && !hold->empty()
            && property(entry.second->props, PW_KEY_NODE_NAME) == ownName
            && integerProperty(entry.second->props, tapStartedKey).value_or(0) > *ownStart;
    });
    if (releaseStreams && !replaced && !proc.scope.hold.empty()) {
        holds.letGo(proc.scope);
        graph.sync(); // the streams are on their way back before the filter goes
        waitUntilLeft(proc.scope.hold);
    }
    proc.close();
}

ObjectID GraphConnection::addTap(Tap tap)
{
    const ObjectID made = objects.newObject();
    taps.emplace(made, std::move(tap));
    return made;
}

const GraphConnection::Tap* GraphConnection::findTap(ObjectID tap) const
{
    const auto it = taps.find(tap);
    return it != taps.end() ? &it->second : nullptr;
}

const GraphConnection::OwnDevice* GraphConnection::findOwnDevice(DeviceID device) const
{
    const auto it = ownDevices.find(device);
    return it != ownDevices.end() ? &it->second : nullptr;
}

bool GraphConnection::removeOwnDevice(DeviceID device)
{
    const auto it = ownDevices.find(device);
    if (it == ownDevices.end()) return false;
    removeFiltersOn(device);
    it->second.group.remove();
    ownDevices.erase(it);
    return true;
}

std::uint64_t GraphConnection::addFilter(DeviceID device, audio::AudioCycleFunction cycle)
{
    auto proc = std::make_unique<TapFilter>(nextFilter++, device, std::move(cycle), [this] { reconcile(); });
    proc->setChainLoading(chainLoading);
    const std::uint64_t made = proc->id;
    filters[made] = std::move(proc);
    return made;
}

TapFilter* GraphConnection::filterFor(DeviceID device, std::uint64_t filter)
{
    const auto it = filters.find(filter);
    return it != filters.end() && it->second->device == device ? it->second.get() : nullptr;
}

const TapFilter* GraphConnection::filterNumbered(std::uint64_t filter) const
{
    const auto it = filters.find(filter);
    return it != filters.end() ? it->second.get() : nullptr;
}

std::vector<const TapFilter*> GraphConnection::holdReaders() const
{
    std::vector<const TapFilter*> readers;
    for (const auto& [id, proc] : filters)
        if (proc->isOpen() && !proc->scope.hold.empty()) readers.push_back(proc.get());
    return readers;
}

void GraphConnection::removeFilter(std::uint64_t filter)
{
    const auto it = filters.find(filter);
    if (it == filters.end()) return;
    stopFilter(*it->second, true);
    filters.erase(it);
}

void GraphConnection::removeFiltersOn(DeviceID device)
{
    std::erase_if(filters, [&](const auto& entry) {
        if (entry.second->device != device) return false;
        stopFilter(*entry.second, true);
        return true;
    });
}

void GraphConnection::setChainLoading(bool loading)
{
    chainLoading = loading;
    for (const auto& [id, proc] : filters) proc->setChainLoading(loading);
}

// Waits (a moment at most) until the session manager has linked the
// streams let go from the hold sink `hold` elsewhere. The filter that
// goes keeps the hold sink in the device's group until then: a hold
// sink left alone with them would drive them at the period they ask
// for before they join their device's (see reconcile).
void GraphConnection::waitUntilLeft(const std::string& hold)
{
    const auto left = [&] {
        const GraphMirror::Object* sink = graph.ownHold(hold);
        return sink == nullptr || std::none_of(graph.links.begin(), graph.links.end(), [&](const auto& entry) {
            return entry.second.inputNode == sink->id && graph.holdNamedBy(graph.target(entry.second.outputNode)) != hold;
        });
    };
    timespec deadline{};
    pw_thread_loop_get_time(graph.loop, &deadline, SPA_NSEC_PER_SEC / 2);
    while (!left())
        if (pw_thread_loop_timed_wait_full(graph.loop, &deadline) != 0) return;
}

// The quantum the filter processing one of our devices runs at: that of
// its last cycle, else the graph's.
std::uint32_t GraphConnection::quantumOf(DeviceID device) const
{
    for (const auto& [id, proc] : filters)
        if (proc->device == device && proc->quantum() != 0) return proc->quantum();
    return graph.graphQuantum();
}

// The channel positions a tap delivers to a private device that plays to
// `device`: the stream of that very device (not a mixdown) has its
// channels, so a surround application keeps its surround on a surround
// device; anything else is stereo, folded as the streams' own
// conversion folds it.
std::vector<std::string> GraphConnection::tapLayout(const Tap& tap, const std::string& device) const
{
    const bool ownStream = !tap.streamOf.empty() && tap.streamOf == device;
    const GraphMirror::Object* n = ownStream ? graph.nodeNamed(device) : nullptr;
    const std::uint32_t channels = n != nullptr ? graph.channels(*n) : 0;
    if (channels <= 2 || channels > maxHoldChannels) return {"FL", "FR"};
    return channelPositions(channels, property(n->props, "audio.position"));
}

// The number of channels tap `tap` delivers to a private device that plays
// to `device` (2 when unknown).
std::uint32_t GraphConnection::tapChannels(ObjectID tap, const std::string& device) const
{
    const auto it = taps.find(tap);
    return it != taps.end() ? static_cast<std::uint32_t>(tapLayout(it->second, device).size()) : 2;
}

// ---- what a device's handle names

std::optional<DeviceObject> findDevice(GraphConnection& s, DeviceID object)
{
    if (!s.graph.connected) return std::nullopt;
    if (s.objects.processForObject(object) || s.findTap(object) != nullptr) return std::nullopt;
    DeviceObject found;
    if (const auto* own = s.findOwnDevice(object)) {
        found.own = own;
        const auto& members = found.own->description.members;
        if (!members.empty()) found.sub = s.graph.nodeNamed(members.front());
        return found;
    }
    found.node = s.objects.deviceNode(object);
    if (found.node == nullptr) return std::nullopt;
    return found;
}

std::vector<std::int64_t> streamChannels(GraphConnection& s, const DeviceObject& device, bool input)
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

std::optional<double> deviceRate(GraphConnection& s, DeviceID device)
{
    const auto found = findDevice(s, device);
    if (!found) return std::nullopt;
    if (found->own != nullptr) return found->sub != nullptr ? s.graph.rate(*found->sub) : s.graph.graphRate();
    return s.graph.rate(*found->node);
}

} // namespace platform::pipewire
