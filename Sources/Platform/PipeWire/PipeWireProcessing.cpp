#include "Platform/PipeWire/PipeWireProcessing.hpp"

#include "Platform/PipeWire/GraphConnection.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::pipewire {

namespace audio = platform::audio;
using audio::DeviceID;
using audio::ObjectID;

// ---- processing an application's audio: a tap of its processes, a private
// device that plays it to the device asked for, and the caller's cycle as
// that device's filter node in the graph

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

// A tap of processes the graph has (the graph asks no permission to
// record: any tap may be made).
std::int32_t makeTap(GraphConnection& s, GraphConnection::Tap tap, ObjectID& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    for (const ObjectID process : tap.processes)
        if (!s.objects.processForObject(process)) return noSuchObject;
    made = s.addTap(std::move(tap));
    return taken;
}

void removeTap(GraphConnection& s, ObjectID tap)
{
    Locked lock(s.graph.loop);
    s.removeTap(tap);
}

// The private device through which `tap` plays to `device`.
std::int32_t makePrivateDevice(GraphConnection& s, GraphConnection::OwnDevice own, DeviceID& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    if (s.findTap(own.tap) == nullptr) return noSuchObject;
    made = s.objects.newObject();
    s.addOwnDevice(made, std::move(own));
    return taken;
}

// Removes a device of ours, and stops the cycles that play through it.
std::int32_t removeDevice(GraphConnection& s, DeviceID device)
{
    Locked lock(s.graph.loop);
    if (!s.removeOwnDevice(device)) return noSuchObject;
    s.graph.sync();
    return taken;
}

// The caller's cycle on a private device: a filter node of ours, made when
// it starts.
std::int32_t makeCycle(GraphConnection& s, DeviceID device, audio::AudioCycleFunction cycle, std::uint64_t& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    const GraphConnection::OwnDevice* own = s.findOwnDevice(device);
    if (own == nullptr || !own->isPrivate || !cycle) return noSuchObject;
    made = s.addFilter(device, std::move(cycle));
    return taken;
}

void removeCycle(GraphConnection& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    if (s.filterFor(device, cycle) != nullptr) s.removeFilter(cycle);
}

void stopCycle(GraphConnection& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    if (auto* proc = s.filterFor(device, cycle)) s.stopFilter(*proc, true);
}

