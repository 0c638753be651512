#include "LiveSamples.hpp"

#include "TolvanCore/AudioOnset.hpp"
#include "TolvanCore/AudioUnitInfo.hpp"
#include "TolvanCore/DeviceLiveStatus.hpp"
#include "TolvanCore/HealthEvent.hpp"
#include "TolvanCore/InstalledApp.hpp"
#include "TolvanCore/SmartLiveStatus.hpp"

#include "Support/JSONCoding.hpp"
#include "ReadingTable.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

using namespace tolvan;
using kelmar::json::DecodingError;
using kelmar::json::EncodingError;
using kelmar::json::Json;
using tolvan::testing::wrongType;

namespace {

// One live record: a sample with every optional present, its keys split as
// the wire form requires them, and a reader that decodes and re-encodes.
struct Shape {
    std::string record;
    Json full;
    std::set<std::string> required;
    std::set<std::string> optional;
    std::function<Json(const Json&)> reread;
};

template <class T>
Shape shape(std::string name, const T& sample, std::set<std::string> required, std::set<std::string> optional)
{
    return {std::move(name), sample.toJSON(), std::move(required), std::move(optional),
            [](const Json& j) { return T::fromJSON(j).toJSON(); }};
}

AudioUnitInfo sampleAudioUnit()
{
    const kelmar::AUComponentKey key{0x61756678, 0x64796e61, 0x64656d6f, "Dynamics", "Demo"};
    return {AudioUnitInfo::identifier(key), key, true, 1700000000.75};
}

std::vector<Shape> shapes()
{
    return {
        shape("AppLiveStatus", samples::fullApp(),
              {"id", "displayName", "isRunning", "isPlayingAudio", "engaged", "directLocked", "level", "addedLatencyMS",
               "addedLatencySamples", "volume", "muted", "boost", "redirectUID", "isUserApp"},
              {"pid", "isCapturingAudio", "hasRecentAudioSignal", "secondsSinceAudio", "tapSourceUID", "tapOutputUID",
               "displayRank", "userControlled", "steadyVolume", "audioCapable", "soloed", "controlIssue"}),
        shape("DeviceLiveStatus", samples::fullDevice(),
              {"id", "name", "nickname", "transport", "isInput", "isOutput", "isDefaultOutput", "isDefaultInput", "volume",
               "muted", "sampleRate", "channels", "level", "hasVolume"},
              {"batteryPercent", "codec", "connectionQuality", "hidden", "displayRank", "useCount", "lastUsedAt"}),
        shape("SmartLiveStatus", *samples::fullStatus().smartLive,
              {"loudnessGuardActive", "autoDuckActive", "autoDuckMicNames", "autoDuckCount"},
              {"followMeHeroID", "followMeHeroName", "loudnessGuardOutputName", "micFollowName"}),
        shape("HealthEvent", samples::fullStatus().health[0], {"id", "at", "kind", "detail"}, {}),
        shape("AudioOnset", (*samples::fullStatus().recentOnsets)[1], {"id", "startedAt"},
              {"kind", "frontmostAppID", "label"}),
        shape("InstalledApp", InstalledApp{"com.example.player", "Player", "/Applications/Player.app", true},
              {"id", "name", "path", "audioCapable"}, {}),
        shape("AudioUnitInfo", sampleAudioUnit(), {"id", "key", "favorite", "lastScanAt"}, {}),
        shape("TolvanStatus", samples::fullStatus(),
              {"stageMode", "anyEngaged", "engagedCount", "apps", "devices", "defaultOutputUID", "defaultInputUID",
               "soundEffectsUID", "outputVolume", "outputMuted", "outputVolumeIsSoft", "manualDuckOn", "sampleRate",
               "bufferFrames", "health", "configRevision"},
              {"recentOnsets", "smartLive", "soloAppIDs", "soloUnmutedAppIDs", "frontmostReportsWanted",
               "reportedFrontmostPID", "audioSystemGone", "restartDue"}),
        shape("TolvanReply",
              TolvanReply{true, "done", samples::fullStatus(), std::vector<std::uint8_t>{'[', ']'}},
              {"ok", "message"}, {"status", "payload"}),
    };
}

// A value of another JSON type than `v`.

class LiveRecordCoding : public ::testing::TestWithParam<Shape> {};

TEST_P(LiveRecordCoding, WritesEveryFieldUnderItsName)
{
    const auto& s = GetParam();
    std::set<std::string> keys;
    for (const auto& item : s.full.items()) keys.insert(item.key());
    std::set<std::string> expected = s.required;
    expected.insert(s.optional.begin(), s.optional.end());
    EXPECT_EQ(keys, expected);
}

TEST_P(LiveRecordCoding, RoundTripsThroughText)
{
    const auto& s = GetParam();
    const Json reread = s.reread(kelmar::json::parse(kelmar::json::dump(s.full)));
    EXPECT_EQ(reread, s.full);
}

TEST_P(LiveRecordCoding, MissingNullOrMistypedRequiredKeyFailsTheRecord)
{
    const auto& s = GetParam();
    for (const auto& key : s.required) {
        SCOPED_TRACE(key);
        Json missing = s.full;
        missing.erase(key);
        EXPECT_THROW(s.reread(missing), DecodingError);
        Json null = s.full;
        null[key] = nullptr;
        EXPECT_THROW(s.reread(null), DecodingError);
        Json mistyped = s.full;
        mistyped[key] = wrongType(s.full[key]);
        EXPECT_THROW(s.reread(mistyped), DecodingError);
    }
}

TEST_P(LiveRecordCoding, OptionalKeyMissingOrNullReadsAsAbsentButMistypedFails)
{
    const auto& s = GetParam();
    for (const auto& key : s.optional) {
        SCOPED_TRACE(key);
        Json expected = s.full;
        expected.erase(key);
        EXPECT_EQ(s.reread(expected), expected);
        Json null = s.full;
        null[key] = nullptr;
        EXPECT_EQ(s.reread(null), expected) << "null is never written back";
        Json mistyped = s.full;
        mistyped[key] = wrongType(s.full[key]);
        EXPECT_THROW(s.reread(mistyped), DecodingError);
    }
}

TEST_P(LiveRecordCoding, UnknownKeysAreIgnored)
{
    const auto& s = GetParam();
    Json extra = s.full;
    extra["someFutureField"] = Json::array({1, 2});
    EXPECT_EQ(s.reread(extra), s.full);
}

TEST_P(LiveRecordCoding, OnlyAnObjectIsARecord)
{
    const auto& s = GetParam();
    for (const Json& v : {Json(nullptr), Json::array(), Json("x"), Json(1)}) EXPECT_THROW(s.reread(v), DecodingError);
}

INSTANTIATE_TEST_SUITE_P(Records, LiveRecordCoding, ::testing::ValuesIn(shapes()),
                         [](const auto& info) { return info.param.record; });

// ---- field rules ---------------------------------------------------------

TEST(LiveRecordFields, LevelReadsBackAsTheSame32BitValue)
{
    for (const float level : {0.1f, 0.3f, 1.0f / 3.0f, 0.70710677f, 1e-8f, std::numeric_limits<float>::min(),
                              std::nextafter(1.0f, 2.0f), 3.4028235e38f}) {
        auto app = samples::fullApp();
        app.level = level;
        const auto back = AppLiveStatus::fromJSON(kelmar::json::parse(kelmar::json::dump(app.toJSON())));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back.level), std::bit_cast<std::uint32_t>(level)) << level;
    }
}

