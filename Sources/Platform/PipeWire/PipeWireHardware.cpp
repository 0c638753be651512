#include "Platform/PipeWire/PipeWireHardware.hpp"

#include "Platform/Dispatch/SerialQueue.hpp"
#include "Platform/PipeWire/AlertSounds.hpp"
#include "Platform/PipeWire/AudioObjects.hpp"
#include "Platform/PipeWire/FolderWatch.hpp"
#include "Platform/PipeWire/ForcedRates.hpp"
#include "Platform/PipeWire/GraphMirror.hpp"
#include "Platform/PipeWire/GroupSink.hpp"
#include "Platform/PipeWire/HoldAnchors.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/StreamHolds.hpp"
#include "Platform/PipeWire/TapFilter.hpp"
#include "Platform/PipeWire/VolumeParams.hpp"
#include "Platform/PipeWire/WorkerView.hpp"

#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "Support/UUID.hpp"

#include <spa/pod/builder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

namespace platform::pipewire {

namespace ca = platform::audio;
using ca::DeviceID;
using ca::ObjectID;
using Change = ca::AudioHardware::Change;

namespace {

// What the backend refused, as the service shows a backend's reason: four
// characters.
constexpr std::int32_t reason(const char (&text)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}
constexpr std::int32_t taken = 0;
// The daemon is not connected.
constexpr std::int32_t notConnected = reason("stop");
// The graph does not do what was asked.
constexpr std::int32_t refused = reason("nope");
// No such tap, private device or process of ours.
constexpr std::int32_t noSuchObject = reason("!obj");
// The device a private device plays to is not in the graph.
constexpr std::int32_t noSuchDevice = reason("!dev");
// The daemon did not make the node.
constexpr std::int32_t notMade = reason("what");

std::uint64_t monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

// The backend's state: the graph mirror and what this process keeps in it.
struct PipeWireHardware::Impl {
    // A private tap of processes: the streams it takes, held (under its
    // name) while a filter of ours reads them.
    struct Tap {
        std::string uuid;
        std::string name;
        std::vector<ObjectID> processes;
        // The device whose stream it takes (every channel); empty: a stereo
        // mixdown of the processes' streams wherever they play.
        std::string streamOf;
    };
    // A device of ours: the private device a tap plays through to its one
    // member, or an output group (a sink everyone sees) that plays to each
    // member, the first leading.
    struct Aggregate {
        ca::AudioHardware::CombinedOutput description;
        bool isPrivate = true;
        // A private device's tap, which is its input.
        ObjectID tap = 0;
        // An output group's sink.
        GroupSink group;
    };

    explicit Impl(Options o)
        : options(std::move(o)),
          graph(GraphMirror::Events{options.log, [this] { refresh(); },
              [this](std::uint32_t id) {
                  holds.forget(id);
                  objects.forget(id);
                  alerts.forget(id);
                  owners.forget(id);
              },
              [this](std::uint32_t subject, const char* key, const char* value) { holds.defaultSet(subject, key, value); },
              [this] { holds.defaultsCleared(); }, [this] { scheduleReconnect(0); }}),
          processTable(options.processTable),
          owners(graph, options.desktopEntry, processTable),
          holds(graph, options.log, owners),
          objects(graph, options.log, owners, processTable),
          alerts(graph),
          rates(graph),
          anchors(graph)
    {
        graph.tellsOfTheSessionManager = options.holdsTappedStreams;
        // The keeper is the service; any other process of ours is a worker it started.
        graph.servicePID = options.holdsTappedStreams ? ::getpid() : ::getppid();
        if (options.holdsTappedStreams) {
            graph.workerProgram = options.workerProgram.string();
        } else {
            std::error_code error;
            const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
            if (!error) graph.workerProgram = self.string();
        }
        if (options.holdsTappedStreams) holds.recordIn(options.holdRecord);
        else if (!options.holdRecord.empty()) holds.followRecordIn(options.holdRecord);
        if (options.workerScope) graph.view = workerView(owners, [this]() -> const ca::AudioHardware::WorkerScope& {
            return *options.workerScope;
        });
    }

    Options options;
    GraphMirror graph;
    // What the process table said of the graph's clients.
    ProcessTable processTable;
    // Whose each stream is.
    StreamOwners owners;
    StreamHolds holds;
    AudioObjects objects;
    // Where the keeper sends the system's alert sounds.
    AlertSounds alerts;
    // The rates the keeper set for devices.
    ForcedRates rates;
    // What keeps the keeper's hold sinks in their devices' groups.
    HoldAnchors anchors;
    // Our own taps, private aggregates and IOProcs.
    std::map<ObjectID, Tap> taps;
    std::map<DeviceID, Aggregate> aggregates;
    std::map<std::uint64_t, std::unique_ptr<TapFilter>> ioProcs;
    std::uint64_t nextIOProc = 1;
    bool reportedRefusal = false;
    // A newer tap in another process holds the streams (see tapsTakenOver).
    bool takenOver = false;
    // See chainLoading.
    bool chainLoading = false;
    // What the hold observers were last told, and who they are.
    std::vector<std::string> toldHeldTaps;
    std::map<std::uint64_t, std::pair<ca::DispatchQueue, std::function<void()>>> holdObservers;
    std::uint64_t nextHoldObserver = 1;
    // What startProcessing made, by the number it answered.
    struct MadeProcessing {
        ObjectID tap = 0;
        DeviceID device = 0;
        std::uint64_t cycle = 0;
    };
    std::mutex processingsLock;
    std::map<std::uint64_t, MadeProcessing> processings;
    std::uint64_t nextProcessing = 1;

