#include "Platform/PipeWire/GraphMirror.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <pipewire/extensions/metadata.h>
#include <spa/param/props.h>
#include <spa/utils/dict.h>

#include <pipewire/data-loop.h>
#include <pipewire/impl-module.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string_view>
#include <system_error>

#include <time.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::pipewire {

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

namespace {

// Each table names only the events handled; the others stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const pw_node_events nodeEvents{.version = PW_VERSION_NODE_EVENTS, .info = GraphMirror::onNodeInfo,
    .param = GraphMirror::onNodeParam};
const pw_client_events clientEvents{.version = PW_VERSION_CLIENT_EVENTS, .info = GraphMirror::onClientInfo};
const pw_device_events deviceEvents{.version = PW_VERSION_DEVICE_EVENTS, .info = GraphMirror::onDeviceInfo,
    .param = GraphMirror::onDeviceParam};
const pw_metadata_events defaultMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirror::onDefaultMetadata};
const pw_metadata_events settingsMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirror::onSettingsMetadata};
const pw_metadata_events rereadEvents{.version = PW_VERSION_METADATA_EVENTS, .property = GraphMirror::onRereadDefault};
const pw_registry_events registryEvents{.version = PW_VERSION_REGISTRY_EVENTS, .global = GraphMirror::onGlobal,
    .global_remove = GraphMirror::onGlobalRemove};
const pw_core_events coreEvents{.version = PW_VERSION_CORE_EVENTS, .info = GraphMirror::onCoreInfo,
    .done = GraphMirror::onCoreDone,
    .error = GraphMirror::onCoreError};
#pragma GCC diagnostic pop

// How long a link of ours stays paused before it is taken as stalled (see linkStalled).
constexpr std::uint64_t stallGraceNs = SPA_NSEC_PER_SEC;

// The parent of process `pid`, as the process table says.
std::optional<std::int32_t> parentProcess(std::int32_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // "pid (command) state parent ...": the command may hold spaces and parentheses.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    std::int32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
}

// The program process `pid` runs, as the process table says (a program
// replaced since it started, as an upgrade does, by its path all the same);
// empty for a process of another user, or none.
std::string programOf(std::int32_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid()) return {};
    std::error_code error;
    std::string path = std::filesystem::read_symlink(folder + "/exe", error).string();
    if (error) return {};
    constexpr std::string_view replaced = " (deleted)";
    if (path.size() > replaced.size() && path.compare(path.size() - replaced.size(), replaced.size(), replaced) == 0)
        path.resize(path.size() - replaced.size());
    return path;
}

// Factories with which the daemon makes a node of its own for a client
// (what it makes through "client-node" is the client's node, named as such).
bool makesNodesOfItsOwn(const std::string& factory) { return factory == "adapter" || factory == "spa-node-factory"; }

std::uint64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * SPA_NSEC_PER_SEC + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

GraphMirror::GraphMirror(Events events) : events_(std::move(events)) {}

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
        stallCheck_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop), onStallCheck, this);
        if (openCore(settled)) return true;
    }
    pw_thread_loop_stop(loop);
    pw_loop_destroy_source(pw_thread_loop_get_loop(loop), idle_);
    idle_ = nullptr;
    if (stallCheck_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), stallCheck_);
    stallCheck_ = nullptr;
    pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
    return false;
}

bool GraphMirror::openCore(const std::function<void()>& settled)
{
    core = pw_context_connect(context,
        clientName.empty() ? nullptr : pw_properties_new(PW_KEY_APP_NAME, clientName.c_str(), nullptr), 0);
    if (core == nullptr) return false;
    connected = true;
    pw_core_add_listener(core, &coreHook_, &coreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryHook_, &registryEvents, this);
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
    spa_hook_remove(&registryHook_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryHook_, &registryEvents, this);
    // What the "default" metadata said of nodes outside the view was not
    // kept: bound again, it says all of it again.
    dropReread();
    if (defaultMetadata != nullptr) {
        spa_hook_remove(&defaultMetadataHook_);
        pw_proxy_destroy(defaultMetadata);
        defaultMetadata = nullptr;
        defaultMetadataID_ = SPA_ID_INVALID;
    }
    ++revision_;
    const bool read = sync(roundTripSeconds) && sync(roundTripSeconds);
    judge();
    changed();
    return read;
}

bool GraphMirror::linksOf(std::uint32_t node) const
{
    if (!view) return true;
    const Object* n = this->node(node);
    return n != nullptr
        && (n->interest == Interest::own || n->interest == Interest::judged || n->interest == Interest::watched);
}

void GraphMirror::bindClient(std::uint32_t id)
{
    if (id == SPA_ID_INVALID || clients.count(id) != 0 || registry == nullptr) return;
    auto bound = std::make_unique<Object>();
    bound->id = id;
    bound->type = PW_TYPE_INTERFACE_Client;
    bound->owner = this;
    bound->propsStamp = nextPropsStamp();
    bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (bound->proxy == nullptr) return;
    pw_proxy_add_object_listener(bound->proxy, &bound->objectHook, &clientEvents, bound.get());
    clients[id] = std::move(bound);
}

