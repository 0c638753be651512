#include "TolvanCore/MIDIMapping.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

using namespace tolvan;
using kelmar::json::DecodingError;
using kelmar::json::Json;

namespace {

MIDIMapping readMapping(const std::string& text) { return MIDIMapping::fromJSON(kelmar::json::parse(text)); }

std::string failure(const std::string& text)
{
    try {
        readMapping(text);
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "<read>";
}

struct TargetCase {
    MIDIMapping::Target target;
    std::string json;
};

class MIDIMappingTargets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(MIDIMappingTargets, WriteTheirWireFormAndReadBack)
{
    const auto& c = GetParam();
    const MIDIMapping mapping("m1", 0, 7, c.target);
    const Json expected = {{"id", "m1"}, {"channel", 0}, {"cc", 7}, {"target", kelmar::json::parse(c.json)}};
    EXPECT_EQ(mapping.toJSON(), expected);
    EXPECT_EQ(MIDIMapping::fromJSON(kelmar::json::parse(kelmar::json::dump(expected))), mapping);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MIDIMappingTargets,
    ::testing::Values(TargetCase{MIDIMapping::AppVolume{"com.example.player"}, R"({"appVolume":{"bundleID":"com.example.player"}})"},
                      TargetCase{MIDIMapping::AppMute{"com.example.player"}, R"({"appMute":{"bundleID":"com.example.player"}})"},
                      TargetCase{MIDIMapping::DeviceVolume{"USB-DAC"}, R"({"deviceVolume":{"uid":"USB-DAC"}})"},
                      TargetCase{MIDIMapping::OutputVolume{}, R"({"outputVolume":{}})"},
                      TargetCase{MIDIMapping::ConfigLoad{"Studio"}, R"({"configLoad":{"name":"Studio"}})"},
                      TargetCase{MIDIMapping::StageMode{}, R"({"stageMode":{}})"}));

struct ClampCase {
    std::int64_t channel, cc, storedChannel, storedCC;
};

class MIDIMappingClamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(MIDIMappingClamp, InitializerClampsChannelAndController)
{
    const auto& c = GetParam();
    const MIDIMapping mapping("m", c.channel, c.cc, MIDIMapping::StageMode{});
    EXPECT_EQ(mapping.channel, c.storedChannel);
    EXPECT_EQ(mapping.cc, c.storedCC);
}

INSTANTIATE_TEST_SUITE_P(Limits, MIDIMappingClamp,
                         ::testing::Values(ClampCase{17, 128, 16, 127}, ClampCase{-3, -1, 0, 0}, ClampCase{16, 127, 16, 127},
                                           ClampCase{0, 0, 0, 0}, ClampCase{INT64_MIN, INT64_MAX, 0, 127}));

TEST(MIDIMapping, ReadingDoesNotClamp)
{
    const auto mapping = readMapping(R"({"id":"m","channel":20,"cc":300,"target":{"stageMode":{}}})");
    EXPECT_EQ(mapping.channel, 20);
    EXPECT_EQ(mapping.cc, 300);
}

TEST(MIDIMapping, TargetNeedsExactlyOneCaseKey)
{
    EXPECT_EQ(failure(R"({"id":"m","channel":0,"cc":1,"target":{"stageMode":{},"outputVolume":{}}})"),
              "Invalid number of keys found, expected one.");
    EXPECT_EQ(failure(R"({"id":"m","channel":0,"cc":1,"target":{}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(failure(R"({"id":"m","channel":0,"cc":1,"target":{"StageMode":{}}})"),
              "Invalid number of keys found, expected one.");
}

TEST(MIDIMapping, UnknownKeysAreIgnoredAtEveryLevel)
{
    const auto mapping = readMapping(
        R"({"id":"m","channel":1,"cc":2,"extra":true,"target":{"appMute":{"bundleID":"b","more":1},"notACase":{}}})");
    EXPECT_EQ(mapping, MIDIMapping("m", 1, 2, MIDIMapping::AppMute{"b"}));
    EXPECT_EQ(readMapping(R"({"id":"m","channel":1,"cc":2,"target":{"outputVolume":{"x":1}}})").target,
              MIDIMapping::Target(MIDIMapping::OutputVolume{}));
}

TEST(MIDIMapping, MissingOrMistypedValuesFailTheRecord)
{
    for (const char* text : {
             R"({"id":"m","channel":0,"cc":1})",                                        // no target
             R"({"channel":0,"cc":1,"target":{"stageMode":{}}})",                       // no id
             R"({"id":"m","channel":0.5,"cc":1,"target":{"stageMode":{}}})",            // fraction
             R"({"id":"m","channel":"0","cc":1,"target":{"stageMode":{}}})",            // string number
             R"({"id":"m","channel":0,"cc":null,"target":{"stageMode":{}}})",           // null
             R"({"id":"m","channel":0,"cc":1,"target":{"appVolume":{}}})",              // no label
             R"({"id":"m","channel":0,"cc":1,"target":{"deviceVolume":{"uid":5}}})",    // wrong type
             R"({"id":"m","channel":0,"cc":1,"target":{"stageMode":true}})",            // not an object
             R"({"id":"m","channel":0,"cc":1,"target":[]})",                            // not an object
         }) {
        EXPECT_THROW(readMapping(text), DecodingError) << text;
    }
}

TEST(MIDIMapping, EqualityTakesAllFourFields)
{
    const MIDIMapping a("m", 1, 7, MIDIMapping::AppVolume{"b"});
    EXPECT_EQ(a, MIDIMapping("m", 1, 7, MIDIMapping::AppVolume{"b"}));
    EXPECT_NE(a, MIDIMapping("m", 1, 8, MIDIMapping::AppVolume{"b"}));
    EXPECT_NE(a, MIDIMapping("n", 1, 7, MIDIMapping::AppVolume{"b"}));
    EXPECT_NE(a, MIDIMapping("m", 2, 7, MIDIMapping::AppVolume{"b"}));
    EXPECT_NE(a, MIDIMapping("m", 1, 7, MIDIMapping::AppMute{"b"}));
    EXPECT_NE(a, MIDIMapping("m", 1, 7, MIDIMapping::AppVolume{"c"}));
}

} // namespace
