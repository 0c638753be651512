#include "Platform/PipeWire/VolumeParams.hpp"

#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/defs.h>

namespace platform::pipewire {

namespace {
constexpr std::uint32_t maxChannels = 64;
} // namespace

std::optional<VolumeState> parseVolumeProps(const spa_pod* props)
{
    if (props == nullptr || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return std::nullopt;
    VolumeState state;
    const auto* object = reinterpret_cast<const spa_pod_object*>(props);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        if (prop->key == SPA_PROP_channelVolumes) {
            float values[maxChannels];
            const std::uint32_t count = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, values, maxChannels);
            state.volumes.assign(values, values + count);
        } else if (prop->key == SPA_PROP_mute) {
            bool mute = false;
            if (spa_pod_get_bool(&prop->value, &mute) == 0) state.mute = mute;
        }
    }
    return state;
}

std::optional<Route> parseRoute(const spa_pod* param)
{
    if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
    Route route;
    std::uint32_t direction = SPA_DIRECTION_OUTPUT;
    const spa_pod* props = nullptr;
    if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_ParamRoute, nullptr, SPA_PARAM_ROUTE_index,
            SPA_POD_Int(&route.index), SPA_PARAM_ROUTE_direction, SPA_POD_Id(&direction), SPA_PARAM_ROUTE_device,
            SPA_POD_Int(&route.device), SPA_PARAM_ROUTE_props, SPA_POD_OPT_Pod(&props))
        < 0)
        return std::nullopt;
    route.output = direction == SPA_DIRECTION_OUTPUT;
    if (const auto state = parseVolumeProps(props)) route.state = *state;
    return route;
}

std::optional<Route> routeOfNode(const std::vector<Route>& routes, const Properties& nodeProperties, bool output)
{
    const auto device = property(nodeProperties, "card.profile.device");
    if (!device) return std::nullopt;
    for (const auto& route : routes)
        if (std::to_string(route.device) == *device && route.output == output && !route.state.volumes.empty())
            return route;
    return std::nullopt;
}

const spa_pod* buildVolumeProps(spa_pod_builder& builder, const std::vector<float>& volumes, std::optional<bool> mute)
{
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    if (!volumes.empty()) {
        spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, static_cast<std::uint32_t>(volumes.size()),
            volumes.data());
    }
    if (mute) {
        spa_pod_builder_prop(&builder, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&builder, *mute);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

const spa_pod* buildRouteVolume(spa_pod_builder& builder, const Route& route, const std::vector<float>& volumes,
    std::optional<bool> mute)
{
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_index, 0);
    spa_pod_builder_int(&builder, route.index);
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_device, 0);
    spa_pod_builder_int(&builder, route.device);
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_props, 0);
    buildVolumeProps(builder, volumes, mute);
    spa_pod_builder_prop(&builder, SPA_PARAM_ROUTE_save, 0);
    spa_pod_builder_bool(&builder, true);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

} // namespace platform::pipewire
