#include "KelmarCore/HeadphoneProfileParser.hpp"

#include "Support/JSONCoding.hpp"
#include "Support/UUID.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace kelmar;
using Kind = ParametricFilter::Kind;
using ParseError = HeadphoneProfileParser::ParseError;

namespace {

TEST(HeadphoneProfileParser, ReadsTheUsualText)
{
    const std::string text = "Preamp: -6.2 dB\n"
                             "Filter 1: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.70\n"
                             "Filter 2: ON PK Fc 210 Hz Gain -3.1 dB Q 1.41\n"
                             "Filter 3: ON HSC Fc 10000 Hz Gain -2 dB Q 0.70\n";
    const auto p = HeadphoneProfileParser::parse(text, "My Cans");
    EXPECT_EQ(p.name, "My Cans");
    EXPECT_EQ(p.preampDB, -6.2);
    const std::vector<ParametricFilter> expected = {
        {Kind::lowShelf, 105, 5.5, 0.70}, {Kind::peaking, 210, -3.1, 1.41}, {Kind::highShelf, 10000, -2, 0.70}};
    EXPECT_EQ(p.filters, expected);
    EXPECT_TRUE(UUID::isValid(p.id)) << p.id;
    for (char c : p.id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << p.id;
}

TEST(HeadphoneProfileParser, EveryParseGetsANewID)
{
    const std::string text = "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1";
    EXPECT_NE(HeadphoneProfileParser::parse(text, "a").id, HeadphoneProfileParser::parse(text, "a").id);
}

// One profile text, the preamp and filters it must give.
struct ValidCase {
    const char* name;
    std::string text;
    double preampDB;
    std::vector<ParametricFilter> filters;
};

class ParserValid : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParserValid, Reads)
{
    const auto& c = GetParam();
    const auto p = HeadphoneProfileParser::parse(c.text, "n");
    EXPECT_EQ(p.preampDB, c.preampDB) << c.name;
    EXPECT_EQ(p.filters, c.filters) << c.name;
}

const std::string pk = "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n";
const ParametricFilter pk100{Kind::peaking, 100, 2, 1};

INSTANTIATE_TEST_SUITE_P(
    Table, ParserValid,
    ::testing::Values(
        ValidCase{"no preamp is 0 dB", pk, 0.0, {pk100}},
        ValidCase{"the five kinds",
                  "Filter: ON PK Fc 1 Hz Gain 1 dB Q 1\nFilter: ON LSC Fc 2 Hz Gain 1 dB Q 1\n"
                  "Filter: ON LS Fc 3 Hz Gain 1 dB Q 1\nFilter: ON HSC Fc 4 Hz Gain 1 dB Q 1\n"
                  "Filter: ON HS Fc 5 Hz Gain 1 dB Q 1",
                  0.0,
                  {{Kind::peaking, 1, 1, 1},
                   {Kind::lowShelf, 2, 1, 1},
                   {Kind::lowShelf, 3, 1, 1},
                   {Kind::highShelf, 4, 1, 1},
                   {Kind::highShelf, 5, 1, 1}}},
        ValidCase{"missing q is 0.707", "Filter 1: ON PK Fc 300 Hz Gain -4 dB", 0.0, {{Kind::peaking, 300, -4, 0.707}}},
        ValidCase{"switched-off filter skipped", "Filter 1: OFF PK Fc 50 Hz Gain 9 dB Q 1\n" + pk, 0.0, {pk100}},
        ValidCase{"lower-case filter line skipped", "filter 1: on pk fc 50 hz gain 9 db q 1\n" + pk, 0.0, {pk100}},
        ValidCase{"upper-case preamp accepted", "PREAMP: -3 DB\n" + pk, -3.0, {pk100}},
        ValidCase{"later preamp wins", "Preamp: -3 dB\n" + pk + "Preamp: -4.5 dB\n", -4.5, {pk100}},
        ValidCase{"preamp without number changes nothing", "Preamp: -3 dB\nPreamp: none\n" + pk, -3.0, {pk100}},
        ValidCase{"comments and other lines ignored",
                  "# Preamp: -9 dB\n#Filter 1: ON XX\nSomething else: 12\n\n\n" + pk, 0.0, {pk100}},
        ValidCase{"spaces, tabs and no-break spaces trimmed",
                  "  \tPreamp: -1 dB\t \n\u00A0\u3000Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\u2009 ", -1.0, {pk100}},
        ValidCase{"CR LF line ends", "Preamp: -2 dB\r\nFilter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\r\n", -2.0, {pk100}},
        ValidCase{"numbers joined by a minus", "Filter: ON PK 10-20", 0.0, {{Kind::peaking, 10, 20, 0.707}}},
        ValidCase{"only the part after the last ON counts", "Filter 9 ON 7: ON PK Fc 100 Hz Gain 2 dB Q 1", 0.0,
                  {pk100}},
        ValidCase{"exponent is not read as such", "Filter: ON PK Fc 1e3 Hz Gain 2", 0.0, {{Kind::peaking, 1, 3, 2}}},
        ValidCase{"two points make no number", "Filter: ON PK Fc 1.2.3 Hz 100 Hz Gain 2 dB", 0.0,
                  {{Kind::peaking, 100, 2, 0.707}}},
        ValidCase{"points alone", "Filter: ON PK Fc .5 Hz Gain 5. dB Q -.25", 0.0, {{Kind::peaking, 0.5, 5, -0.25}}},
        ValidCase{"lone minus dropped", "Preamp: - 3 dB\n" + pk, 3.0, {pk100}},
        ValidCase{"a number too small for a double reads as zero",
                  "Preamp: -0." + std::string(400, '0') + "1 dB\nFilter: ON PK Fc 100 Hz Gain 0." +
                      std::string(400, '0') + "1 dB Q 1",
                  0.0, {{Kind::peaking, 100, 0, 1}}},
        // Any character standing for a number joins the token; only ASCII
        // digits read, so such a token gives nothing.
        ValidCase{"digits of another script spoil their token",
                  "Filter: ON PK Fc 1\u0660\u0660 Hz Gain 2 dB Q 1", 0.0, {{Kind::peaking, 2, 1, 0.707}}},
        ValidCase{"superscripts, fractions and numerals spoil their token",
                  "Filter: ON PK Fc 100 Hz Gain 3\u00B2 dB 2\u00BD 5\u4E09 Q 4", 0.0,
                  {{Kind::peaking, 100, 4, 0.707}}},
        ValidCase{"other characters end a token", "Filter: ON PK Fc 100\u00A0Hz Gain\u20142 dB", 0.0,
                  {{Kind::peaking, 100, 2, 0.707}}}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrors, ExactText)
{
    const auto& c = GetParam();
    try {
        HeadphoneProfileParser::parse(c.text, "n");
        FAIL() << c.name << ": parsed";
    } catch (const ParseError& e) {
        EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        const bool empty = c.message == "no filters found in profile";
        EXPECT_EQ(e.kind(), empty ? ParseError::Kind::empty : ParseError::Kind::badLine) << c.name;
        if (!empty) {
            EXPECT_EQ("cannot parse line: " + e.line(), c.message);
        }
    }
}

const std::string hugeNumber(400, '9');

INSTANTIATE_TEST_SUITE_P(
    Table, ParserErrors,
    ::testing::Values(
        ErrorCase{"low-pass type", pk + "  Filter 2: ON LP Fc 20000 Hz Q 0.7  \n",
                  "cannot parse line: Filter 2: ON LP Fc 20000 Hz Q 0.7"},
        ErrorCase{"only a frequency", "Filter 1: ON PK Fc 100 Hz", "cannot parse line: Filter 1: ON PK Fc 100 Hz"},
        ErrorCase{"kind without spaces", "Filter 1: ON PK", "cannot parse line: Filter 1: ON PK"},
        ErrorCase{"first bad line reported",
                  "Filter 1: ON XX Fc 1 Hz Gain 1 dB\nFilter 2: ON YY Fc 1 Hz Gain 1 dB",
                  "cannot parse line: Filter 1: ON XX Fc 1 Hz Gain 1 dB"},
        ErrorCase{"CR trimmed from the reported line", "Filter 1: ON BP Fc 1 Hz\r\n", "cannot parse line: Filter 1: ON BP Fc 1 Hz"},
        ErrorCase{"number beyond double range", "Filter 1: ON PK Fc " + hugeNumber + " Hz Gain 2 dB Q 1",
                  "cannot parse line: Filter 1: ON PK Fc " + hugeNumber + " Hz Gain 2 dB Q 1"},
        ErrorCase{"preamp beyond double range", "Preamp: -" + hugeNumber + " dB\n" + pk,
                  "cannot parse line: Preamp: -" + hugeNumber + " dB"},
        ErrorCase{"empty text", "", "no filters found in profile"},
        ErrorCase{"only line feeds", "\n\n\n", "no filters found in profile"},
        ErrorCase{"comments and a preamp", "# my headphones\nPreamp: -6 dB\n# end", "no filters found in profile"},
        ErrorCase{"all switched off", "Filter 1: OFF PK Fc 100 Hz Gain 2 dB Q 1", "no filters found in profile"},
        ErrorCase{"lower-case filters only", "filter 1: on pk fc 100 hz gain 2 db q 1", "no filters found in profile"},
        ErrorCase{"not a profile at all", "{\"id\": \"x\"}", "no filters found in profile"}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Any text either parses into a profile that can be stored (finite numbers)
// or fails with one of the two parse errors; nothing else escapes.
TEST(HeadphoneProfileParser, HostileTextNeverCrashes)
{
    const std::vector<std::string> fragments = {
        "Filter", "filter", " ON ", " OFF ", " PK ", " LSC ", " LS ", " HSC ", " HS ", "Preamp:", "preamp:", "#", "\n",
        "\r\n", "\t", " ", "-", "--", ".", "..", "1.2.3", "0", "42", "-7.5", hugeNumber, "0." + std::string(400, '0') + "1",
        "\xC2\xA0", "\xE3\x80\x80", "\xFF", "\xC2", std::string(1, '\0'), "\xE2\x80", "Fc", "Hz", "Gain", "dB", "Q",
        "\xD9\xA3", "\xC2\xB2", "1e400", "nan", "inf", "Filter 1: ON PK Fc 100 Hz Gain 2 dB Q 1\n"};
    std::mt19937 rng(2024);
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    int parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = length(rng); i > 0; --i) text += fragments[pick(rng)];
        try {
            const auto p = HeadphoneProfileParser::parse(text, "fuzz");
            ++parsed;
            EXPECT_FALSE(p.filters.empty());
            EXPECT_TRUE(std::isfinite(p.preampDB)) << text;
            for (const auto& f : p.filters) {
                EXPECT_TRUE(std::isfinite(f.freqHz) && std::isfinite(f.gainDB) && std::isfinite(f.q)) << text;
            }
            EXPECT_NO_THROW(json::dump(p.toJSON())) << text;
        } catch (const ParseError& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "no filters found in profile" || what.rfind("cannot parse line: ", 0) == 0) << what;
        }
    }
    EXPECT_GT(parsed, 0) << "the mix should produce some readable profiles";

    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 500; ++round) {
        std::string text(static_cast<std::size_t>(length(rng)) * 8, '\0');
        for (char& c : text) c = static_cast<char>(byte(rng));
        try {
            HeadphoneProfileParser::parse(text, "noise");
        } catch (const ParseError&) {
        }
    }
}

