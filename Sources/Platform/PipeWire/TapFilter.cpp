#include "Platform/PipeWire/TapFilter.hpp"

#include "Platform/PipeWire/GraphMirrorShared.hpp"
#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <thread>
#include <tuple>

namespace platform::pipewire {

namespace audio = platform::audio;

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const pw_filter_events filterEvents{.version = PW_VERSION_FILTER_EVENTS, .state_changed = TapFilter::onStateChanged,
    .process = TapFilter::onProcess};
#pragma GCC diagnostic pop
} // namespace

TapFilter::TapFilter(std::uint64_t id, audio::DeviceID device, audio::AudioCycleFunction cycle,
    std::function<void()> stateChanged)
    : id(id), device(device), cycle_(std::move(cycle)), stateChanged_(std::move(stateChanged))
{
}

bool TapFilter::open(GraphMirror& graph, const Setup& setup)
{
    std::string layout;
    for (const auto& position : setup.layout) layout += (layout.empty() ? "" : ",") + position;
    std::string pidText = scope.exclusive ? "all but" : "";
    for (const auto pid : scope.pids) pidText += (pidText.empty() ? "" : " ") + std::to_string(pid);
    const std::string nodeName = tapFilterName(setup.tapName);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
        setup.description.c_str(), PW_KEY_NODE_ALWAYS_PROCESS, "true", privateKey, "true", holdKey, scope.hold.c_str(),
        tapPIDsKey, pidText.c_str(), tapDeviceKey, scope.device.c_str(), tapNameKey, setup.tapName.c_str(), tapAppsKey,
        setup.apps.c_str(), tapLayoutKey, layout.c_str(), suspendTimeoutKey, "0", nullptr);
    pw_properties_setf(props, tapStartedKey, "%llu", static_cast<unsigned long long>(startedAt));
    if (chainLoading_) pw_properties_set(props, tapChainKey, "loading");
    filter_ = pw_filter_new(graph.core, nodeName.c_str(), props);
    if (filter_ == nullptr) return false;
    pw_filter_add_listener(filter_, &filterHook_, &filterEvents, this);
    for (const auto& position : setup.layout)
        inputs_.push_back(pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, ("in_" + position).c_str(),
                nullptr),
            nullptr, 0));
    for (std::uint32_t c = 0; c < setup.outChannels; ++c)
        outputs_.push_back(pw_filter_add_port(filter_, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                ("out_" + std::to_string(c)).c_str(), nullptr),
            nullptr, 0));
    silence_.assign(maxQuantum, 0.0f);
    discard_.assign(maxQuantum, 0.0f);
    preparedFrames_ = 0;
    // Read once here, the silence maps the system's one page of zeroes:
    // the audio thread reads it without a page fault, and it takes no memory.
    float read = 0.0f;
    for (std::size_t i = 0; i < silence_.size(); i += 1024) read += static_cast<volatile const float&>(silence_[i]);
    (void)read;
    prepareCycles(graph.longestQuantumAhead());
    inputChannels_.assign(inputs_.size(), nullptr);
    outputChannels_.assign(outputs_.size(), nullptr);
    active_.store(true);
    return pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) >= 0;
}

std::uint32_t TapFilter::nodeID() const { return filter_ != nullptr ? pw_filter_get_node_id(filter_) : SPA_ID_INVALID; }

bool TapFilter::linkable() const { return filter_ != nullptr && active_.load() && nodeID() != SPA_ID_INVALID; }

