#include "Platform/PipeWire/VolumeParams.hpp"

#include <spa/param/audio/format.h>
#include <spa/param/format.h>
#include <spa/param/param.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/iter.h>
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

// The readers below take nothing from SPA's own pod parser or
// spa_pod_get_values: both trust a Choice to hold the choice body and the
// values its child's size implies, and read on past a pod that states less.

// The value of property `key` of `object` (an object pod), whole inside it.
const spa_pod* propertyValue(const spa_pod* object, std::uint32_t key)
{
    const spa_pod_prop* prop = nullptr;
    SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(object), prop)
    {
        if (prop->key == key) return &prop->value;
    }
    return nullptr;
}

// The one value a property states: the pod itself, or the value of a Choice
// of none, taken only when the choice holds its choice body and that value
// whole.
const spa_pod* plainValue(const spa_pod* pod)
{
    if (pod == nullptr || SPA_POD_TYPE(pod) != SPA_TYPE_Choice) return pod;
    if (!spa_pod_is_choice(pod) || SPA_POD_CHOICE_TYPE(pod) != SPA_CHOICE_None) return nullptr;
    const spa_pod* child = SPA_POD_CHOICE_CHILD(pod);
    if (SPA_POD_BODY_SIZE(child) > SPA_POD_BODY_SIZE(pod) - sizeof(spa_pod_choice_body)) return nullptr;
    return child;
}

// A 32-bit value of `type` (Int or Id) stated plainly or as a Choice of none.
std::optional<std::uint32_t> word(const spa_pod* pod, std::uint32_t type)
{
    pod = plainValue(pod);
    if (pod == nullptr || SPA_POD_TYPE(pod) != type || SPA_POD_BODY_SIZE(pod) < sizeof(std::uint32_t))
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, SPA_POD_BODY_CONST(pod), sizeof(value));
    return value;
}

// The integers a property offers and how it offers them (SPA_CHOICE_*): a
// plain integer, or a Choice of integers, counted from the bytes the choice
// holds after its choice body, each exactly four bytes wide. Nothing for
// a Choice smaller than its choice body or of other elements.
struct OfferedIntegers {
    std::uint32_t choice = SPA_CHOICE_None;
    std::vector<std::int32_t> values;
};
std::optional<OfferedIntegers> offeredIntegers(const spa_pod* pod)
{
    OfferedIntegers offered;
    if (SPA_POD_TYPE(pod) != SPA_TYPE_Choice) {
        const auto value = word(pod, SPA_TYPE_Int);
        if (!value) return std::nullopt;
        offered.values.push_back(static_cast<std::int32_t>(*value));
        return offered;
    }
    if (!spa_pod_is_choice(pod)) return std::nullopt;
    const spa_pod* child = SPA_POD_CHOICE_CHILD(pod);
    if (SPA_POD_TYPE(child) != SPA_TYPE_Int || SPA_POD_BODY_SIZE(child) != sizeof(std::int32_t)) return std::nullopt;
    offered.choice = SPA_POD_CHOICE_TYPE(pod);
    std::uint32_t count = (SPA_POD_BODY_SIZE(pod) - sizeof(spa_pod_choice_body)) / sizeof(std::int32_t);
    count = std::min(count, offered.choice == SPA_CHOICE_None ? 1u : maxOfferedRates);
    offered.values.resize(count);
    if (count > 0) std::memcpy(offered.values.data(), SPA_POD_CHOICE_VALUES(pod), count * sizeof(std::int32_t));
    return offered;
}

// Whether `param` is a Format object (as a node's Format or EnumFormat) of
// raw audio.
bool isRawAudioFormat(const spa_pod* param)
{
    return param != nullptr && spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)
        && word(propertyValue(param, SPA_FORMAT_mediaType), SPA_TYPE_Id) == SPA_MEDIA_TYPE_audio
        && word(propertyValue(param, SPA_FORMAT_mediaSubtype), SPA_TYPE_Id) == SPA_MEDIA_SUBTYPE_raw;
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
        } else if (prop->key == SPA_PROP_softMute) {
            bool mute = false;
            if (spa_pod_get_bool(&prop->value, &mute) == 0) state.softMute = mute;
        }
    }
    return state;
}

std::optional<RawAudioFormat> parseRawAudioFormat(const spa_pod* param)
{
    if (!isRawAudioFormat(param)) return std::nullopt;
    // The position array, which nothing here uses, is not read.
    RawAudioFormat format;
    if (const auto rate = word(propertyValue(param, SPA_FORMAT_AUDIO_rate), SPA_TYPE_Int)) format.rate = *rate;
    if (const auto channels = word(propertyValue(param, SPA_FORMAT_AUDIO_channels), SPA_TYPE_Int))
        format.channels = *channels;
    return format;
}

std::vector<double> parseOfferedRates(const spa_pod* param)
{
    if (!isRawAudioFormat(param)) return {};
    const spa_pod* rate = propertyValue(param, SPA_FORMAT_AUDIO_rate);
    const auto stated = rate != nullptr ? offeredIntegers(rate) : std::nullopt;
    if (!stated || stated->values.empty()) return {};
    const auto& rates = stated->values;
    std::vector<double> offered;
    const auto offer = [&](double rate) {
        if (plausibleSampleRate(rate) && std::find(offered.begin(), offered.end(), rate) == offered.end())
            offered.push_back(rate);
    };
    if ((stated->choice == SPA_CHOICE_Range || stated->choice == SPA_CHOICE_Step) && rates.size() >= 3) {
        for (const double usual : usualSampleRates)
            if (usual >= rates[1] && usual <= rates[2]) offer(usual);
    } else if (stated->choice == SPA_CHOICE_Enum) {
        // The first value is the default, one of those that follow.
        for (std::size_t i = rates.size() > 1 ? 1 : 0; i < rates.size(); ++i) offer(rates[i]);
    } else if (stated->choice == SPA_CHOICE_None) {
        offer(rates[0]);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
}

std::optional<Route> parseRoute(const spa_pod* param)
{
    if (param == nullptr || !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_ParamRoute)) return std::nullopt;
    const auto index = word(propertyValue(param, SPA_PARAM_ROUTE_index), SPA_TYPE_Int);
    const auto direction = word(propertyValue(param, SPA_PARAM_ROUTE_direction), SPA_TYPE_Id);
    const auto device = word(propertyValue(param, SPA_PARAM_ROUTE_device), SPA_TYPE_Int);
    if (!index || !direction || !device) return std::nullopt;
    Route route;
    route.index = static_cast<std::int32_t>(*index);
    route.device = static_cast<std::int32_t>(*device);
    route.output = *direction == SPA_DIRECTION_OUTPUT;
    if (const auto state = parseVolumeProps(plainValue(propertyValue(param, SPA_PARAM_ROUTE_props))))
        route.state = *state;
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
