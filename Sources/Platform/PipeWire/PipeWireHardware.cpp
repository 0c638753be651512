#include "Platform/PipeWire/PipeWireHardware.hpp"

#include "Platform/PipeWire/HardwareState.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"
#include "Platform/PipeWire/WorkerView.hpp"

#include "Platform/Process/ProcessName.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace platform::pipewire {

namespace audio = platform::audio;
using Change = audio::AudioHardware::Change;

std::uint64_t monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

PipeWireHardware::Impl::Impl(Options o)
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
        // By its path, as the other workers' are read: a worker whose file an
        // upgrade replaced runs a program the system calls "(deleted)".
        graph.workerProgram = platform::process::programOf(::getpid());
    }
    if (options.holdsTappedStreams) holds.recordIn(options.holdRecord);
    else if (!options.holdRecord.empty()) holds.followRecordIn(options.holdRecord);
    if (options.workerScope) graph.view = workerView(owners, [this]() -> const audio::AudioHardware::WorkerScope& {
        return *options.workerScope;
    });
}

// What the real-time priority of this process's audio thread is (its
// workers ask the same way, with the same limits).
std::string PipeWireHardware::Impl::priorityLine() const
{
    const auto priority = graph.dataThreadPriority();
    return priority ? "pipewire: the audio threads run at real-time priority " + std::to_string(*priority)
                    : realTimeRefusalLine(rtkitInstalled());
}

// Loop lock held.
void PipeWireHardware::Impl::scheduleReconnect(double after)
{
    if (reconnectPending || !reconnects) return;
    reconnectPending = true;
    reconnects->after(after, [this] { reconnect(); });
}

void PipeWireHardware::Impl::reconnect()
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
    reconnectPause = firstReconnectPause;
    graph.log("pipewire: connected to the daemon again");
    refresh();
}

// Every tap is made anew from a first look at the graph, as the keeper
// starts and once a daemon that restarted is back (its applications
// reconnect at their own level, none held, their hold sinks gone with the
// old daemon): what the user set is held from that look until the taps
// play it. Whether any application is held so.
bool PipeWireHardware::Impl::holdFromTheFirstLook()
{
    if (!options.holdsTappedStreams || !options.heldFromTheStart) return false;
    const auto held = options.heldFromTheStart();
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
void PipeWireHardware::Impl::forgetConnection()
{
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
void PipeWireHardware::Impl::refresh()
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

void PipeWireHardware::Impl::reconcile()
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
    if (!options.holdsTappedStreams) {
        if (graph.seesUnrecordedHold()) holds.recordChanged();
        holds.readKeepersRecord();
    }
    if (options.holdsTappedStreams) {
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

// ---- the backend ------------------------------------------------------------------------

std::shared_ptr<PipeWireHardware> PipeWireHardware::connect(Options options)
{
    // Each binary's entry is looked for once: the folders are read on every change of the graph otherwise.
    options.desktopEntry = desktop::cachedDesktopEntryLookup(
        options.desktopEntry ? options.desktopEntry : desktop::desktopEntryLookup(desktop::applicationFolders()));
    auto impl = std::make_unique<Impl>(std::move(options));
    auto& s = *impl;
    s.graph.clientName = s.options.clientName;
    bool held = false;
    const bool connected = s.graph.connect([&s, &held] {
        held = s.holdFromTheFirstLook();
        s.holds.settled = true;
        s.reconcile();
    });
    if (!connected) return nullptr;
    {
        Locked lock(s.graph.loop);
        // The first look is done once the streams held from it play at their
        // applications' levels (their clients apply them; a moment at most).
        if (held) s.waitForOwnLevels();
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
    desktop.knownApplication = [this](std::int32_t pid) -> std::optional<desktop::RunningApplication> {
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
        for (auto& [id, proc] : impl_->filters) impl_->stopFilter(*proc, true);
        impl_->filters.clear();
        if (impl_->options.holdsTappedStreams && impl_->graph.connected) {
            // Before the holds end, whose last sync sees the alert sounds' writes out too.
            impl_->alerts.release();
            impl_->holds.endHolds();
            impl_->rates.clear();
        }
    }
    impl_->graph.disconnect();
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

audio::AudioCapabilities PipeWireHardware::capabilities() const
{
    audio::AudioCapabilities can;
    can.alertDeviceChosenEachRun = true;
    can.mixdownScaledByChannels = false;
    can.describesBluetoothDevices = true;
    // A tap's filter reads the hold sink its processes' streams are sent to.
    can.tapHearsItsProcessesWhereverTheyPlay = true;
    return can;
}

bool PipeWireHardware::reachable()
{
    Locked lock(impl_->graph.loop);
    return impl_->graph.connected;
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