void TapFilter::reconcileLinks(GraphMirror& graph, const StreamHolds& holds)
{
    const std::uint32_t filterNode = nodeID();
    // The service's own hold sink: never a node of another client's that
    // takes its name.
    const GraphMirror::Object* hold = scope.hold.empty() ? nullptr : graph.ownHold(scope.hold);
    const GraphMirror::Object* device = graph.nodeNamed(scope.device);
    // The filter reads the hold sink's monitor; a tap that mutes nothing
    // reads the streams themselves, which keep playing to their devices.
    // Once a replacement reads the same hold sink this one hears silence
    // there, so the application is not heard twice while both run, but
    // keeps its links until it goes: they keep the hold sink in the
    // device's group until the replacement's own links do. Dropped before,
    // they left the hold sink driving its streams alone for a moment, at
    // the period they ask for, then at the device's again.
    const auto inputs = graph.portsOf(filterNode, false, false);
    PortPairs wantedInputs;
    const bool replaced = hold != nullptr && std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& entry) {
        const GraphMirror::Object* reader = entry.second.outputNode == hold->id ? graph.node(entry.second.inputNode) : nullptr;
        return reader != nullptr && reader->id != filterNode && graph.isOurs(*reader)
            && property(reader->props, holdKey) == scope.hold
            && integerProperty(reader->props, tapStartedKey).value_or(0) > static_cast<std::int64_t>(startedAt);
    });
    // Heard silent as soon as a replacement is there, before it links, and
    // said so on the node (after the data thread has been told): the
    // replacement links to the hold sink only once every older filter of it
    // has said so. Each process learns of the other's links in its own
    // time, on a loaded machine tens of milliseconds late, and a filter that
    // went silent only once it saw the replacement's links played the
    // application beside it, twice as loud, until then.
    bool newerReader = false, olderReaderPlays = false;
    if (!scope.hold.empty())
        for (const auto& [id, n] : graph.nodes) {
            if (id == filterNode || !graph.isOurs(*n) || property(n->props, holdKey) != scope.hold) continue;
            const auto theirStart = integerProperty(n->props, tapStartedKey).value_or(0);
            // One whose plug-ins are still loading would play without them;
            // one that does not run yet (a worker just started, on a loaded
            // machine for a few hundred milliseconds) would leave the
            // application silent until it does.
            if (theirStart > static_cast<std::int64_t>(startedAt))
                newerReader |= property(n->props, tapChainKey) != "loading" && n->state == PW_NODE_STATE_RUNNING;
            else if (theirStart < static_cast<std::int64_t>(startedAt) && property(n->props, tapYieldedKey) != "true")
                olderReaderPlays = true;
        }
    replaced_.store(replaced || newerReader, std::memory_order_relaxed);
    if (newerReader != yielded_ && filter_ != nullptr) {
        yielded_ = newerReader;
        const spa_dict_item item = SPA_DICT_ITEM_INIT(tapYieldedKey, yielded_ ? "true" : "false");
        const spa_dict dict = SPA_DICT_INIT(&item, 1);
        pw_filter_update_properties(filter_, nullptr, &dict);
    }
    // The hold sink has the layout this filter reads (see holdNodeName).
    if (hold != nullptr && (!olderReaderPlays || !inputLinks_.empty()))
        addCompletePairs(wantedInputs, inputLinks_, graph.portsOf(hold->id, true, true), inputs_.size(), inputs,
            inputs_.size());
    if (scope.hold.empty())
        for (const std::uint32_t id : tappedStreams(holds.owners(), scope))
            addCompletePairs(wantedInputs, inputLinks_, graph.portsOf(id, true, false), graph.channels(*graph.node(id)),
                inputs, inputs_.size());
    // A session manager that starts sets the format of every running
    // device, the hold sinks among them (WirePlumber 0.4), and PipeWire
    // 0.3.65 suspends each for that. Its links but one were then left
    // carrying nothing, some of them shown active: the application was
    // heard on its front left channel alone. So every link this tap made
    // to the hold sink or the device is made anew once that node has run
    // again for a while and the links have their buffers: one destroyed
    // while the daemon still sets it up crashed the daemon (0.3.65).
    const auto settled = [&](std::initializer_list<const LinkMap*> maps) {
        for (const LinkMap* map : maps)
            for (const auto& [pair, link] : *map)
                if (!graph.linkReady(link)) return false;
        return true;
    };
    const bool holdRunsAgain = hold_.due(graph, hold) && settled({&inputLinks_, &feedLinks_});
    const bool deviceRunsAgain = device_.due(graph, device) && settled({&outputLinks_});
    for (auto [again, seen, name] :
        {std::tuple{holdRunsAgain, &hold_, scope.hold}, std::tuple{deviceRunsAgain, &device_, scope.device}}) {
        if (!again) continue;
        graph.log("pipewire: " + loggable(name) + " was suspended and runs again; making the tap's links to it anew");
        seen->suspensions = graph.node(seen->node)->suspensions;
        seen->runningSinceNs = 0;
    }
    keepLinks(graph, inputLinks_, wantedInputs, false, holdRunsAgain);
    // A stream sent to the hold sink that no session manager will link there
    // is linked by the tap; one someone else linked there stays theirs.
    PortPairs wantedFeeds;
    if (hold != nullptr && !replaced) {
        const auto linkedByOthers = [&](const std::pair<std::uint32_t, std::uint32_t>& pair) {
            return feedLinks_.count(pair) == 0 && std::any_of(graph.links.begin(), graph.links.end(), [&](const auto& entry) {
                return entry.second.outputPort == pair.first && entry.second.inputPort == pair.second;
            });
        };
        const auto holdInputs = graph.portsOf(hold->id, false, false);
        for (const std::uint32_t id : tappedStreams(holds.owners(), scope)) {
            if (!holds.leftUnlinked(id) || graph.holdNamedBy(graph.target(id)) != scope.hold) continue;
            PortPairs feeds;
            addCompletePairs(feeds, feedLinks_, graph.portsOf(id, true, false), graph.channels(*graph.node(id)), holdInputs,
                ownSinkChannels);
            for (const auto& pair : feeds)
                if (!linkedByOthers(pair)) wantedFeeds.insert(pair);
        }
    }
    keepLinks(graph, feedLinks_, wantedFeeds, false, holdRunsAgain);
    PortPairs wantedOutputs;
    if (device != nullptr)
        addCompletePairs(wantedOutputs, outputLinks_, graph.portsOf(filterNode, true, false), outputs_.size(),
            graph.portsOf(device->id, false, false), graph.channels(*device));
    keepLinks(graph, outputLinks_, wantedOutputs, false, deviceRunsAgain);
}

