#include "KelmarCore/HeadphoneProfile.hpp"

#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kelmar;

namespace {

HeadphoneProfile sampleProfile()
{
    return HeadphoneProfile{"4B8C2C3E-6C2B-4C35-9C1E-0D5D3B1F8A11",
                            "Studio Cans",
                            -6.2,
                            {{ParametricFilter::Kind::lowShelf, 105, 5.5, 0.7},
                             {ParametricFilter::Kind::peaking, 210, -3.1, 1.41},
                             {ParametricFilter::Kind::highShelf, 10000, -1.25, 0.707}}};
}

TEST(ParametricFilterKind, StoredNames)
{
    EXPECT_EQ(rawValue(ParametricFilter::Kind::peaking), "peaking");
    EXPECT_EQ(rawValue(ParametricFilter::Kind::lowShelf), "lowShelf");
    EXPECT_EQ(rawValue(ParametricFilter::Kind::highShelf), "highShelf");
    for (auto kind : allParametricFilterKinds) EXPECT_EQ(parametricFilterKindFromRawValue(rawValue(kind)), kind);
    for (const char* other : {"PK", "lowshelf", "HighShelf", ""})
        EXPECT_EQ(parametricFilterKindFromRawValue(other), std::nullopt) << other;
}

TEST(HeadphoneProfileJSON, RoundTrip)
{
    const auto profile = sampleProfile();
    const auto written = profile.toJSON();
    EXPECT_EQ(written["filters"][0]["kind"], "lowShelf");
    EXPECT_EQ(HeadphoneProfile::fromJSON(json::parse(json::dump(written))), profile);

    HeadphoneProfile noFilters = profile;
    noFilters.filters.clear();
    EXPECT_EQ(HeadphoneProfile::fromJSON(noFilters.toJSON()), noFilters);

    // More filters than a profile needs would cost more than a buffer lasts.
    HeadphoneProfile many = profile;
    many.filters.resize(HeadphoneProfile::maximumFilters, profile.filters[0]);
    EXPECT_EQ(HeadphoneProfile::fromJSON(many.toJSON()), many);
    many.filters.push_back(profile.filters[0]);
    EXPECT_THROW(HeadphoneProfile::fromJSON(many.toJSON()), json::DecodingError);
}

TEST(HeadphoneProfileJSON, ValuesAreKeptUnclamped)
{
    const auto p = HeadphoneProfile::fromJSON(json::parse(
        R"({"id":"x","name":"n","preampDB":-300,"filters":[{"kind":"peaking","freqHz":-5,"gainDB":99,"q":0}]})"));
    EXPECT_EQ(p.preampDB, -300.0);
    EXPECT_EQ(p.filters.at(0).freqHz, -5.0);
    EXPECT_EQ(p.filters.at(0).gainDB, 99.0);
    EXPECT_EQ(p.filters.at(0).q, 0.0);
}

struct ProfileStrictCase {
    const char* name;
    std::function<void(json::Json&)> damage;
};

class HeadphoneProfileStrict : public ::testing::TestWithParam<ProfileStrictCase> {};

TEST_P(HeadphoneProfileStrict, FailsTheWholeProfile)
{
    json::Json doc = sampleProfile().toJSON();
    GetParam().damage(doc);
    EXPECT_THROW(HeadphoneProfile::fromJSON(doc), json::DecodingError) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeadphoneProfileStrict,
    ::testing::Values(ProfileStrictCase{"no id", [](json::Json& d) { d.erase("id"); }},
                      ProfileStrictCase{"no name", [](json::Json& d) { d.erase("name"); }},
                      ProfileStrictCase{"no preamp", [](json::Json& d) { d.erase("preampDB"); }},
                      ProfileStrictCase{"preamp text", [](json::Json& d) { d["preampDB"] = "-6"; }},
                      ProfileStrictCase{"no filters", [](json::Json& d) { d.erase("filters"); }},
                      ProfileStrictCase{"filters null", [](json::Json& d) { d["filters"] = nullptr; }},
                      ProfileStrictCase{"filter kind unknown", [](json::Json& d) { d["filters"][1]["kind"] = "PK"; }},
                      ProfileStrictCase{"filter kind other case", [](json::Json& d) { d["filters"][1]["kind"] = "Peaking"; }},
                      ProfileStrictCase{"filter without q", [](json::Json& d) { d["filters"][2].erase("q"); }},
                      ProfileStrictCase{"filter without freq", [](json::Json& d) { d["filters"][0].erase("freqHz"); }},
                      ProfileStrictCase{"filter gain as bool", [](json::Json& d) { d["filters"][0]["gainDB"] = true; }},
                      ProfileStrictCase{"filter not object", [](json::Json& d) { d["filters"][0] = 3; }},
                      ProfileStrictCase{"not an object", [](json::Json& d) { d = json::Json::array(); }}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

} // namespace
