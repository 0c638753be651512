#include "KelmarCore/KelmarConfig.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kelmar;
using kelmar::json::Json;

namespace {

// A complete document exercising every record, with every key present.
Json goodDocument()
{
    return json::parse(R"({
      "schemaVersion": 1, "silenceOnQuit": true, "buffered": 256, "theme": "dark",
      "devices": [{
        "id": "dev-1", "name": "Desk", "channelCount": 4, "sampleRate": 48000, "enabled": true,
        "masterGainDB": -3.5, "muted": false, "outputUID": "BuiltInSpeakers",
        "sources": [{
          "id": "src-1", "name": "Mic", "kind": "hardware", "binding": "input",
          "muteWhenCapturing": true, "gainDB": 2.25, "manualTrimMS": -1.5, "enabled": false,
          "eq": {"highpassHz": 80, "lowDB": 1.5, "midDB": -2, "highDB": 3.75},
          "inputChannelOffset": 2, "inputMono": true
        }],
        "wires": [{"id": "w-1", "sourceID": "src-1", "sourceChannel": 0, "outputChannel": 2}],
        "monitors": [{"id": "m-1", "name": "Phones", "outputUID": "USB", "channels": [0, 1],
                      "gainDB": -6, "enabled": true}]
      }]
    })");
}

const Json::json_pointer sourcePath("/devices/0/sources/0");
const Json::json_pointer devicePath("/devices/0");

TEST(KelmarConfig, ReadsEveryFieldOfAGoodDocument)
{
    const auto config = KelmarConfig::fromJSON(goodDocument());
    EXPECT_EQ(config.schemaVersion, 1);
    EXPECT_TRUE(config.silenceOnQuit);
    EXPECT_EQ(config.buffered, 256);
    EXPECT_EQ(config.theme, "dark");
    ASSERT_EQ(config.devices.size(), 1u);
    const auto& device = config.devices[0];
    EXPECT_EQ(device.channelCount, 4);
    EXPECT_EQ(device.sampleRate, 48000.0);
    EXPECT_EQ(device.masterGainDB, -3.5);
    EXPECT_EQ(device.outputUID, "BuiltInSpeakers");
    const Source expectedSource{"src-1", "Mic", SourceKind::hardware, "input", true, 2.25, -1.5, false,
                                EQSettings{80, 1.5, -2, 3.75}, 2, true};
    ASSERT_EQ(device.sources.size(), 1u);
    EXPECT_EQ(device.sources[0], expectedSource);
    ASSERT_EQ(device.wires.size(), 1u);
    EXPECT_EQ(device.wires[0], (Wire{"w-1", "src-1", 0, 2}));
    ASSERT_EQ(device.monitors.size(), 1u);
    EXPECT_EQ(device.monitors[0], (Monitor{"m-1", "Phones", "USB", {0, 1}, -6, true}));
}

// One change to the good document, and whether the result still reads.
struct ReadCase {
    const char* name;
    Json::json_pointer at;
    std::optional<Json> value; // nothing: remove the key
    bool reads;
};

std::ostream& operator<<(std::ostream& os, const ReadCase& c) { return os << c.name; }

class KelmarConfigReading : public testing::TestWithParam<ReadCase> {};

TEST_P(KelmarConfigReading, FollowsTheStrictRules)
{
    const auto& c = GetParam();
    Json doc = goodDocument();
    if (c.value) {
        doc[c.at] = *c.value;
    } else {
        auto& parent = doc[c.at.parent_pointer()];
        ASSERT_EQ(parent.erase(c.at.back()), 1u) << "the case must remove an existing key";
    }
    if (c.reads) {
        EXPECT_NO_THROW(KelmarConfig::fromJSON(doc));
    } else {
        EXPECT_THROW(KelmarConfig::fromJSON(doc), json::DecodingError);
    }
}

Json::json_pointer in(const Json::json_pointer& base, const char* key) { return base / key; }

