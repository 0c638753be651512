#include "EngineFixtures.hpp"
#include "RecordPrinting.hpp"
#include "SampleConfig.hpp"

#include "Support/JSONCoding.hpp"
#include "TolvanCore/TapWorkerState.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;
using kelmar::json::Json;

namespace {

TapWorkerState sampleState()
{
    const TolvanConfig config = sampleConfig();
    TapWorkerState state{config.apps[0], "dev-usb",  44100.0, true, std::string("com.example.hero"), 0.25, 0.8,
                         -6.0,           {"a", "b"}, -12.0,   true, -3.5,
                         config.globalListening,     config.duckRules, {"com.example.call"}};
    return state;
}

// ---- JSON --------------------------------------------------------------------------

TEST(TapWorkerStateJSON, RoundTripsEveryField)
{
    const TapWorkerState state = sampleState();
    const Json encoded = state.toJSON();
    EXPECT_EQ(encoded.size(), 15u);
    EXPECT_TRUE(encoded.at("autoDuckApps").is_array());
    EXPECT_EQ(TapWorkerState::fromJSON(kelmar::json::parse(kelmar::json::dump(encoded))), state);

    TapWorkerState noHero = state;
    noHero.followMeHero.reset();
    const Json withoutHero = noHero.toJSON();
    EXPECT_FALSE(withoutHero.contains("followMeHero"));
    EXPECT_EQ(TapWorkerState::fromJSON(withoutHero), noHero);

    // Silence is written only when it is set, and read back as it was.
    TapWorkerState silenced = state;
    silenced.silenced = true;
    const Json withSilence = silenced.toJSON();
    EXPECT_EQ(withSilence.at("silenced"), true);
    EXPECT_EQ(TapWorkerState::fromJSON(withSilence), silenced);
    EXPECT_FALSE(encoded.contains("silenced"));

    // So is whether a client watches the worker's figures.
    TapWorkerState watched = state;
    watched.metricsWatched = true;
    const Json withWatch = watched.toJSON();
    EXPECT_EQ(withWatch.at("metricsWatched"), true);
    EXPECT_EQ(TapWorkerState::fromJSON(withWatch), watched);
    EXPECT_FALSE(encoded.contains("metricsWatched"));
}

TEST(TapWorkerStateJSON, SetsCompareAsSets)
{
    Json encoded = sampleState().toJSON();
    encoded["autoDuckApps"] = Json::array({"b", "a", "a"});
    EXPECT_EQ(TapWorkerState::fromJSON(encoded), sampleState());
}

TEST(TapWorkerStateJSON, RefusesNonFiniteNumbers)
{
    TapWorkerState state = sampleState();
    state.softMasterGain = INFINITY;
    EXPECT_THROW(state.toJSON(), kelmar::json::EncodingError);
}

struct Mutation {
    const char* name;
    std::function<void(Json&)> change;
    bool reads;
};

void PrintTo(const Mutation& c, std::ostream* os) { *os << c.name; }

class TapWorkerStateReading : public ::testing::TestWithParam<Mutation> {};

TEST_P(TapWorkerStateReading, IsStrictAtTheTopLevel)
{
    Json encoded = sampleState().toJSON();
    GetParam().change(encoded);
    if (GetParam().reads) {
        EXPECT_NO_THROW(TapWorkerState::fromJSON(encoded));
    } else {
        EXPECT_THROW(TapWorkerState::fromJSON(encoded), kelmar::json::DecodingError);
    }
}

std::vector<Mutation> mutations()
{
    std::vector<Mutation> out;
    for (const char* key : {"app", "currentDefaultOutputUID", "sampleRate", "stageMode", "followMeBackgroundGain",
                            "softMasterGain", "manualDuckDB", "autoDuckApps", "autoDuckDB", "loudnessGuardActive",
                            "loudnessGuardCeilingDBFS", "globalListening", "duckRules", "activeDuckTriggers"}) {
        out.push_back({key, [key](Json& j) { j.erase(key); }, false});
    }
    out.push_back({"nullSampleRate", [](Json& j) { j["sampleRate"] = nullptr; }, false});
    out.push_back({"textSampleRate", [](Json& j) { j["sampleRate"] = "48000"; }, false});
    out.push_back({"numberStageMode", [](Json& j) { j["stageMode"] = 1; }, false});
    out.push_back({"setOfNumbers", [](Json& j) { j["autoDuckApps"] = Json::array({1}); }, false});
    out.push_back({"setAsObject", [](Json& j) { j["activeDuckTriggers"] = Json::object(); }, false});
    out.push_back({"numberHero", [](Json& j) { j["followMeHero"] = 5; }, false});
    out.push_back({"appWithoutID", [](Json& j) { j["app"].erase("id"); }, false});
    out.push_back({"ruleWithoutTrigger", [](Json& j) { j["duckRules"][0].erase("triggerBundleID"); }, false});
    out.push_back({"listeningNotAnObject", [](Json& j) { j["globalListening"] = Json::array(); }, false});
    out.push_back({"notAnObject", [](Json& j) { j = Json::array(); }, false});
    // Nested records read as their own readers do.
    out.push_back({"appVolumeUnreadable", [](Json& j) { j["app"]["volume"] = "loud"; }, true});
    out.push_back({"listeningKeysMissing", [](Json& j) { j["globalListening"] = Json::object(); }, true});
    out.push_back({"nullHero", [](Json& j) { j["followMeHero"] = nullptr; }, true});
    out.push_back({"unknownKey", [](Json& j) { j["future"] = 1; }, true});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, TapWorkerStateReading, ::testing::ValuesIn(mutations()),
                         [](const ::testing::TestParamInfo<Mutation>& info) { return std::string(info.param.name); });

// ---- What the engine sends --------------------------------------------------------------

struct Built {
    std::shared_ptr<FakeTaps> taps = std::make_shared<FakeTaps>();
    std::shared_ptr<EngagementEngine> engine;
    explicit Built(TolvanConfig config)
    {
        engine = EngagementEngine::create(std::move(config), taps, AutoDirectList{}, 48000.0, true);
    }
};

kelmar::GlobalListeningSettings changingListening()
{
    return kelmar::GlobalListeningSettings(true, {}, kelmar::ListeningBalancerSettings(true, -18, 50), {});
}

TolvanConfig stateConfig(std::function<void(AppAudioState&)> change = {})
{
    TolvanConfig config = configWith({app(player, [&](AppAudioState& a) {
        a.displayName = "Player";
        a.volume = 0.4;
        a.chain.overdrive = kelmar::OverdriveSettings(2.0);
        a.steadyVolume = true;
        if (change) change(a);
    })});
    AutoDuckRule rule;
    rule.id = "R";
    rule.triggerBundleID = call;
    rule.duckedBundleIDs = {player};
    config.duckRules = {rule};
    config.globalListening = changingListening();
    return config;
}

TEST(TapWorkerStateBuilder, CopiesTheRecordAndTheSmartInputs)
{
    Built b(stateConfig());
    b.engine->defaultOutputChanged("dev-1", false);
    b.engine->setFollowMe(std::string("com.example.hero"), 0.3);
    b.engine->setSoftMasterGain(0.9);
    b.engine->setManualDuckDB(-4);
    b.engine->setAutoDuck({player, "com.example.other"}, -10);
    b.engine->setLoudnessGuard(true, 20.0 * std::log10(0.5));
    b.engine->setActiveTriggers({call});

    const auto state = b.engine->tapWorkerState(player);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->app, b.engine->config()->apps[0]);
    EXPECT_EQ(state->currentDefaultOutputUID, "dev-1");
    EXPECT_EQ(state->sampleRate, 48000.0);
    EXPECT_FALSE(state->stageMode);
    EXPECT_EQ(state->followMeHero, "com.example.hero");
    EXPECT_EQ(state->followMeBackgroundGain, 0.3);
    EXPECT_EQ(state->softMasterGain, 0.9);
    EXPECT_EQ(state->manualDuckDB, -4);
    EXPECT_EQ(state->autoDuckApps, (std::set<std::string>{player, "com.example.other"}));
    EXPECT_EQ(state->autoDuckDB, -10);
    EXPECT_TRUE(state->loudnessGuardActive);
    EXPECT_NEAR(state->loudnessGuardCeilingDBFS, -6.0206, 1e-4);
    EXPECT_EQ(state->globalListening, changingListening());
    EXPECT_EQ(state->duckRules, b.engine->config()->duckRules);
    EXPECT_EQ(state->activeDuckTriggers, (std::set<std::string>{call}));