    void log(const std::string& line) const
    {
        if (options.log) options.log(line);
    }

    // What the real-time priority of this process's audio thread is (its
    // workers ask the same way, with the same limits).
    std::string priorityLine() const
    {
        const auto priority = graph.dataThreadPriority();
        return priority ? "pipewire: the audio threads run at real-time priority " + std::to_string(*priority)
                        : realTimeRefusalLine(rtkitInstalled());
    }

    // A daemon that goes away (stopped, crashed, restarted by an upgrade) is
    // connected to again once one answers: attempts on a queue of their own
    // after pauses that double from a quarter second up to one second. Not
    // at once: a daemon that is stopping still accepts connections for a
    // moment, and the pause lets this process's listeners see the loss
    // before anything is read again. Ended first when the backend goes.
    static constexpr double firstReconnectPause = 0.25;
    static constexpr double longestReconnectPause = 1.0;
    std::unique_ptr<dispatch::SerialQueue> reconnects = std::make_unique<dispatch::SerialQueue>("tolvan.pipewire-reconnect");
    double reconnectPause = firstReconnectPause;
    bool reconnectPending = false; // loop lock

    // Loop lock held.
    void scheduleReconnect(double after)
    {
        if (reconnectPending || !reconnects) return;
        reconnectPending = true;
        reconnects->after(after, [this] { reconnect(); });
    }

    void reconnect()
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
        const bool back = graph.reconnect([this] {
            holds.settled = true;
            reconcile();
        });
        if (!back) {
            scheduleReconnect(reconnectPause);
            reconnectPause = std::min(reconnectPause * 2, longestReconnectPause);
            return;
        }
        reconnectPause = firstReconnectPause;
        graph.log("pipewire: connected to the daemon again");
        refresh();
    }

    // Drops everything of this process's that lived on the old connection:
    // its IOProcs' filters (an IOProc stays, stopped, until its owner stops
    // or destroys it), output groups' sinks (made anew when the group is),
    // hold sinks, the nodes that force devices' rates, the alert sounds it
    // sent and what it knew of the graph's objects.
    void forgetConnection()
    {
        for (auto& [id, proc] : ioProcs) {
            proc->deactivate();
            proc->close();
        }
        for (auto& [id, aggregate] : aggregates) aggregate.group.remove();
        holds.connectionLost();
        alerts.connectionLost();
        rates.clear();
        anchors.connectionLost();
        objects.connectionLost();
        owners.connectionLost();
    }

    // Tells listeners what changed, then brings what this process keeps in
    // the graph in line with it.
    void refresh()
    {
        objects.tellListeners();
        for (auto& [id, aggregate] : aggregates)
            if (!aggregate.description.members.empty() && !graph.nodeNamed(aggregate.description.members.front()))
                objects.notify(Change::deviceAlive, id);
        reconcile();
        if (auto held = holds.heldTaps(); held != toldHeldTaps) {
            toldHeldTaps = std::move(held);
            for (const auto& [token, observer] : holdObservers) observer.first->async(observer.second);
        }
        // Wakes a caller waiting for the graph to change (see start).
        pw_thread_loop_signal(graph.loop, false);
    }

    // A worker reads the keeper's record of its hold sinks again whenever
    // the keeper writes it (see StreamHolds::followRecordIn): the record
    // names a hold sink once the keeper sees it in the graph, and the
    // worker sends its streams there only once it does. Loop lock held.
    FolderWatch recordWatch;
    void watchRecord()
    {
        if (options.holdsTappedStreams || options.holdRecord.empty()) return;
        const auto folder = options.holdRecord.parent_path();
        const auto problem = recordWatch.start(graph.loop, folder, [this] {
            holds.recordChanged();
            if (graph.connected) refresh();
        });
        recordUnwatched = !problem.empty();
        if (recordUnwatched)
            log("pipewire: cannot watch " + folder.string() + " for the service's record of its hold sinks (" + problem
                + "); it is read again as the graph changes");
        // Written, perhaps, since the first reading, before the watch began.
        holds.recordChanged();
        refresh();
    }
    bool recordUnwatched = false;

    void reconcile()
    {
        if (!graph.connected) return;
        if (!options.holdsTappedStreams) {
            if (recordUnwatched) holds.recordChanged();
            holds.readKeepersRecord();
        }
        if (options.holdsTappedStreams) {
            holds.reconcile();
            anchors.reconcile();
            alerts.reconcile();
            rates.reconcile();
        }
        for (auto& [id, proc] : ioProcs) {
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
            holds.unlinkFromDevices(proc->scope, proc->nodeID());
            proc->reconcileLinks(graph, holds);
        }
        for (auto& [id, aggregate] : aggregates)
            if (aggregate.group.exists()) aggregate.group.reconcile(graph, aggregate.description);
    }