TEST(HeadphoneProfileParser, VeryLongTextIsReadInOnePass)
{
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "Filter " + std::to_string(i) + ": OFF PK Fc 1000 Hz Gain 0.5 dB Q 2\n";
    for (int i = 0; i < 40; ++i) text += "Filter " + std::to_string(i) + ": ON PK Fc 1000 Hz Gain 0.5 dB Q 2\n";
    const auto p = HeadphoneProfileParser::parse(text, "many");
    EXPECT_EQ(p.filters.size(), 40u);
}

// Every filter costs every buffer: a profile holds at most what one needs.
TEST(HeadphoneProfileParser, MoreFiltersThanAProfileNeedsAreRefused)
{
    std::string text;
    for (std::size_t i = 0; i <= HeadphoneProfile::maximumFilters; ++i)
        text += "Filter " + std::to_string(i) + ": ON PK Fc 1000 Hz Gain 0.5 dB Q 2\n";
    try {
        HeadphoneProfileParser::parse(text, "many");
        FAIL() << "parsed";
    } catch (const ParseError& e) {
        EXPECT_EQ(e.kind(), ParseError::Kind::tooManyFilters);
        EXPECT_EQ(std::string(e.what()), "the profile has more than 40 filters (the most a profile may have)");
    }
}

} // namespace
