#include "Platform/PipeWire/VolumeParams.hpp"

#include <spa/param/audio/format.h>
#include <spa/param/format.h>
#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/parser.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pw = platform::pipewire;

namespace {

// Room for one small pod built by a test.
struct PodStorage {
    std::uint8_t bytes[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(bytes, sizeof(bytes));
};

// A Route param as a sound card's device reports it.
const spa_pod* routePod(PodStorage& storage, std::int32_t index, spa_direction direction, std::int32_t device,
    const std::vector<float>& volumes, std::optional<bool> mute, bool withProps = true)
{
    auto& b = storage.builder;
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
    spa_pod_builder_add(&b, SPA_PARAM_ROUTE_index, SPA_POD_Int(index), SPA_PARAM_ROUTE_direction, SPA_POD_Id(direction),
        SPA_PARAM_ROUTE_device, SPA_POD_Int(device), SPA_PARAM_ROUTE_name, SPA_POD_String("analog-output-speaker"), 0);
    if (withProps) {
        spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_props, 0);
        PodStorage inner;
        const spa_pod* props = pw::buildVolumeProps(inner.builder, volumes, mute);
        spa_pod_builder_primitive(&b, props);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

TEST(VolumeProps, ReadsChannelVolumesAndMuteAndRoundTrips)
{
    PodStorage storage;
    const auto parsed = pw::parseVolumeProps(pw::buildVolumeProps(storage.builder, {0.5f, 0.25f}, true));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->volumes, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(parsed->mute, true);

    PodStorage muteOnly;
    const auto mute = pw::parseVolumeProps(pw::buildVolumeProps(muteOnly.builder, {}, false));
    ASSERT_TRUE(mute);
    EXPECT_TRUE(mute->volumes.empty());
    EXPECT_EQ(mute->mute, false);

    PodStorage route;
    EXPECT_EQ(pw::parseVolumeProps(routePod(route, 1, SPA_DIRECTION_OUTPUT, 2, {1.0f}, false)), std::nullopt);
    EXPECT_EQ(pw::parseVolumeProps(nullptr), std::nullopt);
}

// Props whose channel volumes are an array as the sender states it: the
// element type, the element size and the count are all the sender's claim.
const spa_pod* statedVolumes(std::vector<std::uint8_t>& storage, std::uint32_t type, std::uint32_t elementSize,
    std::uint32_t count, float value = 0.5f)
{
    std::vector<std::uint8_t> elements(std::size_t{elementSize} * count);
    for (std::uint32_t i = 0; elementSize >= sizeof(float) && i < count; ++i)
        std::memcpy(elements.data() + std::size_t{i} * elementSize, &value, sizeof(float));
    storage.assign(elements.size() + 256, 0);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
    spa_pod_builder_array(&b, elementSize, type, count, elements.data());
    spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
    spa_pod_builder_bool(&b, true);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame));
}

TEST(VolumeProps, ChannelVolumesThatAreNotUpToSixtyFourFloatsAreRefusedWithTheReason)
{
    struct Case {
        std::uint32_t type, elementSize, count;
        float value;
        const char* reason;
    };
    const Case cases[] = {
        // 64 elements said to be 16 bytes wide: 1 KiB for 64 floats.
        {SPA_TYPE_Float, 16, 64, 0.5f, "element size 16"},
        // 64 one-byte elements: 48 floats' worth of nothing.
        {SPA_TYPE_Float, 1, 64, 0.5f, "element size 1"},
        {SPA_TYPE_Float, 0, 64, 0.5f, "element size 0"},
        {SPA_TYPE_Int, 4, 2, 0.5f, "type 4"},
        {SPA_TYPE_Float, 4, 65, 0.5f, "65 channel volumes"},
        {SPA_TYPE_Float, 4, 2, std::nanf(""), "not numbers"},
        {SPA_TYPE_Float, 4, 2, INFINITY, "not numbers"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> storage;
        const auto state = pw::parseVolumeProps(statedVolumes(storage, c.type, c.elementSize, c.count, c.value));
        ASSERT_TRUE(state) << c.reason;
        EXPECT_TRUE(state->volumes.empty()) << c.reason;
        ASSERT_TRUE(state->problem) << c.reason;
        EXPECT_NE(state->problem->find(c.reason), std::string::npos) << *state->problem;
        // What else the Props say still counts.
        EXPECT_EQ(state->mute, true) << c.reason;
    }
    // An empty array states no channel volumes; nothing is copied.
    std::vector<std::uint8_t> none;
    const auto empty = pw::parseVolumeProps(statedVolumes(none, SPA_TYPE_Float, 4, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->volumes.empty());
    EXPECT_EQ(empty->problem, std::nullopt);
    EXPECT_EQ(empty->mute, true);

    std::vector<std::uint8_t> storage;
    const auto full = pw::parseVolumeProps(statedVolumes(storage, SPA_TYPE_Float, 4, 64));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->volumes, std::vector<float>(64, 0.5f));
    EXPECT_EQ(full->problem, std::nullopt);
}

TEST(RawAudioFormat, ReadsChannelsAndRateWhateverThePositionsClaim)
{
    for (const std::uint32_t width : {4u, 16u, 1u}) {
        std::vector<std::uint8_t> positions(64 * std::size_t{width}, 0);
        std::vector<std::uint8_t> storage(positions.size() + 1024);
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
        spa_pod_frame frame{};
        spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
        spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_AUDIO_rate, SPA_POD_Int(44100), SPA_FORMAT_AUDIO_channels,
            SPA_POD_Int(6), 0);
        spa_pod_builder_prop(&b, SPA_FORMAT_AUDIO_position, 0);
        spa_pod_builder_array(&b, width, SPA_TYPE_Id, 64, positions.data());
        const auto format = pw::parseRawAudioFormat(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame)));
        ASSERT_TRUE(format) << width;
        EXPECT_EQ(format->channels, 6u) << width;
        EXPECT_EQ(format->rate, 44100u) << width;
    }
    PodStorage props;
    EXPECT_EQ(pw::parseRawAudioFormat(pw::buildVolumeProps(props.builder, {1.0f}, false)), std::nullopt);
    EXPECT_EQ(pw::parseRawAudioFormat(nullptr), std::nullopt);
}

