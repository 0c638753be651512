#include "Platform/PipeWire/VolumeParams.hpp"

#include <spa/param/audio/format.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>
#include <spa/utils/defs.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <variant>

namespace platform::pipewire {

namespace {

constexpr std::uint32_t maxChannels = 64;

// The channel volumes in `pod`, or why they cannot be taken. Any client
// states its own pods: the element type, the element size and the count are
// each its own claim, so each is checked before a value is read.
std::variant<std::vector<float>, std::string> channelVolumes(const spa_pod* pod)
{
    if (!spa_pod_is_array(pod)) return std::string("channel volumes that are no array");
    const auto* array = reinterpret_cast<const spa_pod_array*>(pod);
    const spa_pod& child = array->body.child;
    if (child.type != SPA_TYPE_Float || child.size != sizeof(float))
        return "channel volumes of type " + std::to_string(child.type) + ", element size "
            + std::to_string(child.size);
    const std::uint32_t count = SPA_POD_ARRAY_N_VALUES(array);
    if (count > maxChannels) return std::to_string(count) + " channel volumes";
    // An empty list has no storage to copy into.
    if (count == 0) return std::vector<float>{};
    std::vector<float> values(count);
    std::memcpy(values.data(), SPA_POD_ARRAY_VALUES(array), count * sizeof(float));
    if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
        return std::string("channel volumes that are not numbers");
    return values;
}

} // namespace

float shownVolume(float linear) { return std::cbrt(std::max(linear, 0.0f)); }

float linearVolume(float shown)
{
    const float clamped = std::max(shown, 0.0f);
    return clamped * clamped * clamped;
}

std::optional<VolumeState> parseVolumeProps(const spa_pod* props)
{
    if (props == nullptr || !spa_pod_is_object_type(props, SPA_TYPE_OBJECT_Props)) return std::nullopt;
    VolumeState state;
    const auto* object = reinterpret_cast<const spa_pod_object*>(props);
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(object, prop)
    {
        if (prop->key == SPA_PROP_channelVolumes) {
            auto volumes = channelVolumes(&prop->value);
            if (auto* values = std::get_if<std::vector<float>>(&volumes)) state.volumes = std::move(*values);
            else state.problem = "it states " + std::get<std::string>(volumes);
        } else if (prop->key == SPA_PROP_mute) {
            bool mute = false;
            if (spa_pod_get_bool(&prop->value, &mute) == 0) state.mute = mute;
        }
    }
    return state;
}

std::optional<RawAudioFormat> parseRawAudioFormat(const spa_pod* param)
{
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (param == nullptr || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return std::nullopt;
    // Not SPA's own raw-format reader: it copies the position array as
    // wide as its elements say they are.
    RawAudioFormat format;
    if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_AUDIO_rate,
            SPA_POD_OPT_Int(&format.rate), SPA_FORMAT_AUDIO_channels, SPA_POD_OPT_Int(&format.channels))
        < 0)
        return std::nullopt;
    return format;
}

std::vector<double> parseOfferedRates(const spa_pod* param)
{
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)
        || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_audio
        || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
        return {};
    const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_rate);
    if (prop == nullptr) return {};
    std::uint32_t count = 0, choice = SPA_CHOICE_None;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    if (values == nullptr || values->type != SPA_TYPE_Int || values->size < sizeof(std::int32_t) || count == 0) return {};
    const auto* rates = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
    count = std::min<std::uint32_t>(count, maxOfferedRates);
    std::vector<double> offered;
    const auto offer = [&](double rate) {
        if (plausibleSampleRate(rate) && std::find(offered.begin(), offered.end(), rate) == offered.end())
            offered.push_back(rate);
    };
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && count >= 3) {
        for (const double rate : usualSampleRates)
            if (rate >= rates[1] && rate <= rates[2]) offer(rate);
    } else if (choice == SPA_CHOICE_Enum) {
        // The first value is the default, one of those that follow.
        for (std::uint32_t i = count > 1 ? 1 : 0; i < count; ++i) offer(rates[i]);
    } else if (choice == SPA_CHOICE_None) {
        offer(rates[0]);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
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
