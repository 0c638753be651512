#include "Platform/PipeWire/HardwareState.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include "KelmarCore/ProcessTapBufferSelector.hpp"
#include "Support/UUID.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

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

} // namespace

void PipeWireHardware::Impl::stopFilter(TapFilter& proc, bool releaseStreams)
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

// Waits (a moment at most) until the session manager has linked the
// streams let go from the hold sink `hold` elsewhere. The filter that
// goes keeps the hold sink in the device's group until then: a hold
// sink left alone with them would drive them at the period they ask
// for before they join their device's (see reconcile).
void PipeWireHardware::Impl::waitUntilLeft(const std::string& hold)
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
std::uint32_t PipeWireHardware::Impl::quantumOf(DeviceID device) const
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
std::vector<std::string> PipeWireHardware::Impl::tapLayout(const Tap& tap, const std::string& device) const
{
    const bool ownStream = !tap.streamOf.empty() && tap.streamOf == device;
    const GraphMirror::Object* n = ownStream ? graph.nodeNamed(device) : nullptr;
    const std::uint32_t channels = n != nullptr ? graph.channels(*n) : 0;
    if (channels <= 2 || channels > maxHoldChannels) return {"FL", "FR"};
    return channelPositions(channels, property(n->props, "audio.position"));
}

// The number of channels tap `tap` delivers to a private device that plays
// to `device` (2 when unknown).
std::uint32_t PipeWireHardware::Impl::tapChannels(ObjectID tap, const std::string& device) const
{
    const auto it = taps.find(tap);
    return it != taps.end() ? static_cast<std::uint32_t>(tapLayout(it->second, device).size()) : 2;
}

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
std::int32_t makePrivateDevice(Impl& s, Impl::OwnDevice own, DeviceID& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    if (s.taps.count(own.tap) == 0) return noSuchObject;
    made = s.objects.newObject();
    s.ownDevices.emplace(made, std::move(own));
    return taken;
}

// Removes a device of ours, and stops the cycles that play through it.
std::int32_t removeDevice(Impl& s, DeviceID device)
{
    Locked lock(s.graph.loop);
    const auto it = s.ownDevices.find(device);
    if (it == s.ownDevices.end()) return noSuchObject;
    for (auto procIt = s.filters.begin(); procIt != s.filters.end();) {
        if (procIt->second->device != device) {
            ++procIt;
            continue;
        }
        s.stopFilter(*procIt->second, true);
        procIt = s.filters.erase(procIt);
    }
    it->second.group.remove();
    s.ownDevices.erase(it);
    s.graph.sync();
    return taken;
}

// The caller's cycle on a private device: a filter node of ours, made when
// it starts.
std::int32_t makeCycle(Impl& s, DeviceID device, audio::AudioCycleFunction cycle, std::uint64_t& made)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    const auto own = s.ownDevices.find(device);
    if (own == s.ownDevices.end() || !own->second.isPrivate || !cycle) return noSuchObject;
    auto proc = std::make_unique<TapFilter>(s.nextFilter++, device, std::move(cycle), [&s] { s.reconcile(); });
    made = proc->id;
    s.filters[proc->id] = std::move(proc);
    return taken;
}

void removeCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    const auto it = s.filters.find(cycle);
    if (it == s.filters.end() || it->second->device != device) return;
    s.stopFilter(*it->second, true);
    s.filters.erase(it);
}

void stopCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    const auto it = s.filters.find(cycle);
    if (it == s.filters.end() || it->second->device != device) return;
    s.stopFilter(*it->second, true);
}

// Opens the cycle's filter node and waits until its tap's streams are held.
std::int32_t startCycle(Impl& s, DeviceID device, std::uint64_t cycle)
{
    Locked lock(s.graph.loop);
    if (!s.graph.connected) return notConnected;
    const auto it = s.filters.find(cycle);
    if (it == s.filters.end() || it->second->device != device) return noSuchObject;
    auto& proc = *it->second;
    if (proc.isOpen()) return taken;
    const auto& own = s.ownDevices.at(device);
    if (own.description.members.empty()) return noSuchDevice;
    const std::string& played = own.description.members.front();
    const GraphMirror::Object* sub = s.graph.nodeNamed(played);
    if (sub == nullptr) return noSuchDevice;
    TapFilter::Setup setup;
    setup.outChannels = std::clamp<std::uint32_t>(s.graph.channels(*sub), 1, 64);

    // The processes its tap takes, and where they are held.
    const auto tap = s.taps.find(own.tap);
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

    setup.description = own.description.name;
    proc.startedAt = monotonicNow();
    proc.setChainLoading(s.chainLoading);
    if (!proc.open(s.graph, setup)) {
        s.stopFilter(proc, false);
        return notMade;
    }
    // A worker refused what the service was granted says so (rtkit grants
    // a user only so many threads), once: one thread runs all its filters.
    // Refused as the service was, it adds nothing to the service's line.
    if (!s.graph.dataThreadPriority() && !std::exchange(s.reportedRefusal, true)) {
        const char* service = std::getenv(serviceAudioThreadVariable);
        if (service == nullptr || std::string_view(service) != "refused") s.log(s.priorityLine());
    }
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

    Impl::OwnDevice privateDevice;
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

    const auto rate = deviceSampleRate(privateID);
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
        const auto proc = s.filters.find(cycle);
        if (proc != s.filters.end() && counts.size() == 1) {
            proc->second->tapOn.store(true);
            proc->second->longerCycles = request.longerCycles;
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

    std::lock_guard guard(s.processingsLock);
    made.id = s.nextProcessing++;
    s.processings.emplace(made.id, Impl::MadeProcessing{tap, privateID, cycle});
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

void PipeWireHardware::chainLoading(bool loading)
{
    Locked lock(impl_->graph.loop);
    impl_->chainLoading = loading;
    for (const auto& [id, proc] : impl_->filters) proc->setChainLoading(loading);
}

// ---- output groups: sinks of ours that play to each member

PipeWireHardware::MadeDevice PipeWireHardware::makeCombinedOutput(const CombinedOutput& output)
{
    Locked lock(impl_->graph.loop);
    auto& s = *impl_;
    if (!s.graph.connected) return {0, notConnected};
    if (output.uid.empty() || output.members.empty() || s.graph.nodeNamed(output.uid) != nullptr) return {0, refused};
    Impl::OwnDevice own;
    own.description = output;
    own.isPrivate = false;
    const GraphMirror::Object* sink = own.group.create(s.graph, own.description);
    if (sink == nullptr) return {0, notMade};
    const DeviceID device = s.objects.objectForNode(sink->id);
    s.ownDevices.emplace(device, std::move(own));
    s.reconcile();
    return {device, taken};
}

std::int32_t PipeWireHardware::removeCombinedOutput(DeviceID device) { return removeDevice(*impl_, device); }

} // namespace platform::pipewire