    // Waits (half a second at most) until each stream given its own level
    // plays at it (its client applies it; the daemon then says so).
    void waitForOwnLevels()
    {
        timespec deadline{};
        pw_thread_loop_get_time(graph.loop, &deadline, SPA_NSEC_PER_SEC / 2);
        while (!holds.levelsApplied())
            if (pw_thread_loop_timed_wait_full(graph.loop, &deadline) != 0) break;
    }

    void stopIOProc(TapFilter& proc, bool releaseStreams)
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

    // Sets device node `n`'s channel volumes (linear) and mute, where its
    // sound card's active route keeps them, else on the node itself.
    void writeVolume(const GraphMirror::Object& n, const GraphMirror::Object* card, const std::optional<Route>& route,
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

    // Waits (a moment at most) until the session manager has linked the
    // streams let go from the hold sink `hold` elsewhere. The filter that
    // goes keeps the hold sink in the device's group until then: a hold
    // sink left alone with them would drive them at the period they ask
    // for before they join their device's (see reconcile).
    void waitUntilLeft(const std::string& hold)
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

    // The quantum an aggregate's IOProc runs at: that of its last cycle,
    // else the graph's.
    std::uint32_t quantumOf(DeviceID aggregate) const
    {
        for (const auto& [id, proc] : ioProcs)
            if (proc->aggregate == aggregate && proc->quantum() != 0) return proc->quantum();
        return graph.graphQuantum();
    }

    // Why device node `n` cannot run at `rate` (see sampleRateRefusal).
    std::optional<std::string> rateRefusal(const GraphMirror::Object& n, double rate) const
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

    // The channel positions a tap delivers to an aggregate that plays to
    // `device`: the stream of that very device (not a mixdown) has its
    // channels, so a surround application keeps its surround on a surround
    // device; anything else is stereo, folded as the streams' own
    // conversion folds it.
    std::vector<std::string> tapLayout(const Tap& tap, const std::string& device) const
    {
        const bool ownStream = !tap.streamOf.empty() && tap.streamOf == device;
        const GraphMirror::Object* n = ownStream ? graph.nodeNamed(device) : nullptr;
        const std::uint32_t channels = n != nullptr ? graph.channels(*n) : 0;
        if (channels <= 2 || channels > maxHoldChannels) return {"FL", "FR"};
        return channelPositions(channels, property(n->props, "audio.position"));
    }
    // The number of channels tap `tap` delivers to an aggregate that plays
    // to `device` (2 when unknown).
    std::uint32_t tapChannels(ObjectID tap, const std::string& device) const
    {
        const auto it = taps.find(tap);
        return it != taps.end() ? static_cast<std::uint32_t>(tapLayout(it->second, device).size()) : 2;
    }
};

// ---- the backend ------------------------------------------------------------------------

std::shared_ptr<PipeWireHardware> PipeWireHardware::connect(Options options)
{
    // Each binary's entry is looked for once: the folders are read on every change of the graph otherwise.
    options.desktopEntry = desktop::cachedDesktopEntryLookup(
        options.desktopEntry ? options.desktopEntry : desktop::desktopEntryLookup(desktop::applicationFolders()));
    auto impl = std::make_unique<Impl>(std::move(options));
    auto& s = *impl;
    s.graph.clientName = s.options.clientName;
    if (s.options.holdsTappedStreams) {
        for (const auto& held : s.options.heldFromTheStart)
            s.holds.holdFromTheStart(held.tapName, held.bundleID, {held.gain, held.muted});
        if (!s.options.heldFromTheStart.empty())
            s.log("pipewire: " + std::to_string(s.options.heldFromTheStart.size())
                + " muted or turned-down application(s) play at their level in Tolvan from the first look at the graph"
                  " until their taps play them");
    }
    const bool connected = s.graph.connect([&s] {
        s.holds.settled = true;
        s.reconcile();
    });
    if (!connected) return nullptr;
    {
        Locked lock(s.graph.loop);
        s.watchRecord();
        // The first look is done once the streams held from it play at their
        // applications' levels (their clients apply them; a moment at most).
        if (s.options.holdsTappedStreams && !s.options.heldFromTheStart.empty()) s.waitForOwnLevels();
    }
    if (s.options.holdsTappedStreams) {
        s.log(s.priorityLine());
        // Its workers, started later, learn what it was granted (see
        // serviceAudioThreadVariable). Set before any worker exists; glibc
        // keeps the old environment readable for a concurrent getenv.
        ::setenv(serviceAudioThreadVariable, s.graph.dataThreadPriority() ? "realtime" : "refused", 1);
    }
    return std::shared_ptr<PipeWireHardware>(new PipeWireHardware(std::move(impl)));
}

PipeWireHardware::PipeWireHardware(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    if (!impl_->options.followDesktop) return;
    desktop::DesktopFollower::Options desktop;
    desktop.log = impl_->options.log;
    desktop.desktopEntry = impl_->options.desktopEntry;
    // A process with audio streams is named as its streams name it.
    desktop.knownApplication = [this](std::int32_t pid) -> std::optional<ca::RunningApplication> {
        for (auto& app : runningApplications())
            if (app.processIdentifier == pid) return app;
        return std::nullopt;
    };
    desktop_ = impl_->options.followDesktop(std::move(desktop));
}

PipeWireHardware::~PipeWireHardware()
{
    // Its threads ask this backend for applications until they end.
    desktop_.reset();
    // No attempt to reconnect starts from now on; one under way ends first.
    std::unique_ptr<dispatch::SerialQueue> reconnects;
    {
        Locked lock(impl_->graph.loop);
        reconnects = std::move(impl_->reconnects);
    }
    reconnects.reset();
    {
        Locked lock(impl_->graph.loop);
        for (auto& [id, proc] : impl_->ioProcs) impl_->stopIOProc(*proc, true);
        impl_->ioProcs.clear();
        if (impl_->options.holdsTappedStreams && impl_->graph.connected) {
            // Before the holds end, whose last sync sees the alert sounds' writes out too.
            impl_->alerts.release();
            impl_->holds.endHolds();
            impl_->rates.clear();
        }
        impl_->recordWatch.stop();
    }
    impl_->graph.disconnect();
}

void PipeWireHardware::releaseHeldStreams(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    impl_->holds.releaseHeldStreams(tapName);
    impl_->graph.sync();
}

void PipeWireHardware::workAs(const std::string& name, const WorkerScope& scope)
{
    Locked lock(impl_->graph.loop);
    impl_->graph.rename(name);
    // What the daemon said before now is in the mirror once this returns:
    // under a view, read again for this worker's tap.
    if (impl_->options.workerScope) {
        impl_->options.workerScope = scope;
        impl_->graph.review();
        return;
    }
    impl_->graph.sync();
}

std::size_t PipeWireHardware::mirroredObjects()
{
    Locked lock(impl_->graph.loop);
    // The objects announced, then their own properties.
    impl_->graph.sync();
    impl_->graph.sync();
    impl_->graph.judge();
    return impl_->graph.objectCount();
}

std::size_t PipeWireHardware::mirroredProperties()
{
    Locked lock(impl_->graph.loop);
    impl_->graph.sync();
    impl_->graph.sync();
    impl_->graph.judge();
    return impl_->graph.propertyCount();
}

void PipeWireHardware::declineMoves(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    impl_->holds.declineMoves(tapName);
    impl_->refresh();
}

void PipeWireHardware::tapsTakenOver()
{
    Locked lock(impl_->graph.loop);
    impl_->takenOver = true;
}

void PipeWireHardware::endHolds()
{
    Locked lock(impl_->graph.loop);
    if (!impl_->graph.connected) return;
    // Before the holds end, whose last sync sees the alert sounds' writes
    // out too: a stopping service exits right after.
    impl_->alerts.release();
    impl_->holds.endHolds();
}

bool PipeWireHardware::leaveHoldsForTheNextRun()
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return false;
    s.alerts.release();
    s.holds.leaveForTheNextRun([&s] { s.waitForOwnLevels(); });
    return true;
}

std::optional<bool> PipeWireHardware::playUntilSucceeded(double seconds)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || s.options.holdsTappedStreams) return std::nullopt;
    std::vector<std::uint64_t> held;
    for (const auto& [id, proc] : s.ioProcs)
        if (proc->isOpen() && !proc->scope.hold.empty()) held.push_back(id);
    if (held.empty()) return std::nullopt;
    // Each change of the graph wakes the wait (see refresh).
    timespec deadline{};
    pw_thread_loop_get_time(s.graph.loop, &deadline, static_cast<std::int64_t>(seconds * SPA_NSEC_PER_SEC));
    const auto succeeded = [&] {
        return s.graph.connected && std::all_of(held.begin(), held.end(), [&](std::uint64_t id) {
            const auto it = s.ioProcs.find(id);
            return it == s.ioProcs.end() || it->second->succeeded(s.graph);
        });
    };
    for (;;) {
        if (succeeded()) return true;
        if (!s.graph.connected || pw_thread_loop_timed_wait_full(s.graph.loop, &deadline) != 0) return succeeded();
    }
}