// The rates a device's format enumeration offers: its one rate, the rates
// it lists (after the default), or the usual rates within its range; what
// no device runs at is left out, and other pods offer nothing.
TEST(OfferedRates, AreTheOneTheListOrTheUsualRatesInTheRange)
{
    const auto enumFormat = [](PodStorage& storage, auto&& rate) {
        spa_pod_frame frame{};
        spa_pod_builder_push_object(&storage.builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
        spa_pod_builder_add(&storage.builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_audio),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
        rate(storage.builder);
        return static_cast<const spa_pod*>(spa_pod_builder_pop(&storage.builder, &frame));
    };
    // Each adds the rate property, its key included: spa_pod_builder_add in
    // an object reads a key before each value.
    PodStorage one, list, range, wide, absurd;
    EXPECT_EQ(pw::parseOfferedRates(enumFormat(one,
                  [](spa_pod_builder& b) { spa_pod_builder_add(&b, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(44100), 0); })),
        (std::vector<double>{44100}));
    EXPECT_EQ(pw::parseOfferedRates(enumFormat(list,
                  [](spa_pod_builder& b) {
                      spa_pod_builder_add(&b, SPA_FORMAT_AUDIO_rate, SPA_POD_CHOICE_ENUM_Int(4, 48000, 96000, 44100, 48000), 0);
                  })),
        (std::vector<double>{44100, 48000, 96000}));
    EXPECT_EQ(pw::parseOfferedRates(enumFormat(range,
                  [](spa_pod_builder& b) {
                      spa_pod_builder_add(&b, SPA_FORMAT_AUDIO_rate, SPA_POD_CHOICE_RANGE_Int(48000, 44100, 96000), 0);
                  })),
        (std::vector<double>{44100, 48000, 88200, 96000}));
    // A null sink's "any rate".
    EXPECT_EQ(pw::parseOfferedRates(enumFormat(wide,
                  [](spa_pod_builder& b) {
                      spa_pod_builder_add(&b, SPA_FORMAT_AUDIO_rate, SPA_POD_CHOICE_RANGE_Int(48000, 1, 2147483647), 0);
                  })),
        std::vector<double>(std::begin(pw::usualSampleRates), std::end(pw::usualSampleRates)));
    EXPECT_EQ(pw::parseOfferedRates(enumFormat(absurd,
                  [](spa_pod_builder& b) { spa_pod_builder_add(&b, SPA_FORMAT_AUDIO_rate, SPA_POD_Int(5), 0); })),
        std::vector<double>{});
    PodStorage props;
    EXPECT_EQ(pw::parseOfferedRates(pw::buildVolumeProps(props.builder, {1.0f}, false)), std::vector<double>{});
    EXPECT_EQ(pw::parseOfferedRates(nullptr), std::vector<double>{});
}

// A param as a sender may write it, word by word, so that a value can state
// a size its bytes do not match: an object whose properties are their raw
// words. It is held in storage exactly as large as it says it is, so a
// reader that reads past it is caught under AddressSanitizer.
struct StatedParam {
    std::vector<std::uint64_t> storage;
    const spa_pod* pod() const { return reinterpret_cast<const spa_pod*>(storage.data()); }
};

// One property: key, flags, then its value's header (the size it states,
// its type) and the words that follow it, padded as pods are.
std::vector<std::uint32_t> statedProp(std::uint32_t key, std::uint32_t statedSize, std::uint32_t type,
    std::vector<std::uint32_t> body, std::uint32_t flags = 0)
{
    std::vector<std::uint32_t> words{key, flags, statedSize, type};
    words.insert(words.end(), body.begin(), body.end());
    if (words.size() % 2 != 0) words.push_back(0);
    return words;
}

StatedParam statedObject(std::uint32_t type, std::uint32_t id, const std::vector<std::vector<std::uint32_t>>& props)
{
    std::vector<std::uint32_t> words{0, SPA_TYPE_Object, type, id};
    for (const auto& prop : props) words.insert(words.end(), prop.begin(), prop.end());
    words[0] = static_cast<std::uint32_t>((words.size() - 2) * sizeof(std::uint32_t));
    StatedParam param;
    param.storage.resize(words.size() / 2);
    std::memcpy(param.storage.data(), words.data(), words.size() * sizeof(std::uint32_t));
    return param;
}

StatedParam rawAudioEnumFormat(std::vector<std::vector<std::uint32_t>> props)
{
    props.insert(props.begin(),
        {statedProp(SPA_FORMAT_mediaType, 4, SPA_TYPE_Id, {SPA_MEDIA_TYPE_audio}),
            statedProp(SPA_FORMAT_mediaSubtype, 4, SPA_TYPE_Id, {SPA_MEDIA_SUBTYPE_raw})});
    return statedObject(SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, props);
}

// A property whose header, read as a Choice's element, is a four-byte
// integer, and whose value is an array of the usual rates: what a reader
// that runs on past a short Choice takes for the choice's values.
std::vector<std::uint32_t> ratesBehind()
{
    return statedProp(4, 28, SPA_TYPE_Array, {4, SPA_TYPE_Int, 8000, 44100, 48000, 96000, 192000}, SPA_TYPE_Int);
}

// A rate Choice offers only what it holds: one that states less than its
// choice body, elements other than four-byte integers, or fewer values
// than its kind needs offers nothing, whatever bytes follow it.
TEST(OfferedRates, AChoiceOffersOnlyTheValuesItHolds)
{
    struct Case {
        const char* name;
        std::uint32_t statedSize;
        std::vector<std::uint32_t> body;
        bool followed; // other properties follow inside the object
    };
    const Case cases[] = {
        {"an enumeration of 8 bytes", 8, {SPA_CHOICE_Enum, 0}, true},
        {"an enumeration of 12 bytes", 12, {SPA_CHOICE_Enum, 0, 4}, true},
        {"a range of 8 bytes", 8, {SPA_CHOICE_Range, 0}, true},
        {"an enumeration of 8 bytes at the end", 8, {SPA_CHOICE_Enum, 0}, false},
        {"an enumeration of 4 bytes at the end", 4, {SPA_CHOICE_Enum}, false},
        {"an empty choice at the end", 0, {}, false},
        {"eight-byte elements", 48, {SPA_CHOICE_Enum, 0, 8, SPA_TYPE_Int, 48000, 0, 44100, 0, 96000, 0, 48000, 0},
            true},
        {"two-byte elements", 24, {SPA_CHOICE_Enum, 0, 2, SPA_TYPE_Int, 44100, 48000}, true},
        {"elements of no size", 24, {SPA_CHOICE_Enum, 0, 0, SPA_TYPE_Int, 44100, 48000}, true},
        {"long elements", 32, {SPA_CHOICE_Enum, 0, 8, SPA_TYPE_Long, 44100, 0, 48000, 0}, true},
        {"a choice of none without its value", 16, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int}, true},
        {"a range of two values", 24, {SPA_CHOICE_Range, 0, 4, SPA_TYPE_Int, 48000, 44100}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::uint32_t>> props{
            statedProp(SPA_FORMAT_AUDIO_rate, c.statedSize, SPA_TYPE_Choice, c.body)};
        if (c.followed) props.push_back(ratesBehind());
        const auto param = rawAudioEnumFormat(props);
        EXPECT_EQ(pw::parseOfferedRates(param.pod()), std::vector<double>{}) << c.name;
    }
    // The same choices, whole, offer their rates.
    const auto whole = rawAudioEnumFormat({statedProp(SPA_FORMAT_AUDIO_rate, 28, SPA_TYPE_Choice,
                                               {SPA_CHOICE_Enum, 0, 4, SPA_TYPE_Int, 48000, 44100, 96000}),
        ratesBehind()});
    EXPECT_EQ(pw::parseOfferedRates(whole.pod()), (std::vector<double>{44100, 96000}));
    const auto one = rawAudioEnumFormat(
        {statedProp(SPA_FORMAT_AUDIO_rate, 20, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int, 44100})});
    EXPECT_EQ(pw::parseOfferedRates(one.pod()), (std::vector<double>{44100}));
}