void GraphMirror::dropNode(std::uint32_t id)
{
    const auto it = nodes.find(id);
    if (it == nodes.end()) return;
    spa_hook_remove(&it->second->objectHook);
    pw_proxy_destroy(it->second->proxy);
    nodes.erase(it);
    ++revision_;
    std::erase_if(ports, [&](const auto& entry) { return entry.second.node == id; });
    std::erase_if(links, [&](const auto& entry) {
        const Link& link = entry.second;
        return (link.outputNode == id || link.inputNode == id) && !linksOf(link.outputNode) && !linksOf(link.inputNode);
    });
    defaults.erase(id);
    if (events_.removed) events_.removed(id);
    changed();
}

void GraphMirror::dropUnnamedClients()
{
    if (!view) return;
    std::set<std::uint32_t> named;
    for (const auto& [id, n] : nodes)
        if (n->interest == Interest::own || n->interest == Interest::judged || n->interest == Interest::watched)
            if (const auto client = integerProperty(n->props, "client.id")) named.insert(static_cast<std::uint32_t>(*client));
    for (auto it = clients.begin(); it != clients.end();) {
        if (named.count(it->first) != 0) {
            ++it;
            continue;
        }
        spa_hook_remove(&it->second->objectHook);
        pw_proxy_destroy(it->second->proxy);
        it = clients.erase(it);
    }
}

void GraphMirror::judgeStream(Object& n)
{
    if (!view || !view->keeps || !n.viewStream || !n.infoSeen) return;
    const Object* client = clientOf(n);
    // Judged with what its client says of itself (its process), once that is here.
    if (integerProperty(n.props, "client.id") && (client == nullptr || !client->infoSeen)) return;
    const bool keeps = view->keeps(n, client);
    switch (n.interest) {
    case Interest::judged:
    case Interest::own:
        if (keeps) n.interest = Interest::own;
        else watch(n);
        return;
    case Interest::watched:
        // What it said beyond what judging reads was let go of: read anew
        // with the batch (see judge), off this node's own events.
        n.readAgain = keeps;
        return;
    case Interest::none:
    case Interest::device:
        return;
    }
}

void GraphMirror::watch(Object& n)
{
    n.interest = Interest::watched;
    n.readAgain = false;
    std::erase_if(n.props, [&](const auto& entry) { return !view->reads || !view->reads(entry.first); });
}

void GraphMirror::bindAgain(Object& n)
{
    n.readAgain = false;
    // Judged once its properties are here, whole, as a new stream is.
    n.interest = Interest::judged;
    n.infoSeen = false;
    // A mirror filled by hand has no daemon to ask.
    if (registry == nullptr || n.proxy == nullptr) return;
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, n.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (proxy == nullptr) return;
    spa_hook_remove(&n.objectHook);
    pw_proxy_destroy(n.proxy);
    n.objectHook = {};
    n.proxy = proxy;
    pw_proxy_add_object_listener(n.proxy, &n.objectHook, &nodeEvents, &n);
    std::uint32_t ids[] = {SPA_PARAM_Format};
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(n.proxy), ids, SPA_N_ELEMENTS(ids));
}

void GraphMirror::judge()
{
    if (!view || !view->keeps) return;
    std::vector<std::uint32_t> unwanted;
    for (auto& [id, n] : nodes) {
        judgeStream(*n);
        if (n->readAgain) bindAgain(*n);
        if (n->interest == Interest::none) unwanted.push_back(id);
    }
    for (const auto id : unwanted) dropNode(id);
    if (!unwanted.empty()) dropUnnamedClients();
}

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
    clientName = name;
    if (core == nullptr) return;
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_APP_NAME, clientName.c_str())};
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
    if (stallCheck_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), stallCheck_);
    stallCheck_ = nullptr;
    pw_context_destroy(context);
    context = nullptr;
    pw_thread_loop_destroy(loop);
    loop = nullptr;
}

