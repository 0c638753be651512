#include "Support/JSONCoding.hpp"
#include "TolvanCore/TolvanConfigStore.hpp"

#include <gtest/gtest.h>

#include <map>

using tolvan::TolvanConfigStore;
namespace json = kelmar::json;

namespace {

struct SalvageCase {
    std::string label;
    std::string text;
    // Expected members, as compact JSON; empty when nothing is salvaged.
    std::map<std::string, std::string> expected;
};

class ConfigSalvage : public ::testing::TestWithParam<SalvageCase> {};

TEST_P(ConfigSalvage, CutsTopLevelValuesOutOfDamagedText)
{
    const auto& c = GetParam();
    const auto found = TolvanConfigStore::salvageTopLevel(c.text);
    if (c.expected.empty()) {
        EXPECT_FALSE(found) << json::dump(*found);
        return;
    }
    ASSERT_TRUE(found);
    std::map<std::string, std::string> actual;
    for (const auto& [key, value] : *found) actual[key] = json::dump(value);
    EXPECT_EQ(actual, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigSalvage,
    ::testing::Values(
        SalvageCase{"cutInDevices",
                    "{\n  \"apps\" : [\n    {\"id\": \"a\", \"name\": \"x]}\"}\n  ],\n  \"devices\" : [\n    {\"id\"",
                    {{"apps", R"([{"id":"a","name":"x]}"}])"}}},
        SalvageCase{"allThree", R"({"groups":[],"devices":[{"id":"d"}],"apps":{"k":[1,{"z":"\"]"}]}})",
                    {{"apps", R"({"k":[1,{"z":"\"]"}]})"}, {"devices", R"([{"id":"d"}])"}, {"groups", "[]"}}},
        SalvageCase{"scalarUpToComma", "\"apps\": 12,\n", {{"apps", "12"}}},
        SalvageCase{"scalarUpToBrace", "\"apps\":\"x\"}", {{"apps", "\"x\""}}},
        SalvageCase{"nullScalar", "\"devices\" : null\n", {{"devices", "null"}}},
        SalvageCase{"scalarAtEnd", "\"apps\": 12", {}},
        SalvageCase{"tabStopsTheSkip", "{\"apps\":\t[{\"id\":\"a\",\"volume\":1}]}", {}},
        SalvageCase{"carriageReturnStopsTheSkip", "{\"apps\":\r\n[1]}", {}},
        // The first occurrence of "groups" is a text value inside a record;
        // what follows it does not parse, and the real key is never tried.
        SalvageCase{"onlyFirstOccurrence", R"({"apps":[{"id":"groups"}],"groups":[]})", {{"apps", R"([{"id":"groups"}])"}}},
        SalvageCase{"firstOccurrenceThatParses", "{\"x\":\"\"groups\" 7,\"}", {{"groups", "7"}}},
        SalvageCase{"unclosedContainer", "{\"apps\":[[1,2]", {}},
        // Bracket kinds are not matched against each other.
        SalvageCase{"bracketKindsNotMatched", "{\"apps\":[1}, \"devices\":[2]}", {{"devices", "[2]"}}},
        SalvageCase{"caseSensitive", R"({"Apps":[1]})", {}},
        SalvageCase{"invalidUTF8", "{\"apps\":[1],\"x\":\"\xC3\x28\"}", {}},
        SalvageCase{"overlongUTF8", "{\"apps\":[1],\"x\":\"\xC0\xAF\"}", {}},
        SalvageCase{"multiByteInsideStrings", "{\"apps\":[\"K\xC3\xB6ln\\\\\",\"\xE2\x82\xAC\"]}",
                    {{"apps", "[\"K\xC3\xB6ln\\\\\",\"\xE2\x82\xAC\"]"}}},
        SalvageCase{"empty", "", {}}),
    [](const auto& info) { return info.param.label; });

} // namespace