// Opens the cycle's filter node and waits until its tap's streams are held.
std::int32_t startCycle(GraphConnection& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    TapFilter* const found = s.filterFor(device, cycle);
    if (found == nullptr) return noSuchObject;
    auto& proc = *found;
    if (proc.isOpen()) return taken;
    // There while its filter is: the filters on a device of ours go with it.
    const GraphConnection::OwnDevice* const ownDevice = s.findOwnDevice(device);
    if (ownDevice == nullptr) return noSuchObject;
    const auto& own = *ownDevice;
    if (own.description.members.empty()) return noSuchDevice;
    const std::string& played = own.description.members.front();
    const GraphMirror::Object* sub = s.graph.nodeNamed(played);
    if (sub == nullptr) return noSuchDevice;
    TapFilter::Setup setup;
    setup.outChannels = std::clamp<std::uint32_t>(s.graph.channels(*sub), 1, 64);

    // The processes its tap takes, and where they are held.
    const GraphConnection::Tap* tap = s.findTap(own.tap);
    auto& scope = proc.scope;
    scope.pids.clear();
    if (tap != nullptr) {
        setup.layout = s.tapLayout(*tap, played);
        setup.tapName = tap->name.empty() ? tap->uuid : tap->name;
        for (const ObjectID process : tap->processes)
            if (const auto pid = s.objects.processForObject(process)) scope.pids.push_back(*pid);
    }
    scope.device = played;
    scope.hold = tap != nullptr ? holdNodeName(setup.tapName, setup.layout.size()) : std::string();
    // The applications it takes, whose new processes its hold sink takes too.
    if (!scope.exclusive) {
        for (const auto pid : scope.pids)
            if (const auto* found = s.objects.process(pid); found != nullptr && found->bundleID)
                setup.apps += (setup.apps.empty() ? "" : "\n") + *found->bundleID;
    }

    setup.description = own.description.name;
    proc.startedAt = monotonicNow();
    if (!proc.open(s.graph, setup)) {
        s.stopFilter(proc, false);
        return notMade;
    }
    // A worker refused what the service was granted says so (rtkit grants
    // a user only so many threads).
    s.reportRefusedPriority();
    // Started once the tapped streams are held and the daemon has every
    // link: the hold sink comes from its keeper, in its own time. Each change
    // of the graph wakes the wait; without a keeper the filter runs after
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

PipeWireProcessing::PipeWireProcessing(std::shared_ptr<GraphConnection> connection) : connection_(std::move(connection)) {}

audio::AudioHardware::Processing PipeWireProcessing::startProcessing(const audio::AudioHardware::ProcessingRequest& request)
{
    using Processing = audio::AudioHardware::Processing;
    using Failure = Processing::Failure;
    Processing made;
    const auto failed = [&made](Failure failure, std::int32_t code = 0) {
        made.failure = failure;
        made.code = code;
        made.id = 0;
        return made;
    };

    auto& s = *connection_;
    // The device's stream where one is asked and taken, else the mixdown.
    GraphConnection::Tap description{kelmar::UUID::make(), request.name, request.processes, request.streamOf};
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

    GraphConnection::OwnDevice privateDevice;
    privateDevice.description.uid = "com.quorvanetlabs.tolvan.agg." + request.application + "." + kelmar::UUID::make();
    privateDevice.description.name = request.name;
    privateDevice.description.members = {request.device};
    privateDevice.tap = tap;
    DeviceID privateID = 0;
    status = makePrivateDevice(s, std::move(privateDevice), privateID);
    if (status != taken) {
        removeTap(s, tap);
        return failed(Failure::device, status);
    }
    made.deviceNumber = privateID;
    const auto undo = [&] {
        removeDevice(s, privateID);
        removeTap(s, tap);
    };

    std::optional<double> rate;
    {
        Locked lock(s.graph.loop);
        rate = deviceRate(s, privateID);
    }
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
        made.bufferFramesBefore = s.quantumOf(privateID);
        if (request.bufferFrames)
            made.bufferFramesAsked
                = kelmar::ProcessTapBufferSelector::preferredFrameSize(minQuantum, maxQuantum, *request.bufferFrames);
        made.stream.bufferFrames = s.quantumOf(privateID);
        made.stream.largestBufferFrames
            = std::clamp<std::int64_t>(std::max<std::int64_t>(maxQuantum, s.quantumOf(privateID)), 1, 65536);
        if (const auto found = findDevice(s, privateID)) counts = streamChannels(s, *found, true);
        if (const GraphConnection::Tap* const tapped = s.findTap(tap))
            tapWidth = static_cast<std::uint32_t>(s.tapLayout(*tapped, tapped->streamOf).size());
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
    status = makeCycle(s, privateID, request.cycle, cycle);
    if (status != taken) {
        undo();
        return failed(Failure::cycle, status);
    }

    // Only the tap's stream: the private device never opens a microphone
    // of the device it plays to (its one input is the tap).
    bool isolated = false;
    {
        Locked lock(s.graph.loop);
        TapFilter* const proc = s.filterFor(privateID, cycle);
        if (proc != nullptr && counts.size() == 1) {
            proc->tapOn.store(true);
            proc->longerCycles = request.longerCycles;
            isolated = true;
        }
    }
    if (!isolated) {
        removeCycle(s, privateID, cycle);
        undo();
        return failed(Failure::isolation);
    }

    status = startCycle(s, privateID, cycle);
    if (status != taken) {
        removeCycle(s, privateID, cycle);
        undo();
        return failed(Failure::start, status);
    }

    std::lock_guard guard(processingsLock_);
    made.id = nextProcessing_++;
    processings_.emplace(made.id, MadeProcessing{tap, privateID, cycle});
    return made;
}

void PipeWireProcessing::stopProcessing(std::uint64_t id)
{
    MadeProcessing made;
    {
        std::lock_guard guard(processingsLock_);
        const auto it = processings_.find(id);
        if (it == processings_.end()) return;
        made = it->second;
        processings_.erase(it);
    }
    stopCycle(*connection_, made.device, made.cycle);
    removeCycle(*connection_, made.device, made.cycle);
    removeDevice(*connection_, made.device);
    removeTap(*connection_, made.tap);
}

// ---- output groups: sinks of ours that play to each member

audio::AudioHardware::MadeDevice PipeWireProcessing::makeCombinedOutput(const audio::AudioHardware::CombinedOutput& output)
{
    Locked lock(connection_->graph.loop);
    auto& s = *connection_;
    if (!s.graph.connected) return {0, notConnected};
    if (output.uid.empty() || output.members.empty() || s.graph.nodeNamed(output.uid) != nullptr) return {0, refused};
    GraphConnection::OwnDevice own;
    own.description = output;
    own.isPrivate = false;
    const GraphMirror::Object* sink = own.group.create(s.graph, own.description);
    if (sink == nullptr) return {0, notMade};
    const DeviceID device = s.objects.objectForNode(sink->id);
    s.addOwnDevice(device, std::move(own));
    s.reconcile();
    return {device, taken};
}

std::int32_t PipeWireProcessing::removeCombinedOutput(DeviceID device) { return removeDevice(*connection_, device); }

} // namespace platform::pipewire