void GraphMirror::dropConnection()
{
    ++revision_;
    for (auto* table : {&nodes, &clients, &devices})
        for (auto& [id, bound] : *table) {
            spa_hook_remove(&bound->objectHook);
            pw_proxy_destroy(bound->proxy);
        }
    nodes.clear();
    clients.clear();
    devices.clear();
    ports.clear();
    links.clear();
    factories.clear();
    ownNodeSerials.clear();
    ownHoldNames_.clear();
    daemonCookie.reset();
    dropReread();
    if (defaultMetadata != nullptr) pw_proxy_destroy(defaultMetadata);
    if (settingsMetadata != nullptr) pw_proxy_destroy(settingsMetadata);
    defaultMetadata = settingsMetadata = nullptr;
    defaults.clear();
    settings.clear();
    defaultMetadataID_ = SPA_ID_INVALID;
    sessionManagerGone_ = false;
    if (registry != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    registry = nullptr;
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

// ---- reading ----------------------------------------------------------------------

const GraphMirror::Object* GraphMirror::node(std::uint32_t id) const
{
    const auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second.get();
}

const GraphMirror::Object* GraphMirror::clientOf(const Object& n) const
{
    const auto clientID = integerProperty(n.props, "client.id");
    if (!clientID) return nullptr;
    const auto it = clients.find(static_cast<std::uint32_t>(*clientID));
    return it == clients.end() ? nullptr : it->second.get();
}

const Properties& GraphMirror::deviceProps(const Object& n) const
{
    static const Properties none;
    const auto deviceID = integerProperty(n.props, "device.id");
    if (!deviceID) return none;
    const auto it = devices.find(static_cast<std::uint32_t>(*deviceID));
    return it == devices.end() ? none : it->second->props;
}

const GraphMirror::Object* GraphMirror::nodeNamed(const std::string& name) const
{
    for (const auto& [id, n] : nodes)
        if (property(n->props, "node.name") == name) return n.get();
    return nullptr;
}

bool GraphMirror::isOurs(const Object& n) const
{
    if (!property(n.props, privateKey)) return false;
    if (const auto factory = integerProperty(n.props, "factory.id")) {
        const auto it = factories.find(static_cast<std::uint32_t>(*factory));
        if (it != factories.end() && makesNodesOfItsOwn(it->second)) {
            const auto serial = integerProperty(n.props, "object.serial");
            if (!serial || ownNodeSerials.count(*serial) == 0) return false;
            // The daemon names the client that made a node unless the node
            // lingers past it (as the hold sinks do): one that names another
            // client's is that client's, whatever a record says of it.
            if (!integerProperty(n.props, "client.id")) return true;
        }
    }
    const Object* client = clientOf(n);
    if (client == nullptr) return false;
    if (!client->ofTheService) {
        const auto pid = integerProperty(client->props, "pipewire.sec.pid");
        client->ofTheService = pid && *pid > 0 && *pid <= INT32_MAX && isServiceProcess(static_cast<std::int32_t>(*pid));
    }
    return *client->ofTheService;
}

bool GraphMirror::isOwnHold(const Object& n) const
{
    // Not by the device it stands in for: one made for an application that
    // is not running names none, and the daemon keeps no empty property.
    return isHoldName(property(n.props, "node.name")) && property(n.props, PW_KEY_MEDIA_CLASS) == holdMediaClass
        && isOurs(n);
}

const std::vector<const GraphMirror::Object*>& GraphMirror::holdNamedNodes() const
{
    if (holdNamedRevision_ == revision_) return holdNamed_;
    holdNamed_.clear();
    for (const auto& [id, n] : nodes)
        if (isHoldName(property(n->props, "node.name"))) holdNamed_.push_back(n.get());
    holdNamedRevision_ = revision_;
    return holdNamed_;
}

const GraphMirror::Object* GraphMirror::ownHold(const std::string& name) const
{
    const Object* found = nullptr;
    const auto serial = [](const Object& n) { return integerProperty(n.props, "object.serial").value_or(0); };
    for (const Object* n : holdNamedNodes())
        if (property(n->props, "node.name") == name && isOwnHold(*n) && (found == nullptr || serial(*n) > serial(*found)))
            found = n;
    return found;
}

std::optional<std::string> GraphMirror::holdTarget(const std::string& name) const
{
    const Object* hold = ownHold(name);
    if (hold == nullptr) return std::nullopt;
    const auto serial = property(hold->props, "object.serial");
    if (serial) ownHoldNames_[*serial] = name;
    return serial;
}

std::optional<std::string> GraphMirror::holdNamedBy(const std::optional<std::string>& target) const
{
    if (!target || target->empty()) return std::nullopt;
    if (isHoldName(target)) return target;
    if (const auto known = ownHoldNames_.find(*target); known != ownHoldNames_.end()) return known->second;
    if (target->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    for (const Object* n : holdNamedNodes()) {
        if (property(n->props, "object.serial") != *target || !isOwnHold(*n)) continue;
        const auto name = property(n->props, "node.name");
        ownHoldNames_[*target] = *name;
        return name;
    }
    return std::nullopt;
}

void GraphMirror::rememberOwnHolds()
{
    for (const Object* n : holdNamedNodes()) {
        const auto serial = property(n->props, "object.serial");
        if (serial && ownHoldNames_.count(*serial) == 0 && isOwnHold(*n))
            ownHoldNames_[*serial] = *property(n->props, "node.name");
    }
}

bool GraphMirror::isServiceProcess(std::int32_t pid) const
{
    if (pid <= 0) return false;
    const std::int32_t self = ::getpid();
    const std::int32_t service = servicePID > 0 ? servicePID : self;
    if (pid == service || pid == self) return true;
    const auto parent = parentProcess(pid);
    if (parent && (*parent == service || *parent == self)) return true;
    // A tap worker of an earlier run, or of the next: this user's process of
    // the tap worker's program.
    return !workerProgram.empty() && programOf(pid) == workerProgram;
}

bool GraphMirror::isAudioSystemStream(const Object& n) const
{
    static const Properties none;
    const Object* client = clientOf(n);
    return pipewire::isAudioSystemStream(n.props, client != nullptr ? client->props : none, [client](std::int32_t pid) {
        if (client == nullptr) return isAudioServer(pid);
        if (!client->audioSystemProcess) client->audioSystemProcess = isAudioServer(pid);
        return *client->audioSystemProcess;
    });
}

bool GraphMirror::waitsForASink(const Object& n) const
{
    static const Properties none;
    const Object* client = clientOf(n);
    return pipewire::waitsForASink(n.props, client != nullptr ? client->props : none, [client](std::int32_t pid) {
        if (client == nullptr) return isAudioServer(pid);
        if (!client->audioSystemProcess) client->audioSystemProcess = isAudioServer(pid);
        return *client->audioSystemProcess;
    });
}

VolumeState GraphMirror::volumeOf(const Object& n, const Object** device, std::optional<Route>* route) const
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

std::uint32_t GraphMirror::portCount(std::uint32_t nodeID, bool output) const
{
    std::uint32_t count = 0;
    for (const auto& [id, port] : ports)
        if (port.node == nodeID && port.output == output && !port.monitor) ++count;
    return count;
}

std::uint32_t GraphMirror::channels(const Object& n) const
{
    if (n.formatChannels != 0) return n.formatChannels;
    const NodeKind kind = nodeKind(n.props);
    const std::uint32_t counted = portCount(n.id, kind == NodeKind::source);
    if (counted != 0) return counted;
    return static_cast<std::uint32_t>(integerProperty(n.props, "audio.channels").value_or(0));
}

double GraphMirror::graphRate() const
{
    if (const auto forced = forcedGraphRate()) return *forced;
    const auto it = settings.find("clock.rate");
    const double rate = it == settings.end() ? 0 : std::atof(it->second.c_str());
    return plausibleSampleRate(rate) ? rate : fallbackRate;
}

std::optional<double> GraphMirror::forcedGraphRate() const
{
    const auto it = settings.find("clock.force-rate");
    const double rate = it == settings.end() ? 0 : std::atof(it->second.c_str());
    return plausibleSampleRate(rate) ? std::optional(rate) : std::nullopt;
}

std::optional<double> GraphMirror::forcedRate(const Object& n) const
{
    const auto name = property(n.props, "node.name");
    if (!name) return std::nullopt;
    for (const auto& [id, node] : nodes) {
        if (!isOurs(*node) || property(node->props, forcedRateKey) != name) continue;
        const auto rate = integerProperty(node->props, "node.force-rate");
        if (rate && plausibleSampleRate(static_cast<double>(*rate))) return static_cast<double>(*rate);
    }
    return std::nullopt;
}

double GraphMirror::rate(const Object& n) const
{
    if (const auto forced = forcedGraphRate()) return *forced;
    if (const auto forced = forcedRate(n)) return *forced;
    return plausibleSampleRate(n.formatRate) ? n.formatRate : graphRate();
}

std::uint32_t GraphMirror::graphQuantum() const
{
    for (const char* key : {"clock.force-quantum", "clock.quantum"}) {
        const auto it = settings.find(key);
        if (it == settings.end()) continue;
        const long value = std::atol(it->second.c_str());
        if (value >= minQuantum && value <= maxQuantum) return static_cast<std::uint32_t>(value);
    }
    return fallbackQuantum;
}

std::uint32_t GraphMirror::longestQuantumAhead() const
{
    const auto setting = [&](const char* key) -> std::uint32_t {
        const auto it = settings.find(key);
        if (it == settings.end()) return 0;
        const long value = std::atol(it->second.c_str());
        return value > 0 && value <= static_cast<long>(maxQuantum) * 16 ? static_cast<std::uint32_t>(value) : 0;
    };
    std::uint32_t longest = setting("clock.force-quantum");
    if (longest == 0) longest = std::max(setting("clock.max-quantum"), setting("clock.quantum"));
    if (longest == 0) longest = fallbackMaxQuantum;
    return std::clamp(longest, minQuantum, maxQuantum);
}

std::optional<std::string> GraphMirror::defaultName(const char* key) const
{
    const auto subject = defaults.find(PW_ID_CORE);
    if (subject == defaults.end()) return std::nullopt;
    const auto it = subject->second.find(key);
    if (it == subject->second.end()) return std::nullopt;
    return defaultNodeName(it->second);
}

std::optional<std::string> GraphMirror::target(std::uint32_t stream) const
{
    const auto subject = defaults.find(stream);
    if (subject == defaults.end()) return std::nullopt;
    const auto it = subject->second.find("target.object");
    if (it == subject->second.end()) return std::nullopt;
    return it->second;
}

std::vector<std::uint32_t> GraphMirror::portsOf(std::uint32_t nodeID, bool output, bool monitor) const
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

// ---- changing the graph -------------------------------------------------------------

pw_proxy* GraphMirror::createLink(std::uint32_t outputPort, std::uint32_t inputPort, bool passive)
{
    const auto& out = ports.at(outputPort);
    const auto& in = ports.at(inputPort);
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", out.node);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", in.node);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", inputPort);
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    if (passive) pw_properties_set(props, PW_KEY_LINK_PASSIVE, "true");
    auto* proxy = static_cast<pw_proxy*>(
        pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, sizeof(LinkWatch)));
    pw_properties_free(props);
    if (proxy == nullptr) return nullptr;
    static const pw_link_events linkEvents = [] {
        pw_link_events events{};
        events.version = PW_VERSION_LINK_EVENTS;
        events.info = onLinkInfo;
        return events;
    }();
    auto* watch = new (pw_proxy_get_user_data(proxy)) LinkWatch{{}, this, out.node, in.node, PW_LINK_STATE_INIT, false, 0};
    pw_proxy_add_object_listener(proxy, &watch->hook, &linkEvents, watch);
    return proxy;
}

bool GraphMirror::linkStalled(pw_proxy* link) const
{
    if (link == nullptr) return false;
    const auto& watch = *static_cast<const LinkWatch*>(pw_proxy_get_user_data(link));
    const auto running = [&](std::uint32_t id) {
        const Object* n = node(id);
        return n != nullptr && n->state == PW_NODE_STATE_RUNNING;
    };
    return watch.carried && watch.state == PW_LINK_STATE_PAUSED && monotonicNs() - watch.pausedSince >= stallGraceNs
        && running(watch.outputNode) && running(watch.inputNode);
}

bool GraphMirror::linkReady(pw_proxy* link) const
{
    if (link == nullptr) return false;
    const auto state = static_cast<const LinkWatch*>(pw_proxy_get_user_data(link))->state;
    return state == PW_LINK_STATE_PAUSED || state == PW_LINK_STATE_ACTIVE;
}

bool GraphMirror::writeDefault(std::uint32_t subject, const char* key, const char* type, const char* value)
{
    if (defaultMetadata == nullptr) return false;
    ++revision_;
    pw_metadata_set_property(reinterpret_cast<pw_metadata*>(defaultMetadata), subject, key, type, value);
    if (rereading_ != nullptr && key != nullptr)
        writtenDuringReread_[{subject, key}] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    return true;
}

std::uint64_t GraphMirror::rereadDefaults()
{
    if (rereading_ != nullptr) {
        rereadAgain_ = true;
        return rereadsBegun_ + 1;
    }
    ++rereadsBegun_;
    if (connected && registry != nullptr && defaultMetadata != nullptr && defaultMetadataID_ != SPA_ID_INVALID)
        rereading_ = static_cast<pw_proxy*>(
            pw_registry_bind(registry, defaultMetadataID_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (rereading_ == nullptr) {
        // Nothing to read: what the mirror holds is all there is to know.
        defaultsReread = rereadsBegun_;
        return rereadsBegun_;
    }
    pw_proxy_add_object_listener(rereading_, &rereadHook_, &rereadEvents, this);
    rereadSync_ = pw_core_sync(core, PW_ID_CORE, rereadSync_);
    return rereadsBegun_;
}

void GraphMirror::finishReread()
{
    auto read = std::move(reread_);
    reread_.clear();
    // What this process wrote after the reading began and has not heard
    // back yet stands: the echo comes later.
    for (const auto& [at, value] : writtenDuringReread_) {
        if (value) read[at.first][at.second] = *value;
        else if (const auto it = read.find(at.first); it != read.end()) it->second.erase(at.second);
    }
    writtenDuringReread_.clear();
    // The binding that heard every key is the mirror's from now on.
    spa_hook_remove(&defaultMetadataHook_);
    pw_proxy_destroy(defaultMetadata);
    spa_hook_remove(&rereadHook_);
    defaultMetadata = rereading_;
    rereading_ = nullptr;
    pw_proxy_add_object_listener(defaultMetadata, &defaultMetadataHook_, &defaultMetadataEvents, this);
    std::swap(defaults, read);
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
    if (rereadAgain_) {
        rereadAgain_ = false;
        rereadDefaults();
    }
}

void GraphMirror::dropReread()
{
    if (rereading_ != nullptr) {
        spa_hook_remove(&rereadHook_);
        pw_proxy_destroy(rereading_);
        rereading_ = nullptr;
    }
    reread_.clear();
    writtenDuringReread_.clear();
    // Whoever waits for a reading, begun or asked for, reads the mirror as
    // it is: the metadata it would read has gone (and its next one is read
    // whole as it comes).
    if (rereadAgain_) ++rereadsBegun_;
    rereadAgain_ = false;
    defaultsReread = rereadsBegun_;
}

bool GraphMirror::mirrorsSubject(std::uint32_t subject) const
{
    return !view || subject == PW_ID_CORE || nodes.count(subject) != 0;
}

// ---- events --------------------------------------------------------------------

void GraphMirror::onNodeInfo(void* data, const pw_node_info* info)
{
    auto& n = *static_cast<Object*>(data);
    GraphMirror& owner = *n.owner;
    // Not of interest: let go with this batch.
    if (owner.view && n.interest == Interest::none) return;
    bool differs = !n.infoSeen;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        // Of a watched stream, only what its judging reads.
        const bool watched = owner.view && n.interest == Interest::watched;
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, info->props)
        {
            if (item->key == nullptr || item->value == nullptr) continue;
            if (watched && (!owner.view->reads || !owner.view->reads(item->key))) continue;
            auto& value = n.props[item->key];
            if (value == item->value) continue;
            value = item->value;
            n.propsStamp = owner.nextPropsStamp();
            differs = true;
        }
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) n.state = info->state;
    n.infoSeen = true;
    // Another application's stream changes nothing of this process's but
    // by what says whose it is (not as it starts or pauses).
    if (owner.view && n.interest == Interest::watched && !differs) return;
    // What is worked out from the mirror is worked out anew before the
    // stream is judged by it; judged again when what it says changed (and
    // with the batch, as what names its process may have).
    owner.changed();
    if (differs) owner.judgeStream(n);
}

void GraphMirror::onNodeParam(void* data, int, std::uint32_t id, std::uint32_t index, std::uint32_t, const spa_pod* param)
{
    auto& n = *static_cast<Object*>(data);
    if (param == nullptr) return;
    if (id == SPA_PARAM_EnumFormat) {
        // The first of a new enumeration replaces what an earlier one offered.
        if (index == 0) n.offeredRates.clear();
        for (const double rate : parseOfferedRates(param))
            if (std::find(n.offeredRates.begin(), n.offeredRates.end(), rate) == n.offeredRates.end()
                && n.offeredRates.size() < maxOfferedRates)
                n.offeredRates.insert(std::upper_bound(n.offeredRates.begin(), n.offeredRates.end(), rate), rate);
    } else if (id == SPA_PARAM_Format) {
        const auto format = parseRawAudioFormat(param);
        if (!format) return;
        n.formatChannels = format->channels;
        n.formatRate = format->rate;
    } else if (const auto state = id == SPA_PARAM_Props ? parseVolumeProps(param) : std::nullopt) {
        n.reportBadVolumes(*state, "node");
        if (!state->volumes.empty()) n.volume.volumes = state->volumes;
        if (state->mute) n.volume.mute = state->mute;
    }
    n.owner->changed();
}

void GraphMirror::onLinkInfo(void* data, const pw_link_info* info)
{
    auto& watch = *static_cast<LinkWatch*>(data);
    if ((info->change_mask & PW_LINK_CHANGE_MASK_STATE) == 0) return;
    const bool pausedAnew = watch.carried && info->state == PW_LINK_STATE_PAUSED && watch.state != PW_LINK_STATE_PAUSED;
    watch.state = info->state;
    if (info->state == PW_LINK_STATE_ACTIVE) watch.carried = true;
    if (pausedAnew) {
        watch.pausedSince = monotonicNs();
        // Judged again once it may have stalled.
        GraphMirror& owner = *watch.owner;
        if (owner.stallCheck_ != nullptr) {
            timespec grace{static_cast<time_t>(stallGraceNs / SPA_NSEC_PER_SEC),
                static_cast<long>(stallGraceNs % SPA_NSEC_PER_SEC) + 1000000};
            pw_loop_update_timer(pw_thread_loop_get_loop(owner.loop), owner.stallCheck_, &grace, nullptr, false);
        }
    }
    watch.owner->changed();
}

void GraphMirror::onStallCheck(void* data, std::uint64_t) { static_cast<GraphMirror*>(data)->changed(); }

void GraphMirror::onClientInfo(void* data, const pw_client_info* info)
{
    auto& c = *static_cast<Object*>(data);
    GraphMirror& owner = *c.owner;
    bool differs = !c.infoSeen;
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, info->props)
        {
            if (item->key == nullptr || item->value == nullptr) continue;
            if (owner.view && !isClientKeyRead(item->key)) continue;
            auto& value = c.props[item->key];
            if (value == item->value) continue;
            value = item->value;
            c.propsStamp = owner.nextPropsStamp();
            differs = true;
        }
    }
    c.infoSeen = true;
    owner.changed();
    // Its streams, judged by what it says of itself: those that waited for
    // it, and those judged by what it said before.
    if (owner.view && differs)
        for (auto& [id, n] : owner.nodes)
            if (n->viewStream && integerProperty(n->props, "client.id") == std::int64_t{c.id}) owner.judgeStream(*n);
}