bool TapFilter::SuspensionsSeen::due(GraphMirror& graph, const GraphMirror::Object* now)
{
    if (now == nullptr) return false;
    if (now->id != node) {
        node = now->id;
        suspensions = now->suspensions;
        runningSinceNs = 0;
        return false;
    }
    if (now->suspensions == suspensions) return false;
    if (now->state != PW_NODE_STATE_RUNNING) {
        runningSinceNs = 0;
        return false;
    }
    const std::uint64_t nowNs = monotonicNs();
    if (runningSinceNs == 0) {
        runningSinceNs = nowNs;
        graph.checkLinksAgainIn(stallGraceNs);
        return false;
    }
    return nowNs - runningSinceNs >= stallGraceNs;
}

bool TapFilter::joinsHoldToDevice(const GraphMirror& graph) const
{
    // A device that is not there leaves nothing to wait for: its
    // application is held all the same.
    if (graph.nodeNamed(scope.device) == nullptr) return true;
    const auto ready = [&](const LinkMap& links) {
        return !links.empty()
            && std::all_of(links.begin(), links.end(), [&](const auto& entry) { return graph.linkReady(entry.second); });
    };
    return ready(outputLinks_) && (scope.hold.empty() || ready(inputLinks_));
}

void TapFilter::setChainLoading(bool loading)
{
    if (loading == chainLoading_) return;
    chainLoading_ = loading;
    if (filter_ == nullptr) return;
    const spa_dict_item item = SPA_DICT_ITEM_INIT(tapChainKey, loading ? "loading" : "playing");
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_filter_update_properties(filter_, nullptr, &dict);
}