    b.engine->setSmartProtected({player});
    b.engine->setLoudnessGuard(false, -6);
    const auto protectedState = b.engine->tapWorkerState(player);
    EXPECT_EQ(protectedState->followMeBackgroundGain, 1.0);
    EXPECT_EQ(protectedState->followMeHero, "com.example.hero");
    EXPECT_EQ(protectedState->loudnessGuardCeilingDBFS, 0.0);
}

// The worker is given the one level it plays at, whichever device that is
// for, and none of the levels kept for other devices: a fader step then
// changes a single number of its state.
TEST(TapWorkerStateBuilder, GivesTheLevelForTheRouteAndNoOtherDevicesLevels)
{
    struct Case {
        std::string redirect;
        std::string defaultOutput;
        double expected;
    };
    for (const Case& c : {Case{"", "dev-1", 0.25}, Case{"dev-2", "dev-1", 0.6}, Case{"", "dev-3", 0.4}}) {
        Built b(stateConfig([&](AppAudioState& a) {
            a.redirectUID = c.redirect;
            a.volumePerDevice = {{"dev-1", 0.25}, {"dev-2", 0.6}};
        }));
        b.engine->defaultOutputChanged(c.defaultOutput, false);
        const auto state = b.engine->tapWorkerState(player);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->app.volume, c.expected) << c.redirect << " " << c.defaultOutput;
        EXPECT_TRUE(state->app.volumePerDevice.empty());
    }
}

