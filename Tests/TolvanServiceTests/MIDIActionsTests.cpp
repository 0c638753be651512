#include "TolvanService/MIDIActions.hpp"

#include "TolvanCore/TolvanReply.hpp"
#include "TolvanCore/TolvanRequest.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tolvan {
namespace {

using Request = TolvanRequest;

// The request side, recorded: which requests ran synchronously and which
// were started to finish later; stage mode follows the requests.
struct RecordedRequests {
    std::vector<TolvanRequest> synchronous;
    std::vector<TolvanRequest> asynchronous;
    bool stageMode = false;

    MIDIActions actions()
    {
        MIDIActions::Handlers handlers;
        handlers.handle = [this](const TolvanRequest& request) {
            synchronous.push_back(request);
            if (const auto* stage = request.get<Request::StageMode>()) stageMode = stage->on;
            return TolvanReply{true, "", std::nullopt, std::nullopt};
        };
        handlers.handleAsync = [this](const TolvanRequest& request, std::function<void(const TolvanReply&)> done) {
            asynchronous.push_back(request);
            done(TolvanReply{true, "", std::nullopt, std::nullopt});
        };
        handlers.stageMode = [this] { return stageMode; };
        return MIDIActions(std::move(handlers));
    }
};

MIDIMapping on(MIDIMapping::Target target, std::int64_t channel = 1, std::int64_t cc = 7)
{
    return MIDIMapping("m", channel, cc, std::move(target));
}

// Continuous targets: one request per message, whatever the value.
struct ContinuousCase {
    const char* name;
    MIDIMapping::Target target;
    double value;
    TolvanRequest expected;
};

class ContinuousTargets : public ::testing::TestWithParam<ContinuousCase> {};

TEST_P(ContinuousTargets, SendOneSynchronousRequestPerMessage)
{
    RecordedRequests recorded;
    auto actions = recorded.actions();
    actions.handleMIDI(on(GetParam().target), GetParam().value);
    actions.handleMIDI(on(GetParam().target), GetParam().value);
    EXPECT_EQ(recorded.synchronous, (std::vector<TolvanRequest>{GetParam().expected, GetParam().expected}));
    EXPECT_TRUE(recorded.asynchronous.empty());
    EXPECT_TRUE(actions.midiPressed().empty());
}

INSTANTIATE_TEST_SUITE_P(MIDIActions, ContinuousTargets,
    ::testing::Values(
        ContinuousCase{"AppVolumeAtZero", MIDIMapping::AppVolume{"com.example.player"}, 0.0,
            Request::SetAppVolume{"com.example.player", 0.0}},
        ContinuousCase{"AppVolume", MIDIMapping::AppVolume{"com.example.player"}, 64 / 127.0,
            Request::SetAppVolume{"com.example.player", 64 / 127.0}},
        ContinuousCase{"AppMuteFullScale", MIDIMapping::AppMute{"com.example.player"}, 1.0,
            Request::SetAppMuted{"com.example.player", true}},
        ContinuousCase{"AppMuteJustAboveMidpoint", MIDIMapping::AppMute{"com.example.player"}, 64 / 127.0,
            Request::SetAppMuted{"com.example.player", true}},
        ContinuousCase{"AppMuteAtMidpoint", MIDIMapping::AppMute{"com.example.player"}, 0.5,
            Request::SetAppMuted{"com.example.player", false}},
        ContinuousCase{"AppMuteReleased", MIDIMapping::AppMute{"com.example.player"}, 0.0,
            Request::SetAppMuted{"com.example.player", false}},
        ContinuousCase{"DeviceVolume", MIDIMapping::DeviceVolume{"USB-DAC"}, 0.25,
            Request::SetDeviceVolume{"USB-DAC", 0.25}},
        ContinuousCase{"OutputVolume", MIDIMapping::OutputVolume{}, 1.0, Request::SetOutputVolume{1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MIDIActions, AMuteButtonMutesOnPressAndUnmutesOnRelease)
{
    RecordedRequests recorded;
    auto actions = recorded.actions();
    actions.handleMIDI(on(MIDIMapping::AppMute{"com.example.player"}), 127 / 127.0);
    actions.handleMIDI(on(MIDIMapping::AppMute{"com.example.player"}), 0.0);
    EXPECT_EQ(recorded.synchronous, (std::vector<TolvanRequest>{Request::SetAppMuted{"com.example.player", true},
                                        Request::SetAppMuted{"com.example.player", false}}));
}

TEST(MIDIActions, AHeldSceneButtonLoadsOnceAndAgainOnlyAfterARelease)
{
    RecordedRequests recorded;
    auto actions = recorded.actions();
    const auto button = on(MIDIMapping::ConfigLoad{"Podcast"});
    // Held, repeated, released at exactly the midpoint, pressed again just above it.
    for (double value : {1.0, 0.8, 1.0, 0.0, 0.6, 0.6, 0.5, 0.51}) actions.handleMIDI(button, value);

    const TolvanRequest load = Request::LoadConfig{"Podcast"};
    EXPECT_EQ(recorded.asynchronous, (std::vector<TolvanRequest>{load, load, load}));
    EXPECT_TRUE(recorded.synchronous.empty());
}

TEST(MIDIActions, AStageModeButtonTogglesOnEachPressNotOnRelease)
{
    RecordedRequests recorded;
    auto actions = recorded.actions();
    const auto button = on(MIDIMapping::StageMode{});
    for (double value : {1.0, 1.0, 0.0, 1.0, 0.0, 0.0}) actions.handleMIDI(button, value);
    EXPECT_EQ(recorded.synchronous,
        (std::vector<TolvanRequest>{Request::StageMode{true}, Request::StageMode{false}}));

    // Stage mode turned on elsewhere: the next press turns it off.
    recorded.stageMode = true;
    actions.handleMIDI(button, 1.0);
    EXPECT_EQ(recorded.synchronous.back(), TolvanRequest(Request::StageMode{false}));
}

TEST(MIDIActions, MappingsOnOneControlWithDifferentTargetsKeepSeparatePressStates)
{
    RecordedRequests recorded;
    auto actions = recorded.actions();
    actions.handleMIDI(on(MIDIMapping::ConfigLoad{"A"}), 1.0);
    actions.handleMIDI(on(MIDIMapping::ConfigLoad{"B"}), 1.0);
    actions.handleMIDI(on(MIDIMapping::StageMode{}), 1.0);
    EXPECT_EQ(recorded.asynchronous,
        (std::vector<TolvanRequest>{Request::LoadConfig{"A"}, Request::LoadConfig{"B"}}));
    EXPECT_EQ(recorded.synchronous, (std::vector<TolvanRequest>{Request::StageMode{true}}));
    EXPECT_EQ(actions.midiPressed().size(), 3u);
}

TEST(MIDIActions, PressKeysDifferInChannelControllerTargetAndArgument)
{
    const std::vector<MIDIMapping> mappings{
        on(MIDIMapping::ConfigLoad{"A"}, 1, 7),
        on(MIDIMapping::ConfigLoad{"A"}, 2, 7),
        on(MIDIMapping::ConfigLoad{"A"}, 1, 8),
        on(MIDIMapping::ConfigLoad{"B"}, 1, 7),
        on(MIDIMapping::ConfigLoad{""}, 1, 7),
        on(MIDIMapping::StageMode{}, 1, 7),
        on(MIDIMapping::OutputVolume{}, 1, 7),
        on(MIDIMapping::AppVolume{"A"}, 1, 7),
        on(MIDIMapping::AppMute{"A"}, 1, 7),
        on(MIDIMapping::DeviceVolume{"A"}, 1, 7),
        // Digits that could run together: channel 1 controller 17 against channel 11 controller 7.
        on(MIDIMapping::StageMode{}, 1, 17),
        on(MIDIMapping::StageMode{}, 11, 7),
    };
    std::set<std::string> keys;
    for (const auto& m : mappings) keys.insert(MIDIActions::pressKey(m));
    EXPECT_EQ(keys.size(), mappings.size());
    EXPECT_EQ(MIDIActions::pressKey(on(MIDIMapping::StageMode{}, 10, 7)).rfind("10-7-", 0), 0u);
}

} // namespace
} // namespace tolvan