TEST(LiveRecordFields, NonFiniteNumbersCannotBeWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto app = samples::fullApp();
    app.level = std::numeric_limits<float>::infinity();
    EXPECT_THROW(app.toJSON(), EncodingError);
    app = samples::fullApp();
    app.secondsSinceAudio = nan;
    EXPECT_THROW(app.toJSON(), EncodingError);
    auto status = samples::fullStatus();
    status.devices[1].lastUsedAt = -inf;
    EXPECT_THROW(status.toJSON(), EncodingError);
    TolvanReply reply{true, "", samples::fullStatus(), std::nullopt};
    reply.status->health[0].at = nan;
    EXPECT_THROW(reply.toJSON(), EncodingError);
}

TEST(LiveRecordFields, IntegersMustBeWhole)
{
    Json app = samples::fullApp().toJSON();
    app["addedLatencySamples"] = 2.5;
    EXPECT_THROW(AppLiveStatus::fromJSON(app), DecodingError);
    app["addedLatencySamples"] = 512.0;
    EXPECT_EQ(AppLiveStatus::fromJSON(app).addedLatencySamples, 512);
}

TEST(LiveRecordFields, DoublesAcceptWholeNumbers)
{
    Json device = samples::fullDevice().toJSON();
    device["sampleRate"] = 48000;
    EXPECT_EQ(DeviceLiveStatus::fromJSON(device).sampleRate, 48000.0);
}

TEST(LiveRecordFields, AbsentOptionalDiffersFromFalseAndZero)
{
    auto absent = samples::bareDevice();
    auto explicitDefaults = absent;
    explicitDefaults.hidden = false;
    explicitDefaults.useCount = 0;
    EXPECT_NE(absent, explicitDefaults);
    EXPECT_EQ(DeviceLiveStatus::fromJSON(absent.toJSON()), absent);

    auto app = samples::bareApp();
    auto withFalse = app;
    withFalse.soloed = false;
    EXPECT_NE(app, withFalse);
}

