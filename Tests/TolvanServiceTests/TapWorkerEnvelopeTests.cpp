#include "TolvanService/TapWorkerEnvelope.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace tolvan {
namespace {

using nlohmann::json;

TapWorkerState sampleState()
{
    TapWorkerState state;
    state.app.id = "com.example.player";
    state.app.displayName = "Player";
    state.app.volume = 0.5;
    state.currentDefaultOutputUID = "BuiltInSpeakerDevice";
    state.sampleRate = 44100;
    state.followMeHero = "com.example.call";
    state.autoDuckApps = {"com.example.player"};
    state.autoDuckDB = -12;
    return state;
}

TEST(TapWorkerEnvelope, StopAndRetireAreSingleKeyActions)
{
    const auto stop = TapWorkerEnvelope::makeStop().encodedLine();
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, "{\"action\":\"stop\"}\n");
    const auto retire = TapWorkerEnvelope::makeRetire().encodedLine();
    ASSERT_TRUE(retire);
    EXPECT_EQ(*retire, "{\"action\":\"retire\"}\n");
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(retire->substr(0, retire->size() - 1)), TapWorkerEnvelope::makeRetire());
}

TEST(TapWorkerEnvelope, StateCarriesBothKeysAndRoundTrips)
{
    const auto envelope = TapWorkerEnvelope::makeState(sampleState());
    const auto line = envelope.encodedLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->find('\n'), line->size() - 1);
    const json j = json::parse(*line);
    EXPECT_EQ(j["action"], "state");
    EXPECT_TRUE(j["state"].is_object());
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(line->substr(0, line->size() - 1)), envelope);
    EXPECT_FALSE(j.contains("sequence"));

    // A numbered state keeps its number, for the worker to say it applied it.
    auto numbered = envelope;
    numbered.sequence = 7;
    const auto numberedLine = numbered.encodedLine();
    ASSERT_TRUE(numberedLine);
    EXPECT_EQ(json::parse(*numberedLine)["sequence"], 7);
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(numberedLine->substr(0, numberedLine->size() - 1)), numbered);
}

// A spare is told its application with the arguments a worker started for
// it would have had, empty ones (no route) kept in place.
TEST(TapWorkerEnvelope, AssignCarriesTheWorkersArgumentsInOrder)
{
    const auto assign = TapWorkerEnvelope::makeAssign({"com.example.player", "", "12,13", "400"});
    const auto line = assign.encodedLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"action":"assign","arguments":["com.example.player","","12,13","400"]})" "\n");
    EXPECT_EQ(TapWorkerEnvelope::decodeLine(line->substr(0, line->size() - 1)), assign);
    EXPECT_FALSE(json::parse(*TapWorkerEnvelope::makeStop().encodedLine()).contains("arguments"));
}

TEST(TapWorkerEnvelope, StateWithANumberJSONCannotHoldIsNotEncoded)
{
    auto state = sampleState();
    state.softMasterGain = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(TapWorkerEnvelope::makeState(state).encodedLine());
}

TEST(TapWorkerEnvelope, AbsentOrNullStateReadsAsNoState)
{
    for (const char* line : {R"({"action":"state"})", R"({"action":"state","state":null,"extra":1})"}) {
        const auto envelope = TapWorkerEnvelope::decodeLine(line);
        ASSERT_TRUE(envelope) << line;
        EXPECT_EQ(envelope->action, "state");
        EXPECT_FALSE(envelope->state);
    }
}

TEST(TapWorkerEnvelope, UnreadableLinesDoNotDecode)
{
    json badState = sampleState().toJSON();
    badState.erase("sampleRate");
    for (const std::string& line : {std::string(""), std::string("stop"), std::string(R"({"state":null})"),
             std::string(R"({"action":3})"), std::string(R"({"action":"state","state":{"app":{}}})"),
             json{{"action", "state"}, {"state", badState}}.dump(), std::string(R"(["stop"])"),
             std::string(R"({"action":"state","sequence":"7"})"), std::string(R"({"action":"state","sequence":1.5})"),
             std::string(R"({"action":"assign","arguments":"com.example.player"})"),
             std::string(R"({"action":"assign","arguments":["com.example.player",3]})")})
        EXPECT_FALSE(TapWorkerEnvelope::decodeLine(line)) << line;
}

} // namespace
} // namespace tolvan
