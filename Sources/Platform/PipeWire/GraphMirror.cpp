#include "Platform/PipeWire/GraphMirror.hpp"

#include <spa/utils/dict.h>

#include <pipewire/data-loop.h>
#include <pipewire/impl-module.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <pthread.h>
#include <sched.h>

namespace platform::pipewire {

GraphMirror::GraphMirror(Events events, Client client) : events_(std::move(events)), client_(std::move(client)) {}

GraphMirror::GraphMirror(Events events) : GraphMirror(std::move(events), Client{}) {}

GraphMirror::~GraphMirror() { disconnect(); }

bool GraphMirror::connect(const std::function<void()>& settled)
{
    pw_init(nullptr, nullptr);
    loop = pw_thread_loop_new("tolvan-pipewire", nullptr);
    if (loop == nullptr) return false;
    // A process with a view (a tap worker: one per application) loads only
    // the modules its filter node and its view use, rather than every one
    // a client's configuration names: each module loaded keeps its own
    // relocated data in every such process.
    context = view ? pw_context_new(pw_thread_loop_get_loop(loop),
                         pw_properties_new(PW_KEY_CONFIG_NAME, "null", "log.level", "0", nullptr), 0)
                   : pw_context_new(pw_thread_loop_get_loop(loop),
                         pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (context != nullptr && view) {
        // Real-time priority for the data thread, where the system grants
        // it; then the protocol, the client node a filter is exported as and
        // the metadata's interface.
        pw_context_load_module(context, "libpipewire-module-rt", nullptr, nullptr);
        for (const char* module : {"libpipewire-module-protocol-native", "libpipewire-module-client-node",
                 "libpipewire-module-metadata"})
            if (pw_context_load_module(context, module, nullptr, nullptr) == nullptr) {
                log(std::string("pipewire: could not load ") + module);
                pw_context_destroy(context);
                context = nullptr;
                break;
            }
        // The context started its data thread before the real-time module
        // was there to raise it: started again, through that module.
        if (pw_data_loop* data = context != nullptr ? pw_context_get_data_loop(context) : nullptr; data != nullptr) {
            pw_data_loop_stop(data);
            pw_data_loop_start(data);
        }
    }
    if (context == nullptr || pw_thread_loop_start(loop) != 0) {
        if (context != nullptr) pw_context_destroy(context);
        context = nullptr;
        pw_thread_loop_destroy(loop);
        loop = nullptr;
        return false;
    }
    {
        Locked lock(loop);
        idle_ = pw_loop_add_idle(pw_thread_loop_get_loop(loop), false, onIdle, this);
        linkWatches_.start(pw_thread_loop_get_loop(loop));
        if (openCore(settled)) return true;
    }
    pw_thread_loop_stop(loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop), idle_);
    idle_ = nullptr;
    linkWatches_.stop();
    pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
    return false;
}

bool GraphMirror::openCore(const std::function<void()>& settled)
{
    core = pw_context_connect(context,
        client_.name.empty() ? nullptr : pw_properties_new(PW_KEY_APP_NAME, client_.name.c_str(), nullptr), 0);
    if (core == nullptr) return false;
    connected = true;
    daemonEvents_.listen();
    // Two round trips: the globals, then the objects bound from them. Each
    // is waited for to its end: a daemon that many clients reach at once (a
    // worker each for many applications taken under control together) can
    // take seconds to answer, and a second round trip asked before the
    // first is answered ends before the objects bound from its globals are
    // read, leaving a view without them (a worker without its application).
    sync(roundTripSeconds);
    sync(roundTripSeconds);
    judge();
    settled();
    return true;
}

bool GraphMirror::review()
{
    if (!connected) return false;
    // A registry of its own announces every object again; those bound stay.
    daemonEvents_.listenAnew();
    // What the "default" metadata said of nodes outside the view was not
    // kept: bound again, it says all of it again.
    changes_.drop();
    daemonEvents_.dropDefaultBinding();
    ++revision_;
    const bool read = sync(roundTripSeconds) && sync(roundTripSeconds);
    judge();
    changed();
    return read;
}

void GraphMirror::judge() { daemonEvents_.judge(); }

std::size_t GraphMirror::objectCount() const
{
    return nodes.size() + clients.size() + devices.size() + ports.size() + links.size() + defaults.size();
}

std::size_t GraphMirror::propertyCount() const
{
    std::size_t count = 0;
    for (const auto* table : {&nodes, &clients, &devices})
        for (const auto& [id, object] : *table) count += object->props.size();
    return count;
}

void GraphMirror::rename(const std::string& name)
{
    client_.name = name;
    if (core == nullptr) return;
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_APP_NAME, client_.name.c_str())};
    const spa_dict dict = SPA_DICT_INIT_ARRAY(items);
    pw_core_update_properties(core, &dict);
}