INSTANTIATE_TEST_SUITE_P(
    Cases, KelmarConfigReading,
    testing::Values(
        // The document's five keys are all required.
        ReadCase{"MissingSchemaVersion", Json::json_pointer("/schemaVersion"), std::nullopt, false},
        ReadCase{"MissingDevices", Json::json_pointer("/devices"), std::nullopt, false},
        ReadCase{"MissingSilenceOnQuit", Json::json_pointer("/silenceOnQuit"), std::nullopt, false},
        ReadCase{"MissingBuffered", Json::json_pointer("/buffered"), std::nullopt, false},
        ReadCase{"MissingTheme", Json::json_pointer("/theme"), std::nullopt, false},
        ReadCase{"NullTheme", Json::json_pointer("/theme"), Json(nullptr), false},
        ReadCase{"SchemaVersionZeroReads", Json::json_pointer("/schemaVersion"), Json(0), true},
        ReadCase{"BufferedFractionFails", Json::json_pointer("/buffered"), Json(2.5), false},
        ReadCase{"BufferedBeyondInt64Fails", Json::json_pointer("/buffered"),
                 Json(std::numeric_limits<std::uint64_t>::max()), false},
        ReadCase{"DevicesNotAnArray", Json::json_pointer("/devices"), Json::object(), false},
        // Device: required keys, outputUID defaults.
        ReadCase{"DeviceWithoutOutputUIDReads", in(devicePath, "outputUID"), std::nullopt, true},
        ReadCase{"DeviceWithNullOutputUIDReads", in(devicePath, "outputUID"), Json(nullptr), true},
        ReadCase{"DeviceOutputUIDWrongType", in(devicePath, "outputUID"), Json(5), false},
        ReadCase{"DeviceWithoutMonitors", in(devicePath, "monitors"), std::nullopt, false},
        ReadCase{"DeviceWithoutWires", in(devicePath, "wires"), std::nullopt, false},
        ReadCase{"DeviceWithoutMuted", in(devicePath, "muted"), std::nullopt, false},
        ReadCase{"ChannelCountFraction", in(devicePath, "channelCount"), Json(2.5), false},
        ReadCase{"ChannelCountAsText", in(devicePath, "channelCount"), Json("2"), false},
        ReadCase{"SampleRateInteger", in(devicePath, "sampleRate"), Json(44100), true},
        ReadCase{"EnabledAsNumber", in(devicePath, "enabled"), Json(1), false},
        ReadCase{"DeviceNotAnObject", devicePath, Json("dev"), false},
        // Source: four required keys, the rest default when missing or null.
        ReadCase{"SourceWithoutBinding", in(sourcePath, "binding"), std::nullopt, false},
        ReadCase{"SourceWithoutKind", in(sourcePath, "kind"), std::nullopt, false},
        ReadCase{"KindCapitalised", in(sourcePath, "kind"), Json("Hardware"), false},
        ReadCase{"KindSystemMix", in(sourcePath, "kind"), Json("systemMix"), true},
        ReadCase{"SourceGainAsText", in(sourcePath, "gainDB"), Json("3"), false},
        ReadCase{"SourceEnabledAsNumber", in(sourcePath, "enabled"), Json(1), false},
        ReadCase{"SourceEnabledNull", in(sourcePath, "enabled"), Json(nullptr), true},
        ReadCase{"SourceEqNull", in(sourcePath, "eq"), Json(nullptr), true},
        ReadCase{"SourceEqWrongType", in(sourcePath, "eq"), Json(0), false},
        ReadCase{"SourceEqMissingBand", in(sourcePath, "eq"), Json{{"highpassHz", 0}, {"lowDB", 0}, {"midDB", 0}},
                 false},
        ReadCase{"SourceOffsetFraction", in(sourcePath, "inputChannelOffset"), Json(1.5), false},
        // Wires and monitors: everything required; one bad element fails all.
        ReadCase{"BadWireFailsWholeDocument", Json::json_pointer("/devices/0/wires/0/outputChannel"), Json("2"),
                 false},
        ReadCase{"WireWithoutSourceID", Json::json_pointer("/devices/0/wires/0/sourceID"), std::nullopt, false},
        ReadCase{"MonitorChannelsWithFraction", Json::json_pointer("/devices/0/monitors/0/channels"),
                 Json::array({0, 1.5}), false},
        ReadCase{"MonitorWithoutGain", Json::json_pointer("/devices/0/monitors/0/gainDB"), std::nullopt, false},
        ReadCase{"UnknownKeysIgnored", Json::json_pointer("/extra"), Json("anything"), true}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(KelmarConfig, SourceTakesDefaultsForMissingOrNullKeys)
{
    const auto minimal = json::parse(R"({"id": "s", "name": "n", "kind": "application", "binding": "com.x"})");
    const Source expected{"s", "n", SourceKind::application, "com.x", false, 0, 0, true, EQSettings::flat(), 0, false};
    EXPECT_EQ(Source::fromJSON(minimal), expected);

    Json allNull = minimal;
    for (const char* key : {"muteWhenCapturing", "gainDB", "manualTrimMS", "enabled", "eq", "inputChannelOffset",
                            "inputMono"})
        allNull[key] = nullptr;
    EXPECT_EQ(Source::fromJSON(allNull), expected);

    // Written back, the defaults are written out: all eleven keys, no null.
    const Json written = Source::fromJSON(minimal).toJSON();
    EXPECT_EQ(written.size(), 11u);
    for (const auto& [key, value] : written.items()) EXPECT_FALSE(value.is_null()) << key;
}

TEST(KelmarConfig, WritesAndReadsBackEqual)
{
    KelmarConfig config = KelmarConfig::fromJSON(goodDocument());
    config.devices.push_back(Device{"dev-2", "Empty", 2, 44100.5, false, 0.1, true, {}, {}, {}, ""});
    for (const auto kind : allSourceKinds)
        config.devices[1].sources.push_back(
            Source{std::string(rawValue(kind)), "x", kind, "b", false, 1e-7, 123.456, true, {0.3, 0.1, 0.2, 0.7}, -4,
                   false});
    const Json written = config.toJSON();
    EXPECT_EQ(KelmarConfig::fromJSON(json::parse(json::dump(written))), config);
    EXPECT_EQ(written.at("devices").at(1).at("wires"), Json::array()) << "an empty list is written as []";
}

TEST(KelmarConfig, WritingANonFiniteValueFails)
{
    KelmarConfig config{1, {Device{"d", "d", 2, std::numeric_limits<double>::quiet_NaN(), true, 0, false, {}, {}, {}, ""}},
                        false, 128, "system"};
    EXPECT_THROW(config.toJSON(), json::EncodingError);
}

TEST(KelmarConfig, EqualityIsMemberwise)
{
    const auto a = KelmarConfig::fromJSON(goodDocument());
    auto b = a;
    EXPECT_EQ(a, b);
    b.devices[0].sources[0].eq.highDB = 3.76;
    EXPECT_NE(a, b);
    b = a;
    b.devices[0].monitors[0].channels = {1, 0};
    EXPECT_NE(a, b) << "lists compare in order";
}

Device device(std::int64_t channelCount) { return Device{"d", "d", channelCount, 48000, true, 0, false, {}, {}, {}, ""}; }

Source source(const std::string& id)
{
    return Source{id, id, SourceKind::application, "b", false, 0, 0, true, EQSettings::flat(), 0, false};
}

TEST(KelmarConfigRouting, AutoWireWiresStraightThroughWithinTheDevice)
{
    auto d = device(2);
    d.autoWire(source("s"), 0);
    EXPECT_TRUE(d.wires.empty());
    d.autoWire(source("s"), -1);
    EXPECT_TRUE(d.wires.empty());

    d.autoWire(source("s"), 4);
    ASSERT_EQ(d.wires.size(), 2u);
    for (std::int64_t i = 0; i < 2; ++i) {
        EXPECT_EQ(d.wires[i].sourceID, "s");
        EXPECT_EQ(d.wires[i].sourceChannel, i);
        EXPECT_EQ(d.wires[i].outputChannel, i);
        EXPECT_TRUE(UUID::isValid(d.wires[i].id));
    }
    EXPECT_NE(d.wires[0].id, d.wires[1].id);
    EXPECT_TRUE(d.sources.empty()) << "the source itself is not added";

    d.autoWire(source("s"), 2);
    EXPECT_EQ(d.wires.size(), 4u) << "no duplicate check";

    // A count far beyond the device still wires only its channels.
    auto wide = device(2);
    wide.autoWire(source("s"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(wide.wires.size(), 2u);
    auto none = device(-4);
    none.autoWire(source("s"), 8);
    EXPECT_TRUE(none.wires.empty());
}

struct PairCase {
    std::int64_t channelCount;
    std::vector<std::int64_t> outputChannels; // of the source's wires
    std::int64_t expected;
};

class ChannelPair : public testing::TestWithParam<PairCase> {};

TEST_P(ChannelPair, IsTheEvenChannelOfTheLowestWireWithinTheDevice)
{
    const auto& c = GetParam();
    auto d = device(c.channelCount);
    d.wires.push_back(Wire{"other", "someone-else", 0, 0}); // never counted
    for (const auto ch : c.outputChannels) d.wires.push_back(Wire{"w", "s", 0, ch});
    EXPECT_EQ(d.channelPair("s"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChannelPair,
                         testing::Values(PairCase{4, {}, 0}, PairCase{4, {3}, 2}, PairCase{4, {5}, 2},
                                         PairCase{4, {-3}, 0}, PairCase{4, {7, 3, 6}, 2}, PairCase{8, {5}, 4},
                                         PairCase{1, {0}, 0}, PairCase{1, {3}, 0}, PairCase{0, {2}, 0},
                                         PairCase{std::numeric_limits<std::int64_t>::min(), {2}, 0}));

TEST(KelmarConfigRouting, MonitorCarriesAPairWhenItListsEitherChannel)
{
    const auto monitor = [](std::vector<std::int64_t> channels) {
        return Monitor{"m", "m", "uid", std::move(channels), 0, true};
    };
    EXPECT_TRUE(monitor({}).carries(2)) << "an empty list carries everything";
    EXPECT_TRUE(monitor({3}).carries(2));
    EXPECT_TRUE(monitor({2}).carries(2));
    EXPECT_FALSE(monitor({0, 1}).carries(2));
    EXPECT_FALSE(monitor({4}).carries(2));
    EXPECT_FALSE(monitor({0}).carries(std::numeric_limits<std::int64_t>::max()));
}

TEST(KelmarConfig, EnumerationTextsAreExact)
{
    const std::vector<std::string> stored = {"application", "hardware", "passThru", "systemMix", "hidden"};
    ASSERT_EQ(allSourceKinds.size(), stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(rawValue(allSourceKinds[i]), stored[i]);
        EXPECT_EQ(sourceKindFromRawValue(stored[i]), allSourceKinds[i]);
    }
    EXPECT_EQ(sourceKindFromRawValue("Hardware"), std::nullopt);
    EXPECT_EQ(sourceKindFromRawValue(""), std::nullopt);
}

} // namespace