void PipeWireHardware::keepLevelAsLetGo(float volume, bool muted)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return;
    for (const auto& [id, proc] : s.ioProcs)
        if (proc->isOpen() && !proc->scope.hold.empty()) s.holds.keepLevelAsLetGo(proc->scope, {volume, muted});
    s.waitForOwnLevels();
}

void PipeWireHardware::chainLoading(bool loading)
{
    Locked lock(impl_->graph.loop);
    impl_->chainLoading = loading;
    for (const auto& [id, proc] : impl_->ioProcs) proc->setChainLoading(loading);
}

void PipeWireHardware::keepHolds(const std::vector<std::string>& tapNames)
{
    Locked lock(impl_->graph.loop);
    if (impl_->holds.keep(std::set<std::string>(tapNames.begin(), tapNames.end()))) impl_->reconcile();
}

void PipeWireHardware::holdSilent(const std::vector<SilentHold>& applications)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    for (const auto& application : applications)
        s.holds.silence(application.tapName, {application.bundleID}, application.pids);
    s.reconcile();
}

void PipeWireHardware::prepareHold(const std::string& tapName, const std::string& bundleID, const std::string& deviceUID)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    // Where the tap will play, as its worker picks it: the device asked
    // for while it is there, else the default output.
    const GraphMirror::Object* device = deviceUID.empty() ? nullptr : s.graph.nodeNamed(deviceUID);
    if (device == nullptr) {
        const auto fallback = s.graph.defaultName("default.audio.sink");
        device = fallback ? s.graph.nodeNamed(*fallback) : nullptr;
    }
    // A tap on a device of more channels reads its hold sink in that
    // device's layout when its application plays there (see tapLayout),
    // which only its filter says: that hold sink is made once it is seen.
    const std::uint32_t channels = device != nullptr ? s.graph.channels(*device) : 0;
    if (device == nullptr || (channels > 2 && channels <= maxHoldChannels)) return;
    s.holds.prepare(tapName, {bundleID}, property(device->props, PW_KEY_NODE_NAME).value_or(""),
        static_cast<std::int64_t>(monotonicNow()));
    s.reconcile();
}

