#include "Platform/PipeWire/GraphMirrorEvents.hpp"

#include <pipewire/extensions/metadata.h>
#include <spa/param/props.h>
#include <spa/utils/dict.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform::pipewire {

namespace {

// Each table names only the events handled; the others stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const pw_node_events nodeEvents{.version = PW_VERSION_NODE_EVENTS, .info = GraphMirrorEvents::onNodeInfo,
    .param = GraphMirrorEvents::onNodeParam};
const pw_client_events clientEvents{.version = PW_VERSION_CLIENT_EVENTS, .info = GraphMirrorEvents::onClientInfo};
const pw_device_events deviceEvents{.version = PW_VERSION_DEVICE_EVENTS, .info = GraphMirrorEvents::onDeviceInfo,
    .param = GraphMirrorEvents::onDeviceParam};
const pw_metadata_events defaultMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirrorEvents::onDefaultMetadata};
const pw_metadata_events settingsMetadataEvents{.version = PW_VERSION_METADATA_EVENTS,
    .property = GraphMirrorEvents::onSettingsMetadata};
const pw_registry_events registryEvents{.version = PW_VERSION_REGISTRY_EVENTS, .global = GraphMirrorEvents::onGlobal,
    .global_remove = GraphMirrorEvents::onGlobalRemove};
const pw_core_events coreEvents{.version = PW_VERSION_CORE_EVENTS, .info = GraphMirrorEvents::onCoreInfo,
    .done = GraphMirrorEvents::onCoreDone,
    .error = GraphMirrorEvents::onCoreError};
#pragma GCC diagnostic pop

} // namespace

// ---- the connection -----------------------------------------------------------------