struct RawValueCase {
    std::string raw;
    bool known;
};

class TransportRawValues : public ::testing::TestWithParam<RawValueCase> {};

TEST_P(TransportRawValues, OnlyExactRawValuesRead)
{
    const auto& c = GetParam();
    Json device = samples::fullDevice().toJSON();
    device["transport"] = c.raw;
    if (c.known) {
        const auto read = DeviceLiveStatus::fromJSON(device);
        EXPECT_EQ(DeviceLiveStatus::rawValue(read.transport), c.raw);
        EXPECT_EQ(DeviceLiveStatus::transportFromRawValue(c.raw), read.transport);
    } else {
        EXPECT_THROW(DeviceLiveStatus::fromJSON(device), DecodingError);
        EXPECT_EQ(DeviceLiveStatus::transportFromRawValue(c.raw), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, TransportRawValues,
                         ::testing::Values(RawValueCase{"builtin", true}, RawValueCase{"usb", true},
                                           RawValueCase{"bluetooth", true}, RawValueCase{"airplay", true},
                                           RawValueCase{"aggregate", true}, RawValueCase{"virtual", true},
                                           RawValueCase{"other", true}, RawValueCase{"Bluetooth", false},
                                           RawValueCase{"", false}, RawValueCase{"hdmi", false}));

TEST(AudioOnsetFields, UnknownKindFailsAlthoughOptional)
{
    Json onset = (*samples::fullStatus().recentOnsets)[0].toJSON();
    onset["kind"] = "App";
    EXPECT_THROW(AudioOnset::fromJSON(onset), DecodingError);

    Json status = samples::fullStatus().toJSON();
    status["recentOnsets"][2]["kind"] = "speaker";
    EXPECT_THROW(TolvanStatus::fromJSON(status), DecodingError) << "the whole status fails";
}

TEST(AudioOnsetFields, KindsAndIsApp)
{
    using Kind = AudioOnset::Kind;
    EXPECT_TRUE((AudioOnset{"a", 1, std::nullopt, {}, {}}).isApp());
    EXPECT_TRUE((AudioOnset{"a", 1, Kind::app, {}, {}}).isApp());
    EXPECT_FALSE((AudioOnset{"a", 1, Kind::alert, {}, {}}).isApp());
    EXPECT_FALSE((AudioOnset{"a", 1, Kind::output, {}, {}}).isApp());
    for (const auto kind : {Kind::app, Kind::alert, Kind::output})
        EXPECT_EQ(AudioOnset::kindFromRawValue(AudioOnset::rawValue(kind)), kind);
    EXPECT_EQ(AudioOnset::kindFromRawValue("Alert"), std::nullopt);
    EXPECT_FALSE(AudioOnset{}.toJSON().contains("isApp"));
}

TEST(SmartLiveStatusFields, EmptyMicNamesAreWrittenAsAnEmptyArray)
{
    SmartLiveStatus smart;
    const Json j = smart.toJSON();
    ASSERT_TRUE(j.contains("autoDuckMicNames"));
    EXPECT_EQ(j["autoDuckMicNames"], Json::array());
    EXPECT_EQ(j.size(), 4u) << "absent optionals are left out";
    EXPECT_EQ(SmartLiveStatus::fromJSON(j), smart);
}

struct IdentifierCase {
    std::uint32_t type, subtype, manufacturer;
    std::string id;
};

class AudioUnitIdentifier : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(AudioUnitIdentifier, JoinsUnsignedDecimalCodes)
{
    const auto& c = GetParam();
    EXPECT_EQ(AudioUnitInfo::identifier({c.type, c.subtype, c.manufacturer, "n", "m"}), c.id);
}

INSTANTIATE_TEST_SUITE_P(Codes, AudioUnitIdentifier,
                         ::testing::Values(IdentifierCase{0, 0, 0, "0-0-0"},
                                           IdentifierCase{0x61756678, 0x64796e61, 0x64656d6f, "1635083896-1685679713-1684368751"},
                                           IdentifierCase{2147483648u, 4294967295u, 1, "2147483648-4294967295-1"}));

TEST(AudioUnitInfoFields, KeyMissingAnyOfItsFiveKeysFailsTheList)
{
    const Json full = sampleAudioUnit().toJSON();
    for (const char* key : {"type", "subtype", "manufacturer", "name", "manufacturerName"}) {
        Json list = Json::array({full, full});
        list[1]["key"].erase(key);
        EXPECT_THROW(kelmar::json::decodeArray(list, "payload", AudioUnitInfo::fromJSON), DecodingError) << key;
    }
}

} // namespace