void GraphMirror::onDeviceInfo(void* data, const pw_device_info* info)
{
    auto& d = *static_cast<Object*>(data);
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0)
        for (auto& [key, value] : toProperties(info->props)) d.props[key] = value;
    d.owner->changed();
}

// A device's active route, one per card path and direction.
void GraphMirror::onDeviceParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param)
{
    auto& d = *static_cast<Object*>(data);
    const auto route = id == SPA_PARAM_Route ? parseRoute(param) : std::nullopt;
    if (!route) return;
    d.reportBadVolumes(route->state, "device");
    std::erase_if(d.routes, [&](const Route& r) { return r.device == route->device && r.output == route->output; });
    d.routes.push_back(*route);
    d.owner->changed();
}

void GraphMirror::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
    const spa_dict* dict)
{
    auto& self = *static_cast<GraphMirror*>(data);
    const Properties props = toProperties(dict);
    const std::string kind = type != nullptr ? type : "";
    const auto bind = [&](auto& table, const char* interface, std::uint32_t version, const void* events) {
        // Announced again (see review): bound already.
        if (table.count(id) != 0) return static_cast<Object*>(nullptr);
        auto bound = std::make_unique<Object>();
        bound->id = id;
        bound->type = kind;
        bound->props = props;
        bound->owner = &self;
        bound->propsStamp = self.nextPropsStamp();
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(self.registry, id, interface, version, 0));
        if (bound->proxy == nullptr) return static_cast<Object*>(nullptr);
        pw_proxy_add_object_listener(bound->proxy, &bound->objectHook, events, bound.get());
        Object* raw = bound.get();
        table[id] = std::move(bound);
        ++self.revision_;
        return raw;
    };
    if (kind == PW_TYPE_INTERFACE_Node) {
        const Interest interest = self.view && self.view->node ? self.view->node(props) : Interest::own;
        if (interest == Interest::none) return;
        Object* n = bind(self.nodes, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodeEvents);
        if (n == nullptr) return;
        n->interest = interest;
        n->viewStream = interest == Interest::judged;
        if (!self.view) {
            // Devices' formats say which rates they offer.
            const NodeKind nodeClass = nodeKind(n->props);
            const bool device = nodeClass == NodeKind::sink || nodeClass == NodeKind::source || nodeClass == NodeKind::duplex;
            std::uint32_t ids[] = {SPA_PARAM_Props, SPA_PARAM_Format, SPA_PARAM_EnumFormat};
            pw_node_subscribe_params(reinterpret_cast<pw_node*>(n->proxy), ids, SPA_N_ELEMENTS(ids) - (device ? 0 : 1));
        } else {
            // Its channels and rate; the volumes and offered rates are the
            // service's to read, but for a stream's own level, which a worker
            // sets as it lets its application go with no service left.
            std::uint32_t ids[] = {SPA_PARAM_Format, SPA_PARAM_Props};
            pw_node_subscribe_params(reinterpret_cast<pw_node*>(n->proxy), ids, interest == Interest::judged ? 2 : 1);
            if (interest != Interest::device)
                if (const auto client = integerProperty(n->props, "client.id"))
                    self.bindClient(static_cast<std::uint32_t>(*client));
        }
    } else if (kind == PW_TYPE_INTERFACE_Client) {
        // Under a view, bound once a node of interest names it.
        if (!self.view) bind(self.clients, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, &clientEvents);
        else return;
    } else if (kind == PW_TYPE_INTERFACE_Factory) {
        self.factories[id] = property(props, "factory.name").value_or("");
    } else if (kind == PW_TYPE_INTERFACE_Device) {
        Object* d = bind(self.devices, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &deviceEvents);
        if (d != nullptr && !self.view) {
            std::uint32_t ids[] = {SPA_PARAM_Route};
            pw_device_subscribe_params(reinterpret_cast<pw_device*>(d->proxy), ids, SPA_N_ELEMENTS(ids));
        }
    } else if (kind == PW_TYPE_INTERFACE_Port) {
        Port port;
        port.node = static_cast<std::uint32_t>(integerProperty(props, "node.id").value_or(0));
        port.index = static_cast<std::uint32_t>(integerProperty(props, "port.id").value_or(0));
        port.output = property(props, "port.direction") == "out";
        port.monitor = property(props, "port.monitor") == "true";
        if (self.view && self.nodes.count(port.node) == 0) return;
        self.ports[id] = port;
    } else if (kind == PW_TYPE_INTERFACE_Link) {
        Link link;
        link.outputNode = static_cast<std::uint32_t>(integerProperty(props, "link.output.node").value_or(0));
        link.inputNode = static_cast<std::uint32_t>(integerProperty(props, "link.input.node").value_or(0));
        link.outputPort = static_cast<std::uint32_t>(integerProperty(props, "link.output.port").value_or(0));
        link.inputPort = static_cast<std::uint32_t>(integerProperty(props, "link.input.port").value_or(0));
        if (!self.linksOf(link.outputNode) && !self.linksOf(link.inputNode)) return;
        self.links[id] = link;
    } else if (kind == PW_TYPE_INTERFACE_Metadata) {
        self.bindMetadata(id, props);
        return;
    } else {
        return;
    }
    self.changed();
}