// A Format's rate and channels, and a Route's index, direction and device,
// are each one value: stated plainly or as a choice of none that holds it.
// A choice of none that does not hold its value states nothing.
TEST(RawAudioFormat, AValueAChoiceDoesNotHoldIsNotRead)
{
    const auto format = rawAudioEnumFormat({
        statedProp(SPA_FORMAT_AUDIO_rate, 16, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int}),
        statedProp(SPA_FORMAT_AUDIO_channels, 20, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int, 2}),
    });
    const auto parsed = pw::parseRawAudioFormat(format.pod());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->rate, 0u);
    EXPECT_EQ(parsed->channels, 2u);

    // The media type itself, as a choice of none cut short at the object's end.
    const auto cut = statedObject(SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        {statedProp(SPA_FORMAT_mediaSubtype, 4, SPA_TYPE_Id, {SPA_MEDIA_SUBTYPE_raw}),
            statedProp(SPA_FORMAT_mediaType, 16, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Id})});
    EXPECT_EQ(pw::parseRawAudioFormat(cut.pod()), std::nullopt);
    EXPECT_EQ(pw::parseOfferedRates(cut.pod()), std::vector<double>{});

    const auto routeWith = [](std::vector<std::uint32_t> index) {
        return statedObject(SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route,
            {std::move(index), statedProp(SPA_PARAM_ROUTE_direction, 4, SPA_TYPE_Id, {SPA_DIRECTION_OUTPUT}),
                statedProp(SPA_PARAM_ROUTE_device, 4, SPA_TYPE_Int, {2})});
    };
    const auto shortIndex =
        routeWith(statedProp(SPA_PARAM_ROUTE_index, 16, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int}));
    EXPECT_EQ(pw::parseRoute(shortIndex.pod()), std::nullopt);
    const auto heldIndex =
        routeWith(statedProp(SPA_PARAM_ROUTE_index, 20, SPA_TYPE_Choice, {SPA_CHOICE_None, 0, 4, SPA_TYPE_Int, 3}));
    const auto route = pw::parseRoute(heldIndex.pod());
    ASSERT_TRUE(route);
    EXPECT_EQ(route->index, 3);
    EXPECT_EQ(route->device, 2);
    EXPECT_TRUE(route->output);
}