void GraphMirrorEvents::listen()
{
    pw_core_add_listener(graph_.daemonCore(), &coreHook_, &coreEvents, this);
    bindings_.registry = pw_core_get_registry(graph_.daemonCore(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(bindings_.registry, &registryHook_, &registryEvents, this);
}

void GraphMirrorEvents::listenAnew()
{
    spa_hook_remove(&registryHook_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(bindings_.registry));
    bindings_.registry = pw_core_get_registry(graph_.daemonCore(), PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(bindings_.registry, &registryHook_, &registryEvents, this);
}

void GraphMirrorEvents::dropDefaultBinding()
{
    if (bindings_.defaultMetadata == nullptr) return;
    spa_hook_remove(&defaultMetadataHook_);
    pw_proxy_destroy(bindings_.defaultMetadata);
    bindings_.defaultMetadata = nullptr;
    defaultMetadataID_ = SPA_ID_INVALID;
}

pw_proxy* GraphMirrorEvents::bindDefaultsAgain() const
{
    if (!graph_.isConnected() || bindings_.registry == nullptr || bindings_.defaultMetadata == nullptr
        || defaultMetadataID_ == SPA_ID_INVALID)
        return nullptr;
    return static_cast<pw_proxy*>(
        pw_registry_bind(bindings_.registry, defaultMetadataID_, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
}

void GraphMirrorEvents::adoptDefaultBinding(pw_proxy* binding)
{
    spa_hook_remove(&defaultMetadataHook_);
    pw_proxy_destroy(bindings_.defaultMetadata);
    bindings_.defaultMetadata = binding;
    pw_proxy_add_object_listener(bindings_.defaultMetadata, &defaultMetadataHook_, &defaultMetadataEvents, this);
}

void GraphMirrorEvents::forgetConnection()
{
    defaultMetadataID_ = SPA_ID_INVALID;
    sessionManagerGone_ = false;
}

bool GraphMirrorEvents::mirrorsSubject(std::uint32_t subject) const
{
    return !graph_.mirrorView() || subject == PW_ID_CORE || tables_.nodes.count(subject) != 0;
}

const GraphMirrorEvents::Object* GraphMirrorEvents::node(std::uint32_t id) const
{
    const auto it = tables_.nodes.find(id);
    return it == tables_.nodes.end() ? nullptr : it->second.get();
}

const GraphMirrorEvents::Object* GraphMirrorEvents::clientOf(const Object& n) const
{
    const auto clientID = integerProperty(n.props, "client.id");
    if (!clientID) return nullptr;
    const auto it = tables_.clients.find(static_cast<std::uint32_t>(*clientID));
    return it == tables_.clients.end() ? nullptr : it->second.get();
}

// ---- binding and judging under a view ----------------------------------------------

bool GraphMirrorEvents::linksOf(std::uint32_t node) const
{
    if (!graph_.mirrorView()) return true;
    const Object* n = this->node(node);
    return n != nullptr
        && (n->interest == Interest::own || n->interest == Interest::judged || n->interest == Interest::watched);
}

void GraphMirrorEvents::bindClient(std::uint32_t id)
{
    if (id == SPA_ID_INVALID || tables_.clients.count(id) != 0 || bindings_.registry == nullptr) return;
    auto bound = std::make_unique<Object>();
    bound->id = id;
    bound->type = PW_TYPE_INTERFACE_Client;
    bound->owner = this;
    bound->propsStamp = nextPropsStamp();
    bound->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(bindings_.registry, id, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, 0));
    if (bound->proxy == nullptr) return;
    pw_proxy_add_object_listener(bound->proxy, &bound->objectHook, &clientEvents, bound.get());
    tables_.clients[id] = std::move(bound);
}

void GraphMirrorEvents::dropNode(std::uint32_t id)
{
    const auto it = tables_.nodes.find(id);
    if (it == tables_.nodes.end()) return;
    spa_hook_remove(&it->second->objectHook);
    pw_proxy_destroy(it->second->proxy);
    tables_.nodes.erase(it);
    graph_.counted();
    std::erase_if(tables_.ports, [&](const auto& entry) { return entry.second.node == id; });
    std::erase_if(tables_.links, [&](const auto& entry) {
        const GraphTables::Link& link = entry.second;
        return (link.outputNode == id || link.inputNode == id) && !linksOf(link.outputNode) && !linksOf(link.inputNode);
    });
    tables_.defaults.erase(id);
    graph_.tellRemoved(id);
    graph_.changed();
}

void GraphMirrorEvents::dropUnnamedClients()
{
    if (!graph_.mirrorView()) return;
    std::set<std::uint32_t> named;
    for (const auto& [id, n] : tables_.nodes)
        if (n->interest == Interest::own || n->interest == Interest::judged || n->interest == Interest::watched)
            if (const auto client = integerProperty(n->props, "client.id")) named.insert(static_cast<std::uint32_t>(*client));
    for (auto it = tables_.clients.begin(); it != tables_.clients.end();) {
        if (named.count(it->first) != 0) {
            ++it;
            continue;
        }
        spa_hook_remove(&it->second->objectHook);
        pw_proxy_destroy(it->second->proxy);
        it = tables_.clients.erase(it);
    }
}

void GraphMirrorEvents::judgeStream(Object& n)
{
    const auto& view = graph_.mirrorView();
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

void GraphMirrorEvents::watch(Object& n)
{
    const auto& view = graph_.mirrorView();
    n.interest = Interest::watched;
    n.readAgain = false;
    std::erase_if(n.props, [&](const auto& entry) { return !view->reads || !view->reads(entry.first); });
}

void GraphMirrorEvents::bindAgain(Object& n)
{
    n.readAgain = false;
    // Judged once its properties are here, whole, as a new stream is.
    n.interest = Interest::judged;
    n.infoSeen = false;
    // A mirror filled by hand has no daemon to ask.
    if (bindings_.registry == nullptr || n.proxy == nullptr) return;
    auto* proxy = static_cast<pw_proxy*>(
        pw_registry_bind(bindings_.registry, n.id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (proxy == nullptr) return;
    spa_hook_remove(&n.objectHook);
    pw_proxy_destroy(n.proxy);
    n.objectHook = {};
    n.proxy = proxy;
    pw_proxy_add_object_listener(n.proxy, &n.objectHook, &nodeEvents, &n);
    std::uint32_t ids[] = {SPA_PARAM_Format};
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(n.proxy), ids, SPA_N_ELEMENTS(ids));
}

void GraphMirrorEvents::judge()
{
    if (!graph_.mirrorView() || !graph_.mirrorView()->keeps) return;
    std::vector<std::uint32_t> unwanted;
    for (auto& [id, n] : tables_.nodes) {
        judgeStream(*n);
        if (n->readAgain) bindAgain(*n);
        if (n->interest == Interest::none) unwanted.push_back(id);
    }
    for (const auto id : unwanted) dropNode(id);
    if (!unwanted.empty()) dropUnnamedClients();
}

// ---- the bound objects' news --------------------------------------------------------

void GraphMirrorEvents::onNodeInfo(void* data, const pw_node_info* info)
{
    auto& n = *static_cast<Object*>(data);
    n.owner->nodeInfo(n, info);
}

void GraphMirrorEvents::onNodeParam(void* data, int, std::uint32_t id, std::uint32_t index, std::uint32_t,
    const spa_pod* param)
{
    auto& n = *static_cast<Object*>(data);
    n.owner->nodeParam(n, id, index, param);
}

void GraphMirrorEvents::onClientInfo(void* data, const pw_client_info* info)
{
    auto& c = *static_cast<Object*>(data);
    c.owner->clientInfo(c, info);
}

void GraphMirrorEvents::onDeviceInfo(void* data, const pw_device_info* info)
{
    auto& d = *static_cast<Object*>(data);
    d.owner->deviceInfo(d, info);
}

void GraphMirrorEvents::onDeviceParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
    const spa_pod* param)
{
    auto& d = *static_cast<Object*>(data);
    d.owner->deviceParam(d, id, param);
}

void GraphMirrorEvents::nodeInfo(Object& n, const pw_node_info* info)
{
    const auto& view = graph_.mirrorView();
    // Not of interest: let go with this batch.
    if (view && n.interest == Interest::none) return;
    bool differs = !n.infoSeen;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        // Of a watched stream, only what its judging reads.
        const bool watched = view && n.interest == Interest::watched;
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, info->props)
        {
            if (item->key == nullptr || item->value == nullptr) continue;
            if (watched && (!view->reads || !view->reads(item->key))) continue;
            auto& value = n.props[item->key];
            if (value == item->value) continue;
            value = item->value;
            n.propsStamp = nextPropsStamp();
            differs = true;
        }
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) {
        if (info->state == PW_NODE_STATE_SUSPENDED && n.infoSeen && n.state == PW_NODE_STATE_RUNNING) ++n.suspensions;
        n.state = info->state;
    }
    n.infoSeen = true;
    // Another application's stream changes nothing of this process's but
    // by what says whose it is (not as it starts or pauses).
    if (view && n.interest == Interest::watched && !differs) return;
    // What is worked out from the mirror is worked out anew before the
    // stream is judged by it; judged again when what it says changed (and
    // with the batch, as what names its process may have).
    graph_.changed();
    if (differs) judgeStream(n);
}

void GraphMirrorEvents::nodeParam(Object& n, std::uint32_t id, std::uint32_t index, const spa_pod* param)
{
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
        reportBadVolumes(n, *state, "node");
        if (!state->volumes.empty()) n.volume.volumes = state->volumes;
        if (state->mute) n.volume.mute = state->mute;
        if (state->softMute) n.volume.softMute = state->softMute;
    }
    graph_.changed();
}

void GraphMirrorEvents::clientInfo(Object& c, const pw_client_info* info)
{
    bool differs = !c.infoSeen;
    if ((info->change_mask & PW_CLIENT_CHANGE_MASK_PROPS) != 0 && info->props != nullptr) {
        const spa_dict_item* item = nullptr;
        spa_dict_for_each(item, info->props)
        {
            if (item->key == nullptr || item->value == nullptr) continue;
            if (graph_.mirrorView() && !isClientKeyRead(item->key)) continue;
            auto& value = c.props[item->key];
            if (value == item->value) continue;
            value = item->value;
            c.propsStamp = nextPropsStamp();
            differs = true;
        }
    }
    c.infoSeen = true;
    graph_.changed();
    // Its streams, judged by what it says of itself: those that waited for
    // it, and those judged by what it said before.
    if (graph_.mirrorView() && differs)
        for (auto& [id, n] : tables_.nodes)
            if (n->viewStream && integerProperty(n->props, "client.id") == std::int64_t{c.id}) judgeStream(*n);
}

void GraphMirrorEvents::deviceInfo(Object& d, const pw_device_info* info)
{
    if ((info->change_mask & PW_DEVICE_CHANGE_MASK_PROPS) != 0)
        for (auto& [key, value] : toProperties(info->props)) d.props[key] = value;
    graph_.changed();
}

// A device's active route, one per card path and direction.
void GraphMirrorEvents::deviceParam(Object& d, std::uint32_t id, const spa_pod* param)
{
    const auto route = id == SPA_PARAM_Route ? parseRoute(param) : std::nullopt;
    if (!route) return;
    reportBadVolumes(d, route->state, "device");
    std::erase_if(d.routes, [&](const Route& r) { return r.device == route->device && r.output == route->output; });
    d.routes.push_back(*route);
    graph_.changed();
}

void GraphMirrorEvents::reportBadVolumes(Object& o, const VolumeState& state, const char* noun)
{
    if (!state.problem || o.reportedBadVolumes) return;
    o.reportedBadVolumes = true;
    graph_.log("pipewire: ignoring the volumes of " + std::string(noun) + " " + std::to_string(o.id) + ": "
        + *state.problem);
}

// ---- the registry -------------------------------------------------------------------

void GraphMirrorEvents::onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
    const spa_dict* dict)
{
    static_cast<GraphMirrorEvents*>(data)->global(id, type, dict);
}

void GraphMirrorEvents::global(std::uint32_t id, const char* type, const spa_dict* dict)
{
    const auto& view = graph_.mirrorView();
    const Properties props = toProperties(dict);
    const std::string kind = type != nullptr ? type : "";
    const auto bind = [&](auto& table, const char* interface, std::uint32_t version, const void* events) {
        // Announced again (see review): bound already.
        if (table.count(id) != 0) return static_cast<Object*>(nullptr);
        auto bound = std::make_unique<Object>();
        bound->id = id;
        bound->type = kind;
        bound->props = props;
        bound->owner = this;
        bound->propsStamp = nextPropsStamp();
        bound->proxy = static_cast<pw_proxy*>(pw_registry_bind(bindings_.registry, id, interface, version, 0));
        if (bound->proxy == nullptr) return static_cast<Object*>(nullptr);
        pw_proxy_add_object_listener(bound->proxy, &bound->objectHook, events, bound.get());
        Object* raw = bound.get();
        table[id] = std::move(bound);
        graph_.counted();
        return raw;
    };
    if (kind == PW_TYPE_INTERFACE_Node) {
        const Interest interest = view && view->node ? view->node(props) : Interest::own;
        if (interest == Interest::none) return;
        Object* n = bind(tables_.nodes, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &nodeEvents);
        if (n == nullptr) return;
        n->interest = interest;
        n->viewStream = interest == Interest::judged;
        if (!view) {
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
                    bindClient(static_cast<std::uint32_t>(*client));
        }
    } else if (kind == PW_TYPE_INTERFACE_Client) {
        // Under a view, bound once a node of interest names it.
        if (!view) bind(tables_.clients, PW_TYPE_INTERFACE_Client, PW_VERSION_CLIENT, &clientEvents);
        else return;
    } else if (kind == PW_TYPE_INTERFACE_Factory) {
        tables_.factories[id] = property(props, "factory.name").value_or("");
    } else if (kind == PW_TYPE_INTERFACE_Device) {
        Object* d = bind(tables_.devices, PW_TYPE_INTERFACE_Device, PW_VERSION_DEVICE, &deviceEvents);
        if (d != nullptr && !view) {
            std::uint32_t ids[] = {SPA_PARAM_Route};
            pw_device_subscribe_params(reinterpret_cast<pw_device*>(d->proxy), ids, SPA_N_ELEMENTS(ids));
        }
    } else if (kind == PW_TYPE_INTERFACE_Port) {
        GraphTables::Port port;
        port.node = static_cast<std::uint32_t>(integerProperty(props, "node.id").value_or(0));
        port.index = static_cast<std::uint32_t>(integerProperty(props, "port.id").value_or(0));
        port.output = property(props, "port.direction") == "out";
        port.monitor = property(props, "port.monitor") == "true";
        if (view && tables_.nodes.count(port.node) == 0) return;
        tables_.ports[id] = port;
    } else if (kind == PW_TYPE_INTERFACE_Link) {
        GraphTables::Link link;
        link.outputNode = static_cast<std::uint32_t>(integerProperty(props, "link.output.node").value_or(0));
        link.inputNode = static_cast<std::uint32_t>(integerProperty(props, "link.input.node").value_or(0));
        link.outputPort = static_cast<std::uint32_t>(integerProperty(props, "link.output.port").value_or(0));
        link.inputPort = static_cast<std::uint32_t>(integerProperty(props, "link.input.port").value_or(0));
        if (!linksOf(link.outputNode) && !linksOf(link.inputNode)) return;
        tables_.links[id] = link;
    } else if (kind == PW_TYPE_INTERFACE_Metadata) {
        bindMetadata(id, props);
        return;
    } else {
        return;
    }
    graph_.changed();
}

void GraphMirrorEvents::bindMetadata(std::uint32_t id, const Properties& props)
{
    const auto name = property(props, "metadata.name");
    if (name == "default" && bindings_.defaultMetadata == nullptr) {
        bindings_.defaultMetadata = static_cast<pw_proxy*>(
            pw_registry_bind(bindings_.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (bindings_.defaultMetadata == nullptr) return;
        pw_proxy_add_object_listener(bindings_.defaultMetadata, &defaultMetadataHook_, &defaultMetadataEvents, this);
        defaultMetadataID_ = id;
        if (sessionManagerGone_ && graph_.tellsOfSessionManager()) graph_.log("pipewire: the session manager is back");
        sessionManagerGone_ = false;
    } else if (name == "settings" && bindings_.settingsMetadata == nullptr) {
        bindings_.settingsMetadata = static_cast<pw_proxy*>(
            pw_registry_bind(bindings_.registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
        if (bindings_.settingsMetadata != nullptr)
            pw_proxy_add_object_listener(bindings_.settingsMetadata, &settingsMetadataHook_, &settingsMetadataEvents, this);
    }
}

void GraphMirrorEvents::onGlobalRemove(void* data, std::uint32_t id)
{
    static_cast<GraphMirrorEvents*>(data)->globalRemove(id);
}

void GraphMirrorEvents::globalRemove(std::uint32_t id)
{
    const auto drop = [&](auto& table) {
        const auto it = table.find(id);
        if (it == table.end()) return;
        spa_hook_remove(&it->second->objectHook);
        pw_proxy_destroy(it->second->proxy);
        table.erase(it);
        graph_.counted();
    };
    drop(tables_.nodes);
    drop(tables_.clients);
    drop(tables_.devices);
    tables_.ports.erase(id);
    tables_.links.erase(id);
    tables_.factories.erase(id);
    if (id == defaultMetadataID_) {
        graph_.defaultsGone();
        dropDefaultBinding();
        sessionManagerGone_ = true;
        if (graph_.tellsOfSessionManager())
            graph_.log("pipewire: the session manager went away (its \"default\" metadata is gone): every link it "
                        "made went with it, and nothing links new streams or keeps the default devices until it is back");
        // What it said went with it; the next one starts from nothing.
        tables_.defaults.clear();
        graph_.tellDefaultsCleared();
    }
    graph_.tellRemoved(id);
    // The daemon reuses the id: what the metadata said of the object gone
    // must not be read as said of the next one, whose news may come later.
    if (id != PW_ID_CORE) {
        tables_.defaults.erase(id);
        graph_.forgetSubject(id);
    }
    // A client no node of interest names any more is let go.
    dropUnnamedClients();
    graph_.changed();
}

// ---- the metadata and the core ------------------------------------------------------

int GraphMirrorEvents::onDefaultMetadata(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirrorEvents*>(data);
    auto& defaults = self.tables_.defaults;
    // Under a view, what it says of nodes outside it is none of this process's.
    if (!self.mirrorsSubject(subject)) return 0;
    if (key == nullptr) defaults.erase(subject);
    else if (value == nullptr) defaults[subject].erase(key);
    else defaults[subject][key] = value;
    self.graph_.tellDefaultSet(subject, key, value);
    self.graph_.changed();
    return 0;
}

int GraphMirrorEvents::onSettingsMetadata(void* data, std::uint32_t subject, const char* key, const char*, const char* value)
{
    auto& self = *static_cast<GraphMirrorEvents*>(data);
    if (subject != PW_ID_CORE) return 0;
    auto& settings = self.tables_.settings;
    if (key == nullptr) settings.clear();
    else if (value == nullptr) settings.erase(key);
    else settings[key] = value;
    self.graph_.changed();
    return 0;
}

void GraphMirrorEvents::onCoreInfo(void* data, const pw_core_info* info)
{
    if (info != nullptr) static_cast<GraphMirrorEvents*>(data)->tables_.daemonCookie = info->cookie;
}

void GraphMirrorEvents::onCoreDone(void* data, std::uint32_t id, int seq)
{
    if (id == PW_ID_CORE) static_cast<GraphMirrorEvents*>(data)->graph_.roundTripDone(seq);
}

void GraphMirrorEvents::onCoreError(void* data, std::uint32_t id, int, int res, const char* message)
{
    if (id == PW_ID_CORE && res == -EPIPE) {
        static_cast<GraphMirrorEvents*>(data)->graph_.connectionLost();
        return;
    }
    // Other errors answer requests about objects that have gone or lack
    // what was asked (a node without volume): nothing to report.
    (void)message;
}

} // namespace platform::pipewire