void GraphMirror::bindMetadata(std::uint32_t id, const Properties& props)
{
    const auto name = property(props, "metadata.name");
    if (name == "default" && defaultMetadata == nullptr) {
        defaultMetadata
            = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (defaultMetadata == nullptr) return;
        pw_proxy_add_object_listener(defaultMetadata, &defaultMetadataHook_, &defaultMetadataEvents, this);
        defaultMetadataID_ = id;
        if (sessionManagerGone_ && tellsOfTheSessionManager) log("pipewire: the session manager is back");
        sessionManagerGone_ = false;
    } else if (name == "settings" && settingsMetadata == nullptr) {
        settingsMetadata
            = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (settingsMetadata != nullptr)
            pw_proxy_add_object_listener(settingsMetadata, &settingsMetadataHook_, &settingsMetadataEvents, this);
    }
}

void GraphMirror::onGlobalRemove(void* data, std::uint32_t id)
{
    auto& self = *static_cast<GraphMirror*>(data);
    const auto drop = [&](auto& table) {
        const auto it = table.find(id);
        if (it == table.end()) return;
        spa_hook_remove(&it->second->objectHook);
        pw_proxy_destroy(it->second->proxy);
        table.erase(it);
        ++self.revision_;
    };
    drop(self.nodes);
    drop(self.clients);
    drop(self.devices);
    self.ports.erase(id);
    self.links.erase(id);
    self.factories.erase(id);
    if (id == self.defaultMetadataID_) {
        self.dropReread();
        spa_hook_remove(&self.defaultMetadataHook_);
        pw_proxy_destroy(self.defaultMetadata);
        self.defaultMetadata = nullptr;
        self.defaultMetadataID_ = SPA_ID_INVALID;
        self.sessionManagerGone_ = true;
        if (self.tellsOfTheSessionManager)
            self.log("pipewire: the session manager went away (its \"default\" metadata is gone): every link it "
                     "made went with it, and nothing links new streams or keeps the default devices until it is back");
        // What it said went with it; the next one starts from nothing.
        self.defaults.clear();
        if (self.events_.defaultsCleared) self.events_.defaultsCleared();
    }
    if (self.events_.removed) self.events_.removed(id);
    // The daemon reuses the id: what the metadata said of the object gone
    // must not be read as said of the next one, whose news may come later.
    if (id != PW_ID_CORE) {
        self.defaults.erase(id);
        self.reread_.erase(id);
    }
    // A client no node of interest names any more is let go.
    self.dropUnnamedClients();
    self.changed();
}