TEST(Route, ReadsIndexDirectionDeviceAndVolume)
{
    PodStorage storage;
    const auto route = pw::parseRoute(routePod(storage, 3, SPA_DIRECTION_OUTPUT, 7, {0.8f, 0.6f}, true));
    ASSERT_TRUE(route);
    EXPECT_EQ(route->index, 3);
    EXPECT_TRUE(route->output);
    EXPECT_EQ(route->device, 7);
    EXPECT_EQ(route->state.volumes, (std::vector<float>{0.8f, 0.6f}));
    EXPECT_EQ(route->state.mute, true);

    PodStorage input;
    const auto microphone = pw::parseRoute(routePod(input, 0, SPA_DIRECTION_INPUT, 1, {}, std::nullopt, false));
    ASSERT_TRUE(microphone);
    EXPECT_FALSE(microphone->output);
    EXPECT_TRUE(microphone->state.volumes.empty());

    PodStorage props;
    EXPECT_EQ(pw::parseRoute(pw::buildVolumeProps(props.builder, {1.0f}, false)), std::nullopt);
    EXPECT_EQ(pw::parseRoute(nullptr), std::nullopt);

    // A route's props are read by the same rules.
    std::vector<std::uint8_t> wideVolumes;
    std::vector<std::uint8_t> wideRoute(2048);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(wideRoute.data(), static_cast<std::uint32_t>(wideRoute.size()));
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_ParamRoute, SPA_PARAM_Route);
    spa_pod_builder_add(&b, SPA_PARAM_ROUTE_index, SPA_POD_Int(1), SPA_PARAM_ROUTE_direction,
        SPA_POD_Id(SPA_DIRECTION_OUTPUT), SPA_PARAM_ROUTE_device, SPA_POD_Int(2), 0);
    spa_pod_builder_prop(&b, SPA_PARAM_ROUTE_props, 0);
    spa_pod_builder_primitive(&b, statedVolumes(wideVolumes, SPA_TYPE_Float, 16, 64));
    const auto wide = pw::parseRoute(static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &frame)));
    ASSERT_TRUE(wide);
    EXPECT_TRUE(wide->state.volumes.empty());
    EXPECT_TRUE(wide->state.problem);
}

