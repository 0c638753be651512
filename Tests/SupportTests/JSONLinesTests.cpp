#include "Support/JSONLines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelmar;

namespace {

struct Reading {
    std::string name;
    double value = 0;

    friend bool operator==(const Reading&, const Reading&) = default;

    json::Json toJSON() const
    {
        json::Json out = json::Json::object();
        out["name"] = name;
        out["value"] = value;
        return out;
    }
    static Reading fromJSON(const json::Json& value)
    {
        json::requireObject(value, "Reading");
        return Reading{json::required<std::string>(value, "name"), json::required<double>(value, "value")};
    }
};

// A reader that leans on the JSON library's own checked access.
struct Unchecked {
    int number = 0;
    json::Json toJSON() const { return json::Json{{"number", number}}; }
    static Unchecked fromJSON(const json::Json& value) { return Unchecked{value.at("number").get<int>()}; }
};

TEST(JSONLines, OneRecordPerLine)
{
    const Reading reading{"two\nlines", 0.5};
    const auto line = json::encodeLine(reading);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->back(), '\n');
    EXPECT_EQ(line->find('\n'), line->size() - 1) << "a line feed inside a string stays escaped";
    const auto back = json::decodeLine<Reading>(std::string_view(*line).substr(0, line->size() - 1));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, reading);

    EXPECT_FALSE(json::encodeLine(Reading{"nan", std::nan("")}).has_value());
    EXPECT_FALSE(json::encodeLine(Reading{"inf", std::numeric_limits<double>::infinity()}).has_value());
}

TEST(JSONLines, UnreadableLinesGiveNothing)
{
    for (const std::string_view line : {"", "{", "[]", "null", "{\"name\":\"a\"}", "{\"name\":1,\"value\":2}",
             "{\"name\":\"a\",\"value\":1} trailing", "\xff\xfe"}) {
        EXPECT_FALSE(json::decodeLine<Reading>(line).has_value()) << line;
    }
    const std::string deep(100000, '[');
    EXPECT_FALSE(json::decodeLine<Reading>(deep).has_value());
    EXPECT_FALSE(json::decodeLine<Unchecked>("{}").has_value());
    EXPECT_FALSE(json::decodeLine<Unchecked>("{\"number\":\"x\"}").has_value());
    EXPECT_EQ(json::decodeLine<Unchecked>("{\"number\":7}")->number, 7);
}

} // namespace