int GraphMirror::onDefaultMetadata(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirror*>(data);
    // Under a view, what it says of nodes outside it is none of this process's.
    if (!self.mirrorsSubject(subject)) return 0;
    if (key == nullptr) self.defaults.erase(subject);
    else if (value == nullptr) self.defaults[subject].erase(key);
    else self.defaults[subject][key] = value;
    if (self.events_.defaultSet) self.events_.defaultSet(subject, key, value);
    self.changed();
    return 0;
}

int GraphMirror::onRereadDefault(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirror*>(data);
    if (!self.mirrorsSubject(subject)) return 0;
    if (key == nullptr) {
        self.reread_.erase(subject);
        return 0;
    }
    if (value == nullptr) self.reread_[subject].erase(key);
    else self.reread_[subject][key] = value;
    // This process's own write, heard back.
    const auto written = self.writtenDuringReread_.find({subject, key});
    if (written != self.writtenDuringReread_.end()
        && written->second == (value != nullptr ? std::optional<std::string>(value) : std::nullopt))
        self.writtenDuringReread_.erase(written);
    return 0;
}

int GraphMirror::onSettingsMetadata(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirror*>(data);
    if (subject != PW_ID_CORE) return 0;
    if (key == nullptr) self.settings.clear();
    else if (value == nullptr) self.settings.erase(key);
    else self.settings[key] = value;
    self.changed();
    return 0;
}

void GraphMirror::onCoreInfo(void* data, const pw_core_info* info)
{
    if (info != nullptr) static_cast<GraphMirror*>(data)->daemonCookie = info->cookie;
}

void GraphMirror::onCoreDone(void* data, std::uint32_t id, int seq)
{
    auto& self = *static_cast<GraphMirror*>(data);
    if (id == PW_ID_CORE && seq == self.pendingSync_) {
        self.syncDone_ = true;
        pw_thread_loop_signal(self.loop, false);
    }
    if (id == PW_ID_CORE && seq == self.rereadSync_ && self.rereading_ != nullptr) self.finishReread();
}

void GraphMirror::onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
{
    auto& self = *static_cast<GraphMirror*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) {
        const bool was = self.connected;
        if (was) self.log("pipewire: lost the connection to the daemon; connecting again once it answers");
        self.connected = false;
        self.syncDone_ = true;
        pw_thread_loop_signal(self.loop, false);
        if (was && self.events_.lost) self.events_.lost();
        return;
    }
    // Other errors answer requests about objects that have gone or lack
    // what was asked (a node without volume): nothing to report.
    (void)message;
}

} // namespace platform::pipewire
