#include "Platform/PipeWire/GraphMirror.hpp"

#include "Platform/PipeWire/GraphMirrorShared.hpp"

#include <spa/param/props.h>
#include <spa/utils/dict.h>

#include <algorithm>

namespace platform::pipewire {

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
        if (state->softMute) n.volume.softMute = state->softMute;
    }
    n.owner->changed();
}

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
        self.changes_.drop();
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
        self.changes_.forget(id);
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
    if (id == PW_ID_CORE) self.changes_.coreDone(seq);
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