void PipeWireHardware::dropPreparedHold(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return;
    s.holds.dropPrepared(tapName);
    s.reconcile();
}

bool PipeWireHardware::waitUntilSilent(const std::vector<SilentHold>& applications, double seconds)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected || !s.options.holdsTappedStreams) return false;
    // Each change of the graph wakes the wait: the hold sinks appear, the
    // streams are sent there, and the session manager links them anew.
    timespec deadline{};
    pw_thread_loop_get_time(s.graph.loop, &deadline, static_cast<std::int64_t>(seconds * SPA_NSEC_PER_SEC));
    const auto silent = [&] {
        return std::all_of(applications.begin(), applications.end(),
            [&](const SilentHold& application) { return s.holds.silenced(application.pids); });
    };
    for (;;) {
        s.reconcile();
        if (silent()) return true;
        if (pw_thread_loop_timed_wait_full(s.graph.loop, &deadline) != 0) return silent();
    }
}

std::optional<bool> PipeWireHardware::tapHasItsStreams(const std::string& tapName)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return std::nullopt;
    // Its newest filter (a replacement's, while both are there) says what it
    // takes, as the keeper reads it to make its hold sink.
    const GraphMirror::Object* filter = nullptr;
    std::int64_t newest = 0;
    for (const auto& [id, n] : s.graph.nodes) {
        if (!s.graph.isOurs(*n) || !property(n->props, holdKey) || property(n->props, tapNameKey) != tapName) continue;
        const std::int64_t started = integerProperty(n->props, tapStartedKey).value_or(0);
        if (filter != nullptr && started <= newest) continue;
        filter = n.get();
        newest = started;
    }
    if (filter == nullptr) return std::nullopt;
    const TapScope scope = tapScopeOf(filter->props);
    if (scope.pids.empty() && !scope.exclusive) return std::nullopt;
    return s.holds.holding(scope, filter->id);
}

std::vector<std::string> PipeWireHardware::heldTaps()
{
    Locked lock(impl_->graph.loop);
    return impl_->holds.heldTaps();
}

std::uint64_t PipeWireHardware::observeHolds(ca::DispatchQueue queue, std::function<void()> changed)
{
    if (!queue || !changed) return 0;
    Locked lock(impl_->graph.loop);
    const std::uint64_t token = impl_->nextHoldObserver++;
    impl_->holdObservers.emplace(token, std::make_pair(std::move(queue), std::move(changed)));
    return token;
}

void PipeWireHardware::stopObservingHolds(std::uint64_t token)
{
    Locked lock(impl_->graph.loop);
    impl_->holdObservers.erase(token);
}