TEST(TapWorkerStateBuilder, CeilingIsNeverBelowMinus120)
{
    Built b(stateConfig());
    b.engine->setLoudnessGuard(true, -500);
    EXPECT_DOUBLE_EQ(b.engine->tapWorkerState(player)->loudnessGuardCeilingDBFS, -120.0);
}

TEST(TapWorkerStateBuilder, UnknownApplicationsGetNoState)
{
    Built b(stateConfig());
    EXPECT_FALSE(b.engine->tapWorkerState("com.example.unknown").has_value());
}

TEST(TapWorkerStateBuilder, HiddenApplicationsPassThrough)
{
    TolvanConfig config = stateConfig();
    config.hiddenAppIDs = {player, hidden};
    Built b(config);
    b.engine->setSoloApps({"com.example.other"});
    b.engine->setFollowMe(std::string("com.example.other"), 0.2);
    b.engine->setLoudnessGuard(true, -6);
    b.engine->setActiveTriggers({call, hidden});

    const auto state = b.engine->tapWorkerState(player);
    ASSERT_TRUE(state);
    AppAudioState expected = app(player);
    expected.displayName = "Player";
    EXPECT_EQ(state->app, expected);
    EXPECT_TRUE(state->stageMode);
    EXPECT_FALSE(state->followMeHero.has_value());
    EXPECT_EQ(state->followMeBackgroundGain, 1.0);
    EXPECT_FALSE(state->loudnessGuardActive);
    EXPECT_EQ(state->globalListening, kelmar::GlobalListeningSettings::off());
    EXPECT_TRUE(state->duckRules.empty());
    EXPECT_TRUE(state->activeDuckTriggers.empty());
}

struct Suppression {
    const char* name;
    std::function<void(AppAudioState&)> record;
    bool solo; // a Solo of another application is in force
    bool muted;
    bool silenced; // cut at once rather than faded
};

void PrintTo(const Suppression& c, std::ostream* os) { *os << c.name; }

class TapWorkerStateSuppression : public ::testing::TestWithParam<Suppression> {};

TEST_P(TapWorkerStateSuppression, PlaysAtUnityWithoutEffectsAndMutedWhenHeld)
{
    const Suppression& c = GetParam();
    Built b(stateConfig(c.record));
    if (c.solo) b.engine->setSoloApps({"com.example.other"});
    const auto state = b.engine->tapWorkerState(player);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->app.volume, 1.0);
    EXPECT_EQ(state->app.chain, kelmar::ChainSettings::empty());
    EXPECT_FALSE(state->app.directLocked);
    EXPECT_FALSE(state->app.steadyVolume);
    EXPECT_EQ(state->app.muted, c.muted);
    EXPECT_EQ(state->silenced, c.silenced);
    EXPECT_EQ(state->globalListening, kelmar::GlobalListeningSettings::off());
    EXPECT_EQ(state->app.displayName, "Player");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TapWorkerStateSuppression,
    ::testing::Values(Suppression{"outsideSolo", nullptr, true, true, true},
                      Suppression{"directLockedWithMuteHold",
                                  [](AppAudioState& a) {
                                      a.directLocked = true;
                                      a.muteWhileBypassed = true;
                                  },
                                  false, true, true},
                      // A plain mute is not held while direct-locked.
                      Suppression{"directLockedWithoutMuteHold",
                                  [](AppAudioState& a) {
                                      a.directLocked = true;
                                      a.muted = true;
                                  },
                                  false, false, false}),
    [](const ::testing::TestParamInfo<Suppression>& info) { return std::string(info.param.name); });

TEST(TapWorkerStateBuilder, ListeningOnlyWhereThePolicyAllowsIt)
{
    TolvanConfig config = stateConfig();
    config.smart.leaveAloneBundleIDs = {player};
    Built b(config);
    EXPECT_EQ(b.engine->tapWorkerState(player)->globalListening, kelmar::GlobalListeningSettings::off());
}

} // namespace
