// Hostile documents: wrong types, nulls, huge numbers, deep nesting and
// unknown keys, placed everywhere in a full configuration. No reader may
// crash or throw anything but its own decoding error, the configuration
// reader may fail only on a root that is not an object, and whatever was read
// must write again.

#include "TolvanCore/TolvanConfig.hpp"

#include "Support/JSONCoding.hpp"
#include "SampleConfig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace tolvan;
using namespace tolvan::testing;

namespace {

using kelmar::json::Json;

Json nested(int depth)
{
    Json value = Json::array();
    for (int i = 0; i < depth; ++i) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

std::vector<Json> hostileValues()
{
    return {
        nullptr,
        true,
        false,
        0,
        -1,
        1.5,
        -0.0,
        1e308,
        -1e308,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(),
        std::numeric_limits<double>::infinity(), // only in memory: the parser refuses 1e400
        "",
        "NaN",
        "Infinity",
        std::string(100000, 'x'),
        Json::array(),
        Json::array({nullptr}),
        Json::object(),
        Json{{"id", nullptr}, {"unknown", 1}},
        nested(300),
    };
}

// Calls `visit` with a copy of `document` in which the value at one place
// (every object member and array element, at any depth) is replaced.
void forEachReplacement(const Json& document, const Json& replacement, const std::function<void(const Json&)>& visit)
{
    const Json flat = document.flatten();
    std::vector<Json::json_pointer> places;
    for (const auto& [path, value] : flat.items()) {
        Json::json_pointer pointer(path);
        while (!pointer.empty()) {
            places.push_back(pointer);
            pointer = pointer.parent_pointer();
        }
    }
    std::sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.to_string() < b.to_string(); });
    places.erase(std::unique(places.begin(), places.end()), places.end());
    for (const auto& place : places) {
        Json copy = document;
        copy[place] = replacement;
        visit(copy);
    }
}

TEST(HostileInput, ConfigurationReaderAbsorbsEveryBadValue)
{
    const Json document = sampleConfig().toJSON();
    std::size_t reads = 0;
    for (const Json& hostile : hostileValues()) {
        SCOPED_TRACE(hostile.dump().substr(0, 60));
        forEachReplacement(document, hostile, [&](const Json& mutated) {
            TolvanConfig read;
            ASSERT_NO_THROW(read = TolvanConfig::fromJSON(mutated)) << mutated.dump().substr(0, 200);
            ASSERT_NO_THROW(kelmar::json::dump(read.toJSON()));
            ++reads;
        });
        EXPECT_THROW(TolvanConfig::fromJSON(hostile.is_object() ? Json::array() : hostile), kelmar::json::DecodingError);
    }
    EXPECT_GT(reads, 1000u) << "the mutations reached the nested records";
}

TEST(HostileInput, UnknownKeysEverywhereAreIgnored)
{
    const TolvanConfig sample = sampleConfig();
    Json document = sample.toJSON();
    document["unknownTop"] = nested(50);
    document["apps"][0]["unknownApp"] = "x";
    document["smart"]["unknownSmart"] = Json::array();
    document["groups"][0]["members"][0]["unknownMember"] = nullptr;
    EXPECT_EQ(TolvanConfig::fromJSON(document), sample);
}

TEST(HostileInput, RecordReadersFailOnlyWithTheirDecodingError)
{
    const TolvanConfig sample = sampleConfig();
    struct Reader {
        const char* name;
        Json document;
        std::function<void(const Json&)> read;
    };
    const std::vector<Reader> readers{
        {"AppAudioState", sample.apps[0].toJSON(), [](const Json& v) { AppAudioState::fromJSON(v); }},
        {"DeviceSettings", sample.devices[0].toJSON(), [](const Json& v) { DeviceSettings::fromJSON(v); }},
        {"GlobalLocks", sample.locks.toJSON(), [](const Json& v) { GlobalLocks::fromJSON(v); }},
        {"BluetoothDeviceMemory", sample.bluetooth[0].toJSON(),
         [](const Json& v) { BluetoothDeviceMemory::fromJSON(v); }},
        {"WorkspaceLane", sample.lanes[0].toJSON(), [](const Json& v) { WorkspaceLane::fromJSON(v); }},
        {"AutoDuckRule", sample.duckRules[0].toJSON(), [](const Json& v) { AutoDuckRule::fromJSON(v); }},
        {"FocusLink", sample.focusLinks[0].toJSON(), [](const Json& v) { FocusLink::fromJSON(v); }},
        {"HearingCareSettings", sample.hearingCare.toJSON(), [](const Json& v) { HearingCareSettings::fromJSON(v); }},
        {"OutputGroup", sample.groups[0].toJSON(), [](const Json& v) { OutputGroup::fromJSON(v); }},
        {"UIPreferences", sample.ui.toJSON(), [](const Json& v) { UIPreferences::fromJSON(v); }},
        {"SystemRowSettings", sample.systemRows.toJSON(), [](const Json& v) { SystemRowSettings::fromJSON(v); }},
        {"SmartSettings",
         [&] {
             Json s = sample.smart.toJSON();
             s["followMeDuckDB"] = -6.0;
             s["loudnessGuardCapPercent"] = 50.0;
             return s;
         }(),
         [](const Json& v) { SmartSettings::fromJSON(v); }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        for (const Json& hostile : hostileValues()) {
            const auto check = [&](const Json& v) {
                try {
                    reader.read(v);
                } catch (const kelmar::json::DecodingError&) {
                }
            };
            ASSERT_NO_THROW(check(hostile));
            forEachReplacement(reader.document, hostile, [&](const Json& mutated) { ASSERT_NO_THROW(check(mutated)); });
        }
    }
}

TEST(HostileInput, DeeplyNestedTextIsRefusedBeforeReading)
{
    const std::string deep = R"({"apps": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_THROW(kelmar::json::parse(deep), kelmar::json::DecodingError);
}

} // namespace
