#include "Platform/PipeWire/ForcedRates.hpp"

#include "Platform/PipeWire/OwnNodes.hpp"

#include <algorithm>

namespace platform::pipewire {

namespace {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// It reads nothing: its ports are there only to join the device's group.
const pw_filter_events forcerEvents{.version = PW_VERSION_FILTER_EVENTS};
#pragma GCC diagnostic pop
} // namespace

bool ForcedRates::force(const GraphMirror::Object& device, std::uint32_t rate)
{
    const auto name = property(device.props, "node.name");
    if (!name) return false;
    if (auto it = forcers_.find(*name); it != forcers_.end()) {
        if (it->second->rate == rate) return true;
        remove(*it->second);
        forcers_.erase(it);
    }
    auto forcer = std::make_unique<Forcer>();
    forcer->rate = rate;
    const std::string nodeName = forcedRateNodePrefix + sanitized(*name);
    const std::string description = "Tolvan: " + std::to_string(rate) + " Hz for "
        + property(device.props, "node.description").value_or(*name);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_NODE_NAME, nodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION, description.c_str(), PW_KEY_NODE_PASSIVE, "true", privateKey, "true", forcedRateKey,
        name->c_str(), suspendTimeoutKey, "0", nullptr);
    pw_properties_setf(props, PW_KEY_NODE_FORCE_RATE, "%u", rate);
    forcer->filter = pw_filter_new(graph_.core, nodeName.c_str(), props);
    if (forcer->filter == nullptr) return false;
    pw_filter_add_listener(forcer->filter, &forcer->hook, &forcerEvents, forcer.get());
    const std::size_t channels = std::max<std::size_t>(devicePorts(graph_, device).size(), 1);
    for (std::size_t c = 0; c < channels; ++c)
        forcer->ports.push_back(pw_filter_add_port(forcer->filter, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_NONE, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                ("in_" + std::to_string(c)).c_str(), nullptr),
            nullptr, 0));
    if (pw_filter_connect(forcer->filter, PW_FILTER_FLAG_NONE, nullptr, 0) < 0) {
        remove(*forcer);
        return false;
    }
    forcers_[*name] = std::move(forcer);
    graph_.sync();
    graph_.sync();
    reconcile();
    return true;
}

void ForcedRates::reconcile()
{
    for (auto& [name, forcer] : forcers_) {
        const GraphMirror::Object* device = graph_.nodeNamed(name);
        const std::uint32_t own = pw_filter_get_node_id(forcer->filter);
        std::vector<std::uint32_t> from, to;
        if (device != nullptr && own != SPA_ID_INVALID) {
            from = devicePorts(graph_, *device);
            to = graph_.portsOf(own, false, false);
        }
        linkPorts(graph_, forcer->links, from, to, true);
    }
}

void ForcedRates::clear()
{
    for (auto& [name, forcer] : forcers_) remove(*forcer);
    forcers_.clear();
}

void ForcedRates::remove(Forcer& forcer)
{
    dropLinks(forcer.links);
    if (forcer.filter == nullptr) return;
    spa_hook_remove(&forcer.hook);
    pw_filter_destroy(forcer.filter);
    forcer.filter = nullptr;
}

} // namespace platform::pipewire
