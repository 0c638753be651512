#include "WorkerProtocol/TapWorkerEnvelope.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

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
             std::string(R"({"action":"assign","arguments":["com.example.player",3]})"),
             std::string(R"({"action":"change","change":[1]})"), std::string(R"({"action":"change","change":"x"})")})
        EXPECT_FALSE(TapWorkerEnvelope::decodeLine(line)) << line;
}

// A change carries what differs and nothing else, and applied as a merge
// patch to the state it was taken against gives the new state exactly:
// members that change inside objects, members that go, members that come.
TEST(TapWorkerEnvelope, ChangeBetweenTwoStatesAppliedGivesTheNewOne)
{
    struct Case {
        const char* what;
        std::function<void(TapWorkerState&)> change;
        std::size_t maxBytes;
    };
    const std::vector<Case> cases = {
        {"nothing", [](TapWorkerState&) {}, 2},
        {"a fader step", [](TapWorkerState& s) { s.app.volume = 0.53; }, 30},
        {"a boost step", [](TapWorkerState& s) { s.app.chain.overdrive.multiplier = 2.35; }, 60},
        {"a hero that goes", [](TapWorkerState& s) { s.followMeHero.reset(); }, 40},
        {"silence that comes", [](TapWorkerState& s) { s.silenced = true; }, 40},
        {"a timed mute that comes", [](TapWorkerState& s) { s.app.timedMuteUntil = 2e9; }, 60},
        {"a set that shrinks", [](TapWorkerState& s) { s.autoDuckApps.clear(); }, 40},
        {"several at once",
            [](TapWorkerState& s) {
                s.app.muted = true;
                s.softMasterGain = 0.5;
                s.currentDefaultOutputUID = "Headphones";
            },
            200},
    };
    for (const Case& c : cases) {
        TapWorkerState to = sampleState();
        c.change(to);
        const json from = sampleState().toJSON();
        const auto change = TapWorkerEnvelope::changeBetween(from, to.toJSON());
        ASSERT_TRUE(change) << c.what;
        EXPECT_LE(change->dump().size(), c.maxBytes) << c.what << ": " << change->dump();
        json patched = from;
        patched.merge_patch(*change);
        EXPECT_EQ(TapWorkerState::fromJSON(patched), to) << c.what;

        auto envelope = TapWorkerEnvelope::makeChange(*change);
        envelope.sequence = 9;
        const auto line = envelope.encodedLine();
        ASSERT_TRUE(line);
        EXPECT_EQ(TapWorkerEnvelope::decodeLine(line->substr(0, line->size() - 1)), envelope) << c.what;
    }
}

// A patch cannot tell a null from a member that goes: such a state is sent whole.
TEST(TapWorkerEnvelope, NoChangeIsTakenToAStateHoldingANull)
{
    json to = sampleState().toJSON();
    to["app"]["displayName"] = nullptr;
    EXPECT_FALSE(TapWorkerEnvelope::changeBetween(sampleState().toJSON(), to));
    EXPECT_FALSE(TapWorkerEnvelope::changeBetween(json::array(), sampleState().toJSON()));
}

} // namespace
} // namespace tolvan