ca::AudioCapabilities PipeWireHardware::capabilities() const
{
    ca::AudioCapabilities can;
    can.alertDeviceChosenEachRun = true;
    can.mixdownScaledByChannels = false;
    can.describesBluetoothDevices = true;
    // A tap's filter reads the hold sink its processes' streams are sent to.
    can.tapHearsItsProcessesWhereverTheyPlay = true;
    return can;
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

bool PipeWireHardware::reachable()
{
    Locked lock(impl_->graph.loop);
    return impl_->graph.connected;
}

// ---- the audio interface's questions, answered from the mirror ---------------------------

namespace {

using Hardware = ca::AudioHardware;

// What a device's handle names: one of our aggregates (an output group's
// sink among them, and the private device a tap plays through) or a device
// node of the graph. Processes and taps are no devices.
struct DeviceObject {
    const PipeWireHardware::Impl::Aggregate* aggregate = nullptr;
    // An aggregate's first member, when the graph has it.
    const GraphMirror::Object* sub = nullptr;
    const GraphMirror::Object* node = nullptr;
};

// Loop lock held. Nothing while the daemon is not connected.
std::optional<DeviceObject> findDevice(PipeWireHardware::Impl& s, DeviceID object)
{
    if (!s.graph.connected) return std::nullopt;
    if (s.objects.processForObject(object) || s.taps.count(object) != 0) return std::nullopt;
    DeviceObject found;
    if (const auto it = s.aggregates.find(object); it != s.aggregates.end()) {
        found.aggregate = &it->second;
        const auto& members = found.aggregate->description.members;
        if (!members.empty()) found.sub = s.graph.nodeNamed(members.front());
        return found;
    }
    found.node = s.objects.deviceNode(object);
    if (found.node == nullptr) return std::nullopt;
    return found;
}

// The channels of each of a device's output (or input) streams.
std::vector<std::int64_t> streamChannels(PipeWireHardware::Impl& s, const DeviceObject& device, bool input)
{
    std::vector<std::int64_t> channels;
    if (device.aggregate != nullptr) {
        if (!input) {
            if (device.sub != nullptr) channels.push_back(s.graph.channels(*device.sub));
            return channels;
        }
        const std::string played = device.sub != nullptr ? device.aggregate->description.members.front() : "";
        if (device.aggregate->tap != 0) channels.push_back(s.tapChannels(device.aggregate->tap, played));
        return channels;
    }
    const NodeKind kind = nodeKind(device.node->props);
    const bool has = input ? kind == NodeKind::source || kind == NodeKind::duplex
                           : kind == NodeKind::sink || kind == NodeKind::duplex;
    if (has) channels.push_back(s.graph.channels(*device.node));
    return channels;
}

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
    if (found->aggregate != nullptr) return found->aggregate->description.uid;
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
    if (found->aggregate != nullptr) return found->aggregate->description.name;
    return property(found->node->props, "node.description").value_or(property(found->node->props, "node.name").value_or(""));
}

std::optional<PipeWireHardware::DeviceTransport> PipeWireHardware::deviceTransport(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    if (!found) return std::nullopt;
    if (found->aggregate != nullptr) return DeviceTransport::aggregate;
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
    if (found->aggregate != nullptr) return found->sub != nullptr ? s.graph.rate(*found->sub) : s.graph.graphRate();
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
    return found->aggregate == nullptr || found->sub != nullptr;
}

std::optional<std::vector<ObjectID>> PipeWireHardware::relatedDevices(ObjectID device)
{
    Locked lock(impl_->graph.loop);
    const auto found = findDevice(*impl_, device);
    // A device node belongs with itself alone; an aggregate's members are
    // not its kin.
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

std::uint64_t PipeWireHardware::observe(Change what, ObjectID object, ca::DispatchQueue queue,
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

// ---- processing an application's audio: a tap of its processes, a private
// device that plays it to the device asked for, and the caller's cycle as
// that device's filter node in the graph

namespace {

using Impl = PipeWireHardware::Impl;

// A tap of processes the graph has (the graph asks no permission to
// record: any tap may be made).
std::int32_t makeTap(Impl& s, Impl::Tap tap, ObjectID& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    for (const ObjectID process : tap.processes)
        if (!s.objects.processForObject(process)) return noSuchObject;
    made = s.objects.newObject();
    s.taps.emplace(made, std::move(tap));
    return taken;
}

void removeTap(Impl& s, ObjectID tap)
{
    Locked lock(s.graph.loop);
    s.taps.erase(tap);
}

// The private device through which `tap` plays to `device`.
std::int32_t makePrivateDevice(Impl& s, Impl::Aggregate aggregate, DeviceID& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    if (s.taps.count(aggregate.tap) == 0) return noSuchObject;
    made = s.objects.newObject();
    s.aggregates.emplace(made, std::move(aggregate));
    return taken;
}

// Removes a device of ours, and stops the cycles that play through it.
std::int32_t removeDevice(Impl& s, DeviceID device)
{
    Locked lock(s.graph.loop);
    const auto it = s.aggregates.find(device);
    if (it == s.aggregates.end()) return noSuchObject;
    for (auto procIt = s.ioProcs.begin(); procIt != s.ioProcs.end();) {
        if (procIt->second->aggregate != device) {
            ++procIt;
            continue;
        }
        s.stopIOProc(*procIt->second, true);
        procIt = s.ioProcs.erase(procIt);
    }
    it->second.group.remove();
    s.aggregates.erase(it);
    s.graph.sync();
    return taken;
}

// The caller's cycle on a private device: a filter node of ours, made when
// it starts.
std::int32_t makeCycle(Impl& s, DeviceID device, ca::AudioCycleFunction cycle, std::uint64_t& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    const auto aggregate = s.aggregates.find(device);
    if (aggregate == s.aggregates.end() || !aggregate->second.isPrivate || !cycle) return noSuchObject;
    auto proc = std::make_unique<TapFilter>(s.nextIOProc++, device, std::move(cycle), [&s] { s.reconcile(); });
    made = proc->id;
    s.ioProcs[proc->id] = std::move(proc);
    return taken;
}

void removeCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    const auto it = s.ioProcs.find(cycle);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return;
    s.stopIOProc(*it->second, true);
    s.ioProcs.erase(it);
}

void stopCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    const auto it = s.ioProcs.find(cycle);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return;
    s.stopIOProc(*it->second, true);
}

// Opens the cycle's filter node and waits until its tap's streams are held.
std::int32_t startCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    const auto it = s.ioProcs.find(cycle);
    if (it == s.ioProcs.end() || it->second->aggregate != device) return noSuchObject;
    auto& proc = *it->second;
    if (proc.isOpen()) return taken;
    const auto& aggregate = s.aggregates.at(device);
    if (aggregate.description.members.empty()) return noSuchDevice;
    const std::string& played = aggregate.description.members.front();
    const GraphMirror::Object* sub = s.graph.nodeNamed(played);
    if (sub == nullptr) return noSuchDevice;
    TapFilter::Setup setup;
    setup.outChannels = std::clamp<std::uint32_t>(s.graph.channels(*sub), 1, 64);

    // The processes its tap takes, and where they are held.
    const auto tap = s.taps.find(aggregate.tap);
    auto& scope = proc.scope;
    scope.pids.clear();
    if (tap != s.taps.end()) {
        setup.layout = s.tapLayout(tap->second, played);
        setup.tapName = tap->second.name.empty() ? tap->second.uuid : tap->second.name;
        for (const ObjectID process : tap->second.processes)
            if (const auto pid = s.objects.processForObject(process)) scope.pids.push_back(*pid);
    }
    scope.device = played;
    scope.hold = tap != s.taps.end() ? holdNodeName(setup.tapName, setup.layout.size()) : std::string();
    // The applications it takes, whose new processes its hold sink takes too.
    if (!scope.exclusive) {
        for (const auto pid : scope.pids)
            if (const auto* found = s.objects.process(pid); found != nullptr && found->bundleID)
                setup.apps += (setup.apps.empty() ? "" : "\n") + *found->bundleID;
    }

    setup.description = aggregate.description.name;
    proc.startedAt = monotonicNow();
    proc.setChainLoading(s.chainLoading);
    if (!proc.open(s.graph, setup)) {
        s.stopIOProc(proc, false);
        return notMade;
    }
    // A worker refused what the service was granted says so (rtkit grants
    // a user only so many threads), once: one thread runs all its IOProcs.
    // Refused as the service was, it adds nothing to the service's line.
    if (!s.graph.dataThreadPriority() && !std::exchange(s.reportedRefusal, true)) {
        const char* service = std::getenv(serviceAudioThreadVariable);
        if (service == nullptr || std::string_view(service) != "refused") s.log(s.priorityLine());
    }
    // Started once the tapped streams are held and the daemon has every
    // link: the hold sink comes from its keeper, in its own time. Each change
    // of the graph wakes the wait; without a keeper the IOProc runs after
    // the deadline with the streams where they play.
    timespec deadline{};
    pw_thread_loop_get_time(s.graph.loop, &deadline, 2 * SPA_NSEC_PER_SEC);
    s.graph.sync();
    for (;;) {
        s.reconcile();
        if ((scope.pids.empty() && !scope.exclusive) || s.holds.holding(scope, proc.nodeID())) break;
        if (pw_thread_loop_timed_wait_full(s.graph.loop, &deadline) != 0) break;
    }
    s.graph.sync();
    return taken;
}


} // namespace