bool GraphMirror::reconnect(const std::function<void()>& settled)
{
    if (connected) return true;
    if (core != nullptr) dropConnection();
    return openCore(settled);
}

void GraphMirror::disconnect()
{
    if (loop == nullptr) return;
    pw_thread_loop_stop(loop);
    dropConnection();
    if (idle_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), idle_);
    idle_ = nullptr;
    linkWatches_.stop();
    pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
}

void GraphMirror::dropConnection()
{
    ++revision_;
    afterRoundTrips_.clear();
    for (auto* table : {&tables_.nodes, &tables_.clients, &tables_.devices})
        for (auto& [id, bound] : *table) {
            spa_hook_remove(&bound->objectHook);
            pw_proxy_destroy(bound->proxy);
        }
    reading_.forgetOwnHolds();
    changes_.drop();
    if (bindings_.defaultMetadata != nullptr) pw_proxy_destroy(bindings_.defaultMetadata);
    if (bindings_.settingsMetadata != nullptr) pw_proxy_destroy(bindings_.settingsMetadata);
    bindings_.defaultMetadata = bindings_.settingsMetadata = nullptr;
    // Every table goes with the daemon that told it.
    tables_ = GraphTables{};
    daemonEvents_.forgetConnection();
    if (bindings_.registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(bindings_.registry));
    bindings_.registry = nullptr;
    if (core != nullptr) pw_core_disconnect(core);
    core = nullptr;
    connected = false;
    pendingSync_ = -1;
    syncDone_ = false;
}

void GraphMirror::log(const std::string& line) const
{
    if (events_.log) events_.log(line);
}

void GraphMirror::changed()
{
    ++revision_;
    if (changePending_ || idle_ == nullptr) return;
    changePending_ = true;
    pw_loop_enable_idle(pw_thread_loop_get_loop(loop), idle_, true);
}

void GraphMirror::onIdle(void* data)
{
    auto& self = *static_cast<GraphMirror*>(data);
    // Streams whose properties arrived with this batch are judged before
    // the owners look.
    self.judge();
    pw_loop_enable_idle(pw_thread_loop_get_loop(self.loop), self.idle_, false);
    self.changePending_ = false;
    if (self.events_.changed) self.events_.changed();
}

bool GraphMirror::sync(double seconds)
{
    if (!connected || pw_thread_loop_in_thread(loop)) return connected;
    syncDone_ = false;
    pendingSync_ = pw_core_sync(core, PW_ID_CORE, pendingSync_);
    // Every change of the graph wakes the wait too: the deadline is fixed once.
    timespec deadline{};
    pw_thread_loop_get_time(loop, &deadline, static_cast<std::int64_t>(seconds * SPA_NSEC_PER_SEC));
    while (!syncDone_) {
        if (pw_thread_loop_timed_wait_full(loop, &deadline) != 0) break;
    }
    return connected && syncDone_;
}

std::optional<int> GraphMirror::dataThreadPriority() const
{
    pw_data_loop* data = context != nullptr ? pw_context_get_data_loop(context) : nullptr;
    spa_thread* thread = data != nullptr ? pw_data_loop_get_thread(data) : nullptr;
    if (thread == nullptr) return std::nullopt;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(reinterpret_cast<pthread_t>(thread), &policy, &param) != 0) return std::nullopt;
    policy &= ~SCHED_RESET_ON_FORK;
    if (policy != SCHED_FIFO && policy != SCHED_RR) return std::nullopt;
    return param.sched_priority;
}

// ---- changing the graph -------------------------------------------------------------

pw_proxy* GraphMirror::createLink(std::uint32_t outputPort, std::uint32_t inputPort, bool passive)
{
    return linkWatches_.create(outputPort, inputPort, passive);
}

bool GraphMirror::linkStalled(pw_proxy* link) const { return linkWatches_.stalled(link); }

bool GraphMirror::linkReady(pw_proxy* link) const { return linkWatches_.ready(link); }

pw_core* GraphMirror::linkCore() const { return core; }

std::uint32_t GraphMirror::nodeOfPort(std::uint32_t port) const { return ports.at(port).node; }

bool GraphMirror::nodeRunning(std::uint32_t id) const
{
    const Object* n = node(id);
    return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
}

void GraphMirror::linkChanged() { changed(); }

bool GraphMirror::writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value)
{
    const bool written = changes_.writeDefault(subject, key, type, value);
    auto& keys = tables_.defaults;
    if (key == nullptr) keys.erase(subject);
    else if (value == nullptr) keys[subject].erase(key);
    else keys[subject][key] = value;
    return written;
}

