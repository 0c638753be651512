#include "Platform/PipeWire/HoldAnchors.hpp"

#include "Platform/PipeWire/GraphProperties.hpp"
#include "Platform/PipeWire/OwnNodes.hpp"

#include <pipewire/node.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/param.h>

#include <vector>

namespace platform::pipewire {

namespace {
// How an anchor is named: this, then the device's node name.
constexpr const char* anchorNodePrefix = "tolvan.anchor.";
// Its media class: none the session manager makes anything of (it makes a
// session item of every "Audio/" and "Stream/" node, and WirePlumber 0.4
// links nothing at all while one of those waits to be set up), nor the
// PulseAudio server.
constexpr const char* anchorMediaClass = "Tolvan/Anchor";

// What the session manager would tell an audio node it sets up: one mono
// input port of the graph's own samples, no monitor.
void configurePort(pw_proxy* node, std::uint32_t rate)
{
    std::uint8_t storage[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32P;
    info.rate = rate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamPortConfig, SPA_PARAM_PortConfig);
    spa_pod_builder_prop(&builder, SPA_PARAM_PORT_CONFIG_direction, 0);
    spa_pod_builder_id(&builder, SPA_DIRECTION_INPUT);
    spa_pod_builder_prop(&builder, SPA_PARAM_PORT_CONFIG_mode, 0);
    spa_pod_builder_id(&builder, SPA_PARAM_PORT_CONFIG_MODE_dsp);
    spa_pod_builder_prop(&builder, SPA_PARAM_PORT_CONFIG_monitor, 0);
    spa_pod_builder_bool(&builder, false);
    spa_pod_builder_prop(&builder, SPA_PARAM_PORT_CONFIG_format, 0);
    spa_format_audio_raw_build(&builder, SPA_PARAM_Format, &info);
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    pw_node_set_param(reinterpret_cast<pw_node*>(node), SPA_PARAM_PortConfig, 0, param);
}
} // namespace

void HoldAnchors::reconcile()
{
    // The device the newest filter reading each hold sink plays to.
    std::map<std::string, std::pair<std::int64_t, std::string>> played;
    for (const auto& [id, n] : graph_.nodes) {
        const auto hold = property(n->props, holdKey);
        if (!hold || hold->empty() || !graph_.isOurs(*n)) continue;
        const auto started = integerProperty(n->props, tapStartedKey).value_or(0);
        const auto it = played.find(*hold);
        if (it == played.end() || started > it->second.first)
            played[*hold] = {started, property(n->props, tapDeviceKey).value_or("")};
    }
    // Each hold sink of ours, by the device it stands in for.
    std::map<std::string, std::vector<std::uint32_t>> holdsBy;
    std::map<std::string, std::string> devices;
    for (const auto& [id, n] : graph_.nodes) {
        const auto name = property(n->props, PW_KEY_NODE_NAME);
        if (!isHoldName(name) || property(n->props, PW_KEY_MEDIA_CLASS) != holdMediaClass || !graph_.isOurs(*n)) continue;
        std::string device;
        if (const auto it = played.find(*name); it != played.end()) device = it->second.second;
        else if (const auto before = devices_.find(*name); before != devices_.end()) device = before->second;
        else device = property(n->props, holdDeviceKey).value_or("");
        if (device.empty()) continue;
        devices[*name] = device;
        holdsBy[device].push_back(id);
    }
    devices_ = std::move(devices);

    for (auto it = anchors_.begin(); it != anchors_.end();) {
        if (holdsBy.count(it->first) != 0 && graph_.nodeNamed(it->first) != nullptr) {
            ++it;
            continue;
        }
        dropLinks(it->second.links);
        if (it->second.node != nullptr) pw_proxy_destroy(it->second.node);
        it = anchors_.erase(it);
    }
    for (const auto& [deviceName, holds] : holdsBy) {
        const GraphMirror::Object* device = graph_.nodeNamed(deviceName);
        if (device == nullptr) continue;
        Anchor& anchor = anchors_[deviceName];
        if (anchor.node == nullptr) {
            const std::string description = "Tolvan: held applications beside "
                + property(device->props, "node.description").value_or(deviceName);
            pw_properties* props
                = ownSinkProperties(graph_.graphRate(), anchorNodePrefix + sanitized(deviceName), description, {"MONO"});
            pw_properties_set(props, PW_KEY_MEDIA_CLASS, anchorMediaClass);
            pw_properties_set(props, privateKey, "true");
            // Never the group's driver while the device is in it (see StreamHolds).
            pw_properties_set(props, "priority.driver", "0");
            anchor.node = static_cast<pw_proxy*>(
                pw_core_create_object(graph_.core, "adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, &props->dict, 0));
            pw_properties_free(props);
            if (anchor.node == nullptr) continue;
            configurePort(anchor.node, static_cast<std::uint32_t>(graph_.graphRate()));
        }
        const std::uint32_t own = pw_proxy_get_bound_id(anchor.node);
        const std::vector<std::uint32_t> inputs
            = own != SPA_ID_INVALID ? graph_.portsOf(own, false, false) : std::vector<std::uint32_t>{};
        // One port of each side is enough to join the groups: nothing reads
        // what the anchor takes.
        PortPairs wanted;
        if (!inputs.empty()) {
            const auto deviceSide = devicePorts(graph_, *device);
            if (!deviceSide.empty()) wanted.emplace(deviceSide.front(), inputs.front());
            for (const std::uint32_t hold : holds) {
                const auto monitor = graph_.portsOf(hold, true, true);
                if (!monitor.empty()) wanted.emplace(monitor.front(), inputs.front());
            }
        }
        keepLinks(graph_, anchor.links, wanted, true);
    }
}

void HoldAnchors::clear()
{
    for (auto& [device, anchor] : anchors_) {
        dropLinks(anchor.links);
        if (anchor.node != nullptr) pw_proxy_destroy(anchor.node);
    }
    anchors_.clear();
    devices_.clear();
}

void HoldAnchors::connectionLost() { clear(); }

} // namespace platform::pipewire