PipeWireHardware::Processing PipeWireHardware::startProcessing(const ProcessingRequest& request)
{
    using Failure = Processing::Failure;
    Processing made;
    const auto failed = [&made](Failure failure, std::int32_t code = 0) {
        made.failure = failure;
        made.code = code;
        made.id = 0;
        return made;
    };

    auto& s = *impl_;
    // The device's stream where one is asked and taken, else the mixdown.
    Impl::Tap description{kelmar::UUID::make(), request.name, request.processes, request.streamOf};
    made.mixdown = request.streamOf.empty();
    ObjectID tap = 0;
    std::int32_t status = makeTap(s, description, tap);
    if (status != taken) {
        description.streamOf.clear();
        made.mixdown = true;
        status = makeTap(s, description, tap);
        if (status != taken) return failed(Failure::tap, status);
    }
    made.tapNumber = tap;

    Impl::Aggregate privateDevice;
    privateDevice.description.uid = "com.quorvanetlabs.tolvan.agg." + request.application + "." + kelmar::UUID::make();
    privateDevice.description.name = request.name;
    privateDevice.description.members = {request.device};
    privateDevice.tap = tap;
    DeviceID aggregate = 0;
    status = makePrivateDevice(s, std::move(privateDevice), aggregate);
    if (status != taken) {
        removeTap(s, tap);
        return failed(Failure::device, status);
    }
    made.deviceNumber = aggregate;
    const auto undo = [&] {
        removeDevice(s, aggregate);
        removeTap(s, tap);
    };

    const auto rate = deviceSampleRate(aggregate);
    if (!rate || !std::isfinite(*rate) || *rate <= 0) {
        undo();
        return failed(Failure::sampleRate);
    }
    made.stream.sampleRate = *rate;
    if (request.rateKnown) request.rateKnown(*rate);

    std::vector<std::int64_t> counts;
    std::uint32_t tapWidth = 0;
    {
        Locked lock(s.graph.loop);
        // The graph's quantum is the graph's: a node of ours asking for a
        // smaller one would make every node on its driver wake more often,
        // so the length asked for is noted and never taken.
        made.bufferChosen = true;
        made.bufferFramesBefore = s.quantumOf(aggregate);
        if (request.bufferFrames)
            made.bufferFramesAsked
                = kelmar::ProcessTapBufferSelector::preferredFrameSize(minQuantum, maxQuantum, *request.bufferFrames);
        made.stream.bufferFrames = s.quantumOf(aggregate);
        made.stream.largestBufferFrames
            = std::clamp<std::int64_t>(std::max<std::int64_t>(maxQuantum, s.quantumOf(aggregate)), 1, 65536);
        if (const auto found = findDevice(s, aggregate)) counts = streamChannels(s, *found, true);
        if (const auto it = s.taps.find(tap); it != s.taps.end())
            tapWidth = static_cast<std::uint32_t>(s.tapLayout(it->second, it->second.streamOf).size());
    }
    // The private device's input that carries the tap: the last with the
    // tap's own width.
    std::optional<std::int64_t> index;
    for (std::size_t i = counts.size(); tapWidth > 0 && !index && i-- > 0;)
        if (counts[i] == static_cast<std::int64_t>(tapWidth)) index = static_cast<std::int64_t>(i);
    if (!index) index = kelmar::ProcessTapBufferSelector::index(counts);
    if (!index) {
        undo();
        return failed(Failure::tapStream);
    }
    made.stream.tapChannels = static_cast<std::uint32_t>(counts[static_cast<std::size_t>(*index)]);
    if (request.beforeStart) request.beforeStart(made.stream);

    std::uint64_t cycle = 0;
    status = makeCycle(s, aggregate, request.cycle, cycle);
    if (status != taken) {
        undo();
        return failed(Failure::cycle, status);
    }

    // Only the tap's stream: the private device never opens a microphone
    // of the device it plays to (its one input is the tap).
    bool isolated = false;
    {
        Locked lock(s.graph.loop);
        const auto proc = s.ioProcs.find(cycle);
        if (proc != s.ioProcs.end() && counts.size() == 1) {
            proc->second->tapOn.store(true);
            proc->second->longerCycles = request.longerCycles;
            isolated = true;
        }
    }
    if (!isolated) {
        removeCycle(s, aggregate, cycle);
        undo();
        return failed(Failure::isolation);
    }

    status = startCycle(s, aggregate, cycle);
    if (status != taken) {
        removeCycle(s, aggregate, cycle);
        undo();
        return failed(Failure::start, status);
    }

    std::lock_guard guard(s.processingsLock);
    made.id = s.nextProcessing++;
    s.processings.emplace(made.id, Impl::MadeProcessing{tap, aggregate, cycle});
    return made;
}

