#include "Platform/PipeWire/VolumeParams.hpp"

#include <spa/param/props.h>
#include <spa/param/route.h>
#include <spa/pod/parser.h>

#include <gtest/gtest.h>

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
}

TEST(Route, OfANodeIsTheActiveRouteOfItsCardPathAndDirection)
{
    const std::vector<pw::Route> routes{
        {0, false, 1, {{0.3f}, false}},     // the microphone
        {2, true, 1, {{0.7f, 0.7f}, false}}, // the speakers
        {4, true, 5, {{}, std::nullopt}},    // a path without a mixer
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
    const pw::Route route{2, true, 1, {{0.7f, 0.7f}, false}};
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