bool GraphMirror::writeDefaultUnmirrored(std::uint32_t subject, const char* key, const char* type, const char* value)
{
    return changes_.writeDefault(subject, key, type, value);
}

std::uint64_t GraphMirror::rereadDefaults() { return changes_.reread(); }

pw_proxy* GraphMirror::defaultBinding() const { return bindings_.defaultMetadata; }

pw_proxy* GraphMirror::bindDefaultsAgain() { return daemonEvents_.bindDefaultsAgain(); }

pw_core* GraphMirror::changesCore() const { return core; }

bool GraphMirror::keepsSubject(std::uint32_t subject) const { return daemonEvents_.mirrorsSubject(subject); }

void GraphMirror::wrote() { ++revision_; }

void GraphMirror::rereadReached(std::uint64_t reading) { defaultsReread = reading; }

void GraphMirror::adoptDefaults(pw_proxy* binding, GraphMirrorChanges::Keys read)
{
    daemonEvents_.adoptDefaultBinding(binding);
    std::swap(tables_.defaults, read);
    ++defaultsReread;
    // The owners hear what the reading says as if just set, and what went
    // missing as cleared.
    if (events_.defaultSet) {
        for (const auto& [subject, keys] : read) {
            const auto now = defaults.find(subject);
            for (const auto& [key, value] : keys)
                if (now == defaults.end() || now->second.count(key) == 0) events_.defaultSet(subject, key.c_str(), nullptr);
        }
        for (const auto& [subject, keys] : defaults)
            for (const auto& [key, value] : keys) events_.defaultSet(subject, key.c_str(), value.c_str());
    }
    changed();
}

// ---- a mirror filled by hand --------------------------------------------------------

GraphTables& GraphMirror::byHand()
{
    // A connected mirror's tables are its events' alone to write.
    if (loop != nullptr) std::abort();
    return tables_;
}

void GraphMirror::tellNodeInfo(Object& n, const pw_node_info* info) { daemonEvents_.nodeInfo(n, info); }

void GraphMirror::tellClientInfo(Object& c, const pw_client_info* info) { daemonEvents_.clientInfo(c, info); }

// ---- what the daemon tells -------------------------------------------------------

pw_core* GraphMirror::daemonCore() const { return core; }

bool GraphMirror::isConnected() const { return connected; }

const std::optional<GraphMirror::View>& GraphMirror::mirrorView() const { return view; }

bool GraphMirror::tellsOfSessionManager() const { return client_.tellsOfTheSessionManager; }

void GraphMirror::counted() { ++revision_; }

void GraphMirror::tellRemoved(std::uint32_t id)
{
    if (events_.removed) events_.removed(id);
}

void GraphMirror::tellDefaultSet(std::uint32_t subject, const char* key, const char* value)
{
    if (events_.defaultSet) events_.defaultSet(subject, key, value);
}

void GraphMirror::tellDefaultsCleared()
{
    if (events_.defaultsCleared) events_.defaultsCleared();
}

void GraphMirror::defaultsGone() { changes_.drop(); }

void GraphMirror::forgetSubject(std::uint32_t id) { changes_.forget(id); }

std::int32_t GraphMirror::serviceProcess() const { return client_.servicePID; }

const std::string& GraphMirror::workerExecutable() const { return client_.workerProgram; }

void GraphMirror::afterRoundTrip(std::function<void()> then) const
{
    if (!connected || core == nullptr) return;
    afterRoundTrips_.emplace_back(pw_core_sync(core, PW_ID_CORE, 0), std::move(then));
}

void GraphMirror::roundTripDone(int seq)
{
    if (seq == pendingSync_) {
        syncDone_ = true;
        pw_thread_loop_signal(loop, false);
    }
    changes_.coreDone(seq);
    const auto due = std::find_if(afterRoundTrips_.begin(), afterRoundTrips_.end(),
        [&](const auto& waiting) { return waiting.first == seq; });
    if (due == afterRoundTrips_.end()) return;
    // Those asked for before it are done too: the daemon answers in order.
    std::vector<std::function<void()>> ready;
    for (auto it = afterRoundTrips_.begin(); it != std::next(due); ++it) ready.push_back(std::move(it->second));
    afterRoundTrips_.erase(afterRoundTrips_.begin(), std::next(due));
    for (auto& then : ready) then();
}

void GraphMirror::connectionLost()
{
    const bool was = connected;
    if (was) log("pipewire: lost the connection to the daemon; connecting again once it answers");
    connected = false;
    syncDone_ = true;
    afterRoundTrips_.clear();
    pw_thread_loop_signal(loop, false);
    if (was && events_.lost) events_.lost();
}

} // namespace platform::pipewire
