#include "Support/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace kelmar::json;

namespace {

TEST(JSONCoding, StrictAgainstLenientReading)
{
    const Json obj = parse(R"({"n": 3, "s": "x", "b": true, "nul": null, "f": 2.5})");

    EXPECT_EQ(required<std::int64_t>(obj, "n"), 3);
    EXPECT_EQ(required<std::string>(obj, "s"), "x");
    EXPECT_THROW(required<std::int64_t>(obj, "missing"), DecodingError);
    EXPECT_THROW(required<std::int64_t>(obj, "nul"), DecodingError);
    EXPECT_THROW(required<std::int64_t>(obj, "s"), DecodingError);
    EXPECT_THROW(required<bool>(obj, "n"), DecodingError);

    EXPECT_EQ(lenient<std::int64_t>(obj, "missing", 7), 7);
    EXPECT_EQ(lenient<std::int64_t>(obj, "nul", 7), 7);
    EXPECT_EQ(lenient<std::int64_t>(obj, "s", 7), 7);
    EXPECT_EQ(lenient<std::int64_t>(obj, "f", 7), 7) << "2.5 is not an integer";
    EXPECT_EQ(lenient<double>(obj, "n", 0.0), 3.0) << "an integer reads as a double";

    EXPECT_EQ(optional<std::int64_t>(obj, "missing"), std::nullopt);
    EXPECT_EQ(optional<std::int64_t>(obj, "nul"), std::nullopt);
    EXPECT_THROW(optional<std::int64_t>(obj, "s"), DecodingError);
}

TEST(JSONCoding, ErrorNamesTheKey)
{
    const Json obj = parse(R"({"volume": "loud"})");
    try {
        required<double>(obj, "volume");
        FAIL();
    } catch (const DecodingError& e) {
        EXPECT_NE(std::string(e.what()).find("volume"), std::string::npos) << e.what();
    }
}

struct IntegerCase {
    const char* text;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<std::uint32_t> asUInt32;
};

class IntegerLimits : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerLimits, ExactOrRefused)
{
    const auto& c = GetParam();
    const Json v = parse(c.text);
    EXPECT_EQ(tryDecode<std::int64_t>(v), c.asInt64) << c.text;
    EXPECT_EQ(tryDecode<std::uint64_t>(v), c.asUInt64) << c.text;
    EXPECT_EQ(tryDecode<std::uint32_t>(v), c.asUInt32) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntegerLimits,
    ::testing::Values(
        IntegerCase{"0", 0, 0u, 0u},
        IntegerCase{"-1", -1, std::nullopt, std::nullopt},
        IntegerCase{"9223372036854775807", INT64_MAX, 9223372036854775807u, std::nullopt},
        IntegerCase{"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        IntegerCase{"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
        IntegerCase{"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
        IntegerCase{"4294967295", 4294967295, 4294967295u, 4294967295u},
        IntegerCase{"4294967296", 4294967296, 4294967296u, std::nullopt},
        IntegerCase{"2.5", std::nullopt, std::nullopt, std::nullopt},
        IntegerCase{"3.0", 3, 3u, 3u},
        IntegerCase{"1e300", std::nullopt, std::nullopt, std::nullopt},
        IntegerCase{"\"5\"", std::nullopt, std::nullopt, std::nullopt},
        IntegerCase{"true", std::nullopt, std::nullopt, std::nullopt}));

TEST(JSONCoding, LargestUnsignedRoundTrips)
{
    Json obj;
    obj["g"] = encode(std::uint64_t{UINT64_MAX});
    const Json back = parse(dump(obj));
    EXPECT_EQ(required<std::uint64_t>(back, "g"), UINT64_MAX);
}

TEST(JSONCoding, WritingRefusesNonFiniteNumbers)
{
    EXPECT_THROW(encode(std::numeric_limits<double>::quiet_NaN()), EncodingError);
    EXPECT_THROW(encode(std::numeric_limits<double>::infinity()), EncodingError);
    EXPECT_THROW(encode(-std::numeric_limits<float>::infinity()), EncodingError);
    // A NaN slipped into a document by hand is still refused at the end.
    Json obj;
    obj["nested"] = Json::array({1.0, std::nan("")});
    EXPECT_THROW(dump(obj), EncodingError);
    EXPECT_THROW(dumpPretty(obj), EncodingError);
}

TEST(JSONCoding, FloatReadsBackBitForBit)
{
    for (const float f : {0.1f, 1.0f / 3.0f, -0.0f, 1e-38f, 3.4028235e38f, 0.7f, 123456.79f}) {
        const Json back = parse(dump(Json::array({encode(f)})));
        const float g = decode<float>(back[0], "f");
        EXPECT_EQ(std::memcmp(&f, &g, sizeof f), 0) << f;
    }
    EXPECT_EQ(dump(encode(0.1f)), "0.1");
}

TEST(JSONCoding, OptionalKeysOmittedWhenAbsent)
{
    Json obj = Json::object();
    putOptional(obj, "a", std::optional<double>{});
    putOptional(obj, "b", std::optional<std::string>{"x"});
    EXPECT_EQ(dump(obj), R"({"b":"x"})");
}

TEST(JSONCoding, BytesAsBase64)
{
    const Json obj = parse(R"({"ok": "AAEC", "bad": "AAE", "empty": ""})");
    EXPECT_EQ(required<Bytes>(obj, "ok"), (Bytes{0, 1, 2}));
    EXPECT_EQ(required<Bytes>(obj, "empty"), Bytes{});
    EXPECT_THROW(required<Bytes>(obj, "bad"), DecodingError);
    EXPECT_EQ(encode(Bytes{}), Json(""));
}

TEST(JSONCoding, HostileDocumentsFailCleanly)
{
    const std::string deep(100000, '[');
    EXPECT_THROW(parse(deep), DecodingError);
    for (const char* text : {"", "{", "NaN", "[Infinity]", "{\"a\":}", "\xff\xfe"})
        EXPECT_THROW(parse(std::string(text)), DecodingError) << text;
    // Numbers beyond double range do not come back as infinity.
    EXPECT_THROW(parse("[1e400]"), DecodingError);
    EXPECT_EQ(tryDecode<float>(parse("1e39")), std::nullopt);
    // Brackets inside strings do not count towards depth.
    EXPECT_NO_THROW(parse("\"" + std::string(2000, '[') + "\""));
}

TEST(JSONCoding, ArraysFailWhole)
{
    const Json good = parse("[1, 2, 3]");
    EXPECT_EQ(decodeArrayOf<std::int64_t>(good, "xs"), (std::vector<std::int64_t>{1, 2, 3}));
    const Json bad = parse("[1, \"two\", 3]");
    EXPECT_THROW(decodeArrayOf<std::int64_t>(bad, "xs"), DecodingError);
    const Json obj = Json{{"xs", bad}};
    const auto fallback = std::vector<std::int64_t>{9};
    EXPECT_EQ(lenientWith(obj, "xs", fallback, [](const Json& v) { return decodeArrayOf<std::int64_t>(v, "xs"); }),
              fallback);
}

TEST(JSONCoding, PrettyOutputHasSortedKeys)
{
    const Json obj = parse(R"({"b": 1, "a": 2, "c": {"z": 1, "y": 2}})");
    const std::string text = dumpPretty(obj);
    EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
    EXPECT_LT(text.find("\"y\""), text.find("\"z\""));
    EXPECT_NE(text.find('\n'), std::string::npos);
}

} // namespace