void PipeWireHardware::stopProcessing(std::uint64_t id)
{
    Impl::MadeProcessing made;
    {
        std::lock_guard guard(impl_->processingsLock);
        const auto it = impl_->processings.find(id);
        if (it == impl_->processings.end()) return;
        made = it->second;
        impl_->processings.erase(it);
    }
    stopCycle(*impl_, made.device, made.cycle);
    removeCycle(*impl_, made.device, made.cycle);
    removeDevice(*impl_, made.device);
    removeTap(*impl_, made.tap);
}

// ---- output groups: sinks of ours that play to each member

PipeWireHardware::MadeDevice PipeWireHardware::makeCombinedOutput(const CombinedOutput& output)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return {0, notConnected};
    if (output.uid.empty() || output.members.empty() || s.graph.nodeNamed(output.uid) != nullptr) return {0, refused};
    Impl::Aggregate aggregate;
    aggregate.description = output;
    aggregate.isPrivate = false;
    const GraphMirror::Object* sink = aggregate.group.create(s.graph, aggregate.description);
    if (sink == nullptr) return {0, notMade};
    const DeviceID device = s.objects.objectForNode(sink->id);
    s.aggregates.emplace(device, std::move(aggregate));
    s.reconcile();
    return {device, taken};
}

std::int32_t PipeWireHardware::removeCombinedOutput(DeviceID device) { return removeDevice(*impl_, device); }

// ---- capturing: the graph asks no permission to record

bool PipeWireHardware::captureAllowed()
{
    Locked lock(impl_->graph.loop);
    return impl_->graph.connected;
}

void PipeWireHardware::askCapturePermission(double seconds)
{
    // No question to raise; the caller's wait is kept, as it is timed by
    // the audio systems that ask.
    {
        Locked lock(impl_->graph.loop);
        if (!impl_->graph.connected) return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::uint64_t PipeWireHardware::currentHostTime() { return monotonicNow(); }

std::vector<ca::RunningApplication> PipeWireHardware::runningApplications()
{
    Locked lock(impl_->graph.loop);
    std::vector<ca::RunningApplication> apps;
    for (const auto& [pid, info] : impl_->objects.processes())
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
std::int32_t PipeWireHardware::responsiblePID(std::int32_t pid)
{
    if (pid <= 0) return -1;
    Locked lock(impl_->graph.loop);
    return impl_->objects.ownsProcess(pid) ? pid : -1;
}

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

std::string realTimeRefusalLine(bool rtkitInstalled)
{
    const std::string start = "pipewire: the audio thread runs without real-time priority: ";
    const std::string consequence = "on a busy machine controlled applications may drop out";
    if (rtkitInstalled)
        return start + "this process's limits (RLIMIT_RTPRIO) do not allow it and rtkit, which is installed, refused it "
               "(it grants a user only so many real-time threads, and only while it runs); " + consequence;
    return start + "this process's limits (RLIMIT_RTPRIO) do not allow it and rtkit, which would grant it, is not "
           "installed; " + consequence + " (install rtkit)";
}

bool rtkitInstalled(const std::vector<std::filesystem::path>& places)
{
    for (const auto& place : places) {
        std::error_code error;
        if (std::filesystem::is_regular_file(place, error)) return true;
    }
    return false;
}

} // namespace platform::pipewire