bool TapFilter::succeeded(const GraphMirror& graph) const
{
    const GraphMirror::Object* hold = scope.hold.empty() ? nullptr : graph.nodeNamed(scope.hold);
    if (hold == nullptr) return false;
    const std::uint32_t own = nodeID();
    std::set<std::uint32_t> readers;
    for (const auto& [id, link] : graph.links) {
        if (link.outputNode != hold->id || link.inputNode == own) continue;
        const GraphMirror::Object* reader = graph.node(link.inputNode);
        if (reader != nullptr && reader->state == PW_NODE_STATE_RUNNING && graph.isOurs(*reader)
            && property(reader->props, holdKey) == scope.hold
            && integerProperty(reader->props, tapStartedKey).value_or(0) > static_cast<std::int64_t>(startedAt))
            readers.insert(reader->id);
    }
    return std::any_of(graph.links.begin(), graph.links.end(),
        [&](const auto& entry) { return readers.count(entry.second.outputNode) != 0; });
}

void TapFilter::prepareCycles(std::uint32_t frames)
{
    frames = std::min(frames, maxQuantum);
    if (frames <= preparedFrames_) return;
    preparedFrames_ = frames;
    discard_.touch(frames);
    if (longerCycles) longerCycles(frames);
}

void TapFilter::deactivate()
{
    active_.store(false);
    while (busy_.load() != 0) std::this_thread::yield();
}

void TapFilter::close()
{
    if (filter_ == nullptr) return;
    dropLinks(inputLinks_);
    dropLinks(feedLinks_);
    dropLinks(outputLinks_);
    spa_hook_remove(&filterHook_);
    pw_filter_destroy(filter_);
    filter_ = nullptr;
    inputs_.clear();
    outputs_.clear();
}

void TapFilter::onStateChanged(void* data, pw_filter_state, pw_filter_state, const char*)
{
    auto& self = *static_cast<TapFilter*>(data);
    if (self.stateChanged_) self.stateChanged_();
}

// ---- the data thread ----------------------------------------------------------------

void TapFilter::onProcess(void* data, spa_io_position* position)
{
    auto& proc = *static_cast<TapFilter*>(data);
    proc.busy_.fetch_add(1);
    const std::uint32_t frames = position != nullptr ? static_cast<std::uint32_t>(position->clock.duration) : 0;
    proc.quantum_.store(frames, std::memory_order_relaxed);
    if (proc.active_.load() && frames > 0 && frames <= maxQuantum) {
        // The cycle reads and writes the ports' own buffers, and writes
        // every output sample; a port without a buffer reads silence and
        // writes where nothing listens. A tap not heard hands no input.
        const bool tapOn = proc.tapOn.load(std::memory_order_relaxed);
        const bool replaced = proc.replaced_.load(std::memory_order_relaxed);
        for (std::size_t c = 0; c < proc.inputs_.size(); ++c) {
            const void* in = tapOn && !replaced ? pw_filter_get_dsp_buffer(proc.inputs_[c], frames) : nullptr;
            proc.inputChannels_[c] = in != nullptr ? static_cast<const float*>(in) : proc.silence_.data();
        }
        for (std::size_t c = 0; c < proc.outputs_.size(); ++c) {
            void* out = pw_filter_get_dsp_buffer(proc.outputs_[c], frames);
            proc.outputChannels_[c] = out != nullptr ? static_cast<float*>(out) : proc.discard_.data();
        }
        audio::AudioCycle cycle;
        if (tapOn) cycle.input = proc.inputChannels_;
        cycle.output = proc.outputChannels_;
        cycle.frames = frames;
        cycle.hostTime = position->clock.nsec;
        proc.cycle_(cycle);
    } else {
        for (void* port : proc.outputs_)
            if (auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(port, frames)); out != nullptr && frames <= maxQuantum)
                std::fill_n(out, frames, 0.0f);
    }
    proc.busy_.fetch_sub(1);
}

} // namespace platform::pipewire
