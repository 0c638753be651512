#include "TolvanCore/TolvanRequest.hpp"

#include "RecordPrinting.hpp"

#include "Support/JSONCoding.hpp"
#include "ReadingTable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

using namespace tolvan;
using kelmar::json::DecodingError;
using kelmar::json::EncodingError;
using kelmar::json::Json;
using tolvan::testing::wrongType;

namespace {

// ---- one list of sample values, one per label type ------------------------

template <class T>
T sample();

template <>
std::string sample() { return "com.example.player"; }
template <>
bool sample() { return true; }
template <>
double sample() { return 0.375; }
template <>
std::int64_t sample() { return -7; }
template <>
std::uint64_t sample() { return std::numeric_limits<std::uint64_t>::max(); }
template <>
std::vector<std::string> sample() { return {"com.example.player", "BuiltInSpeakerDevice", ""}; }

template <>
kelmar::ChainSettings sample()
{
    kelmar::ChainSettings chain;
    chain.slots.push_back(kelmar::EffectSlot("slot-1", kelmar::EffectKind::eq10, "Bright", false,
                                             std::vector<std::uint8_t>{'{', '}'}));
    chain.overdrive = kelmar::OverdriveSettings(2.0);
    chain.bypassed = true;
    return chain;
}
template <>
kelmar::LevelerSettings sample() { return kelmar::LevelerSettings(0.5, true); }
template <>
kelmar::EQPreset sample()
{
    return {"custom-1", "Evening", "moon", kelmar::EQ10Settings({1, 2, 3, 4, 5, -5, -4, -3, -2, -1}, -1.5, true), false};
}
template <>
DeviceSettings sample()
{
    return DeviceSettings("USB-DAC", "Desk", "hifispeaker", 80, true, false, true, 2, 3, 9, 1700000000.5);
}
template <>
GlobalLocks sample() { return {true, false, true, false, true}; }
template <>
OutputGroup sample()
{
    OutputGroup group;
    group.id = "group-1";
    group.name = "Studio";
    group.iconName = "hifispeaker.2";
    group.members = {OutputGroupMember("USB-DAC", 0.5, false), OutputGroupMember("BT-Headphones", 1.0, true)};
    return group;
}
template <>
WorkspaceLane sample() { return {"lane-1", "com.example.player", "USB-DAC", false}; }
template <>
AutoDuckRule sample() { return AutoDuckRule("rule-1", "com.example.call", {"com.example.player"}, -20, 500, false); }
template <>
FocusLink sample() { return {"link-1", "Work", "Studio"}; }
template <>
SmartSettings sample()
{
    return SmartSettings(true, 25, true, -6, true, true, -18, {"com.example.daw"}, false, {"USB-Mic", "BuiltInMic"});
}
template <>
BluetoothDeviceMemory sample() { return {"BT-Headphones", "Headphones", 0.6, "builtin-bass", 90, true, 1024}; }
template <>
kelmar::GlobalListeningSettings sample()
{
    const kelmar::AUComponentKey reverb{0x61756678 /* aufx */, 0x72766232, 0x64656d6f, "Room", "Demo"};
    return kelmar::GlobalListeningSettings(
        true, kelmar::ListeningEQSettings::flat(), kelmar::ListeningBalancerSettings(true, -18, 60),
        {kelmar::EffectSlot("au-1", kelmar::EffectKind::audioUnit, "Room", false, {}, reverb)});
}
template <>
TolvanConfig sample()
{
    auto config = TolvanConfig::firstRunDefaults();
    config.softMasterPercent = 80;
    config.hiddenAppIDs = {"com.example.hidden"};
    config.locks = sample<GlobalLocks>();
    config.smart = sample<SmartSettings>();
    config.groups = {sample<OutputGroup>()};
    return config;
}
template <>
AutoDirectList sample() { return {{"com.example.daw", "com.example.live"}, 1700000000.5}; }
template <>
MIDIMapping sample() { return MIDIMapping("map-1", 3, 7, MIDIMapping::AppVolume{"com.example.player"}); }

// Every case with each of its labels set to the sample of its type.
template <class C>
TolvanRequest sampleOf()
{
    C c{};
    std::apply([&](const auto&... label) { ((c.*(label.member) = sample<std::decay_t<decltype(c.*(label.member))>>()), ...); },
               C::labels());
    return TolvanRequest(std::move(c));
}

// Each case's wire key and the wire keys of its labels.
struct CaseShape {
    TolvanRequest request;
    std::string name;
    std::vector<std::string> labels;
};

template <class C>
CaseShape shapeOf()
{
    std::vector<std::string> labels;
    std::apply([&](const auto&... label) { (labels.emplace_back(label.key), ...); }, C::labels());
    return {sampleOf<C>(), std::string(C::caseName), labels};
}

template <std::size_t... I>
std::vector<CaseShape> allCases(std::index_sequence<I...>)
{
    return {shapeOf<std::variant_alternative_t<I, TolvanRequest::Case>>()...};
}

std::vector<CaseShape> allCases()
{
    return allCases(std::make_index_sequence<std::variant_size_v<TolvanRequest::Case>>{});
}

TolvanRequest readRequest(const Json& j) { return TolvanRequest::fromJSON(j); }

std::string readFailure(const Json& j)
{
    try {
        readRequest(j);
    } catch (const DecodingError& e) {
        return e.what();
    }
    return "<read>";
}

// ---- every case, from one table ---------------------------------------------

class RequestCases : public ::testing::TestWithParam<CaseShape> {};

TEST_P(RequestCases, WritesOneCaseKeyHoldingEveryLabel)
{
    const auto& c = GetParam();
    const Json j = c.request.toJSON();
    ASSERT_EQ(j.size(), 1u);
    ASSERT_TRUE(j.contains(c.name));
    EXPECT_EQ(c.request.caseName(), c.name);
    const Json& body = j[c.name];
    ASSERT_TRUE(body.is_object());
    std::set<std::string> keys;
    for (const auto& item : body.items()) keys.insert(item.key());
    EXPECT_EQ(keys, std::set<std::string>(c.labels.begin(), c.labels.end()));
}

TEST_P(RequestCases, RoundTripsThroughText)
{
    const auto& c = GetParam();
    const std::string text = kelmar::json::dump(c.request.toJSON());
    const auto back = readRequest(kelmar::json::parse(text));
    EXPECT_EQ(back, c.request);
    EXPECT_EQ(kelmar::json::dump(back.toJSON()), text);
}

TEST_P(RequestCases, EachMissingNullOrMistypedLabelFailsTheRequest)
{
    const auto& c = GetParam();
    const Json full = c.request.toJSON();
    for (const auto& label : c.labels) {
        SCOPED_TRACE(label);
        Json missing = full;
        missing[c.name].erase(label);
        EXPECT_EQ(readFailure(missing), "No value associated with key \"" + label + "\".");
        Json null = full;
        null[c.name][label] = nullptr;
        EXPECT_THROW(readRequest(null), DecodingError);
        Json mistyped = full;
        mistyped[c.name][label] = wrongType(full[c.name][label]);
        EXPECT_THROW(readRequest(mistyped), DecodingError);
    }
}

TEST_P(RequestCases, UnknownKeysBesideAndInsideTheCaseAreIgnored)
{
    const auto& c = GetParam();
    Json j = c.request.toJSON();
    j["notACase"] = Json::object();
    j[c.name]["notALabel"] = Json::array({1});
    EXPECT_EQ(readRequest(j), c.request);
}

TEST_P(RequestCases, CaseValueMustBeAnObject)
{
    const auto& c = GetParam();
    for (const Json& v : {Json(nullptr), Json(true), Json::array(), Json("x")}) {
        EXPECT_THROW(readRequest(Json{{c.name, v}}), DecodingError) << v.dump();
    }
}

TEST_P(RequestCases, NamesAreCaseSensitive)
{
    const auto& c = GetParam();
    Json j = Json::object();
    std::string shouted = c.name;
    shouted[0] = static_cast<char>(std::toupper(shouted[0]));
    j[shouted] = c.request.toJSON()[c.name];
    EXPECT_EQ(readFailure(j), "Invalid number of keys found, expected one.");
}

INSTANTIATE_TEST_SUITE_P(AllCases, RequestCases, ::testing::ValuesIn(allCases()),
                         [](const auto& info) { return info.param.name; });

TEST(RequestCaseList, NamesAreDistinct)
{
    std::set<std::string> names;
    for (const auto& c : allCases()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
}

// ---- the reading rules ---------------------------------------------------------

struct ReadCase {
    std::string name;
    std::string json;
    std::string failure; // empty: reads
};

class RequestReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RequestReading, FollowsTheStrictRules)
{
    const auto& c = GetParam();
    Json j;
    ASSERT_NO_THROW(j = kelmar::json::parse(c.json));
    if (c.failure.empty()) {
        EXPECT_NO_THROW(readRequest(j));
    } else if (c.failure == "*") {
        EXPECT_THROW(readRequest(j), DecodingError);
    } else {
        EXPECT_EQ(readFailure(j), c.failure);
    }
}

const std::string keyCount = "Invalid number of keys found, expected one.";

INSTANTIATE_TEST_SUITE_P(
    Rules, RequestReading,
    ::testing::Values(
        ReadCase{"EmptyObject", "{}", keyCount}, ReadCase{"TwoCases", R"({"ping":{},"status":{}})", keyCount},
        ReadCase{"OnlyUnknownKey", R"({"pong":{}})", keyCount}, ReadCase{"WrongLetterCase", R"({"Ping":{}})", keyCount},
        ReadCase{"CaseAndUnknownKey", R"({"ping":{},"pong":1})", ""},
        ReadCase{"PayloadOfCaseWithoutValuesIgnored", R"({"ping":{"x":1}})", ""},
        ReadCase{"CaseValueTrue", R"({"ping":true})", "*"}, ReadCase{"CaseValueNull", R"({"ping":null})", "*"},
        ReadCase{"TopLevelArray", R"([{"ping":{}}])", "*"}, ReadCase{"TopLevelString", R"("ping")", "*"},
        ReadCase{"TopLevelNull", "null", "*"},
        ReadCase{"FavoriteWithoutRank", R"({"setFavorite":{"bundleID":"b","favorite":true}})",
                 "No value associated with key \"rank\"."},
        ReadCase{"RankWithFraction", R"({"setFavorite":{"bundleID":"b","favorite":true,"rank":2.5}})", "*"},
        ReadCase{"RankWholeFloat", R"({"setFavorite":{"bundleID":"b","favorite":true,"rank":2.0}})", ""},
        ReadCase{"FavoriteAsText", R"({"setFavorite":{"bundleID":"b","favorite":"true","rank":2}})", "*"},
        ReadCase{"RankLowestInt", R"({"setFavorite":{"bundleID":"b","favorite":true,"rank":-9223372036854775808}})", ""},
        ReadCase{"RankAboveInt", R"({"setFavorite":{"bundleID":"b","favorite":true,"rank":9223372036854775808}})", "*"},
        ReadCase{"GenerationNegative", R"({"setOutputDeviceOrdered":{"uid":"u","clientID":"c","generation":-1}})", "*"},
        ReadCase{"GenerationHighest",
                 R"({"setOutputDeviceOrdered":{"uid":"u","clientID":"c","generation":18446744073709551615}})", ""},
        ReadCase{"GenerationAboveRange",
                 R"({"setOutputDeviceOrdered":{"uid":"u","clientID":"c","generation":18446744073709551616}})", "*"},
        ReadCase{"GenerationFraction", R"({"setOutputDeviceOrdered":{"uid":"u","clientID":"c","generation":1.5}})", "*"},
        ReadCase{"VolumeAsWholeNumber", R"({"setAppVolume":{"bundleID":"b","volume":1}})", ""},
        ReadCase{"VolumeAsText", R"({"setAppVolume":{"bundleID":"b","volume":"0.5"}})", "*"},
        ReadCase{"LocksUnderWrongLabel", R"({"setLocks":{"locks":{"volume":true}}})", "No value associated with key \"_0\"."},
        ReadCase{"ListWithNonString", R"({"setSoloApps":{"bundleIDs":["a",1]}})", "*"},
        ReadCase{"ChainMissingItsKeys", R"({"setSystemChain":{"chain":{"slots":[]}}})", "*"},
        ReadCase{"MappingWithoutTarget", R"({"setMIDIMapping":{"_0":{"id":"m","channel":0,"cc":1}}})", "*"},
        ReadCase{"DeviceSettingsWithoutId", R"({"setDeviceSettings":{"_0":{"nickname":"x"}}})", "*"}),
    [](const auto& info) { return info.param.name; });

TEST(RequestReading, HighestGenerationKeepsItsValue)
{
    const auto r = readRequest(kelmar::json::parse(
        R"({"setOutputDeviceOrdered":{"uid":"u","clientID":"c","generation":18446744073709551615}})"));
    ASSERT_TRUE(r.is<TolvanRequest::SetOutputDeviceOrdered>());
    EXPECT_EQ(r.get<TolvanRequest::SetOutputDeviceOrdered>()->generation, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(kelmar::json::dump(r.toJSON()),
              R"({"setOutputDeviceOrdered":{"clientID":"c","generation":18446744073709551615,"uid":"u"}})");
}

TEST(RequestReading, ImportWithoutAutoDirectListFails)
{
    Json j = TolvanRequest(TolvanRequest::ImportConfiguration{sample<TolvanConfig>(), sample<AutoDirectList>()}).toJSON();
    j["importConfiguration"].erase("autoDirect");
    EXPECT_EQ(readFailure(j), "No value associated with key \"autoDirect\".");
}

TEST(RequestReading, LenientRecordsTakeTheirDefaults)
{
    const auto r = readRequest(kelmar::json::parse(R"({"setDeviceSettings":{"_0":{"id":"USB-DAC"}}})"));
    ASSERT_TRUE(r.is<TolvanRequest::SetDeviceSettings>());
    DeviceSettings expected;
    expected.id = "USB-DAC";
    EXPECT_EQ(r.get<TolvanRequest::SetDeviceSettings>()->value, expected);
}

// ---- writing ---------------------------------------------------------------------

TEST(RequestWriting, CasesWithoutValuesAreEmptyObjects)
{
    EXPECT_EQ(kelmar::json::dump(TolvanRequest(TolvanRequest::ListDevices{}).toJSON()), R"({"listDevices":{}})");
    EXPECT_EQ(kelmar::json::dump(TolvanRequest(TolvanRequest::Ping{}).toJSON()), R"({"ping":{}})");
}

TEST(RequestWriting, UnlabelledRecordSitsUnderUnderscoreZero)
{
    const Json j = TolvanRequest(TolvanRequest::SetLocks{GlobalLocks{true, false, false, false, false}}).toJSON();
    EXPECT_EQ(j, Json::parse(
                     R"({"setLocks":{"_0":{"volume":true,"balance":false,"sampleRate":false,"source":false,"mute":false}}})"));
}

TEST(RequestWriting, NonFiniteNumbersCannotBeWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto fails = [](const TolvanRequest& r) {
        EXPECT_THROW(kelmar::json::dump(r.toJSON()), EncodingError) << r.caseName();
    };
    fails(TolvanRequest::SetAppVolume{"b", nan});
    fails(TolvanRequest::SetOutputVolume{inf});
    fails(TolvanRequest::SetDeviceSampleRate{"u", -inf});
    auto chain = sample<kelmar::ChainSettings>();
    chain.overdrive.multiplier = nan;
    fails(TolvanRequest::SetSystemChain{chain});
    auto rule = sample<AutoDuckRule>();
    rule.recoveryMS = inf;
    fails(TolvanRequest::SetDuckRule{rule});
}

TEST(RequestEquality, ComparesCaseAndValues)
{
    const TolvanRequest a = TolvanRequest::SetAppVolume{"com.example.player", 0.5};
    EXPECT_EQ(a, (TolvanRequest::SetAppVolume{"com.example.player", 0.5}));
    EXPECT_NE(a, (TolvanRequest::SetAppVolume{"com.example.player", 0.6}));
    EXPECT_NE(a, (TolvanRequest::SetAppVolume{"com.example.other", 0.5}));
    EXPECT_NE(TolvanRequest(TolvanRequest::StageMode{true}), TolvanRequest(TolvanRequest::SetManualDuck{true}));
    EXPECT_NE(TolvanRequest(TolvanRequest::Ping{}), TolvanRequest(TolvanRequest::Status{}));
}

} // namespace