TEST(Route, OfANodeIsTheActiveRouteOfItsCardPathAndDirection)
{
    const std::vector<pw::Route> routes{
        {0, false, 1, {{0.3f}, false, std::nullopt, std::nullopt}},     // the microphone
        {2, true, 1, {{0.7f, 0.7f}, false, std::nullopt, std::nullopt}}, // the speakers
        {4, true, 5, {{}, std::nullopt, std::nullopt, std::nullopt}},    // a path without a mixer
    };
    const auto sink = [](const char* device) { return pw::Properties{{"card.profile.device", device}}; };
    EXPECT_EQ(pw::routeOfNode(routes, sink("1"), true)->index, 2);
    EXPECT_EQ(pw::routeOfNode(routes, sink("1"), false)->index, 0);
    // No volume on the route, no card path, or another path: the node's own Props answer.
    EXPECT_EQ(pw::routeOfNode(routes, sink("5"), true), std::nullopt);
    EXPECT_EQ(pw::routeOfNode(routes, {}, true), std::nullopt);
    EXPECT_EQ(pw::routeOfNode(routes, sink("9"), true), std::nullopt);
}

TEST(Route, VolumeIsWrittenToTheRouteAndSaved)
{
    const pw::Route route{2, true, 1, {{0.7f, 0.7f}, false, std::nullopt, std::nullopt}};
    PodStorage storage;
    const spa_pod* pod = pw::buildRouteVolume(storage.builder, route, {0.5f, 0.25f}, true);
    ASSERT_NE(pod, nullptr);
    std::int32_t index = -1, device = -1;
    bool save = false;
    const spa_pod* props = nullptr;
    ASSERT_EQ(spa_pod_parse_object(pod, SPA_TYPE_OBJECT_ParamRoute, nullptr, SPA_PARAM_ROUTE_index, SPA_POD_Int(&index),
                  SPA_PARAM_ROUTE_device, SPA_POD_Int(&device), SPA_PARAM_ROUTE_props, SPA_POD_Pod(&props),
                  SPA_PARAM_ROUTE_save, SPA_POD_Bool(&save)),
        4);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(device, 1);
    EXPECT_TRUE(save);
    const auto state = pw::parseVolumeProps(props);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->volumes, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(state->mute, true);
}

} // namespace
