#include "Platform/AudioUnits/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::audiounits;
using Format = PropertyListSerialization::Format;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

PropertyListValue everyKind()
{
    PropertyListDictionary inner;
    inner["flag"] = PropertyListValue(true);
    inner["empty"] = PropertyListValue(PropertyListDictionary{});
    PropertyListDictionary d;
    d["bool"] = PropertyListValue(false);
    d["negative"] = PropertyListValue(std::int64_t{-5});
    d["large"] = PropertyListValue(std::int64_t{1} << 40);
    d["real"] = PropertyListValue(0.1);
    d["text"] = PropertyListValue("Grüße <&>");
    d["data"] = PropertyListValue(PropertyListValue::Data{0, 1, 2, 255});
    // XML dates carry whole seconds.
    d["date"] = PropertyListValue(PropertyListValue::Date{86400});
    d["array"] = PropertyListValue(PropertyListValue::Array{PropertyListValue(1), PropertyListValue("two")});
    d["nested"] = PropertyListValue(inner);
    return PropertyListValue(d);
}

class PropertyListRoundTrip : public testing::TestWithParam<Format> {};

TEST_P(PropertyListRoundTrip, EveryKindOfValueReadsBackEqual)
{
    const PropertyListValue value = everyKind();
    const auto bytes = GetParam() == Format::binary ? PropertyListSerialization::writeBinary(value)
                                                    : bytesOf(PropertyListSerialization::writeXML(value));
    Format seen{};
    EXPECT_EQ(PropertyListSerialization::read(bytes, &seen), value);
    EXPECT_EQ(seen, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip, testing::Values(Format::binary, Format::xml));

// A binary document of `count` arrays where each array refers `fanOut` times
// to the next one (the last is empty). With `cycle`, the last refers back to
// the first.
std::vector<std::uint8_t> chainedArrays(std::uint32_t count, int fanOut, bool cycle = false)
{
    std::vector<std::uint8_t> out = bytesOf("bplist00");
    std::vector<std::uint32_t> offsets;
    auto put32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        const bool last = i + 1 == count;
        if (last && !cycle) {
            out.push_back(0xA0);
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(0xA0 | fanOut));
        for (int r = 0; r < fanOut; ++r) put32(last ? 0 : i + 1);
    }
    const auto table = static_cast<std::uint32_t>(out.size());
    for (auto o : offsets) put32(o);
    for (int i = 0; i < 6; ++i) out.push_back(0);
    out.push_back(4); // offset size
    out.push_back(4); // reference size
    auto put64 = [&](std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    put64(count);
    put64(0);
    put64(table);
    return out;
}

std::string nestedXML(int depth)
{
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) text += "<array>";
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

TEST(PropertyListRead, ShallowHandBuiltDocumentsRead)
{
    EXPECT_NE(PropertyListSerialization::read(chainedArrays(10, 1)).array(), nullptr);
    EXPECT_NE(PropertyListSerialization::read(bytesOf(nestedXML(10))).array(), nullptr);
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* textStart;
};

class PropertyListRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(PropertyListRefused, ThrowsWithAClearText)
{
    try {
        PropertyListSerialization::read(GetParam().data);
        FAIL() << "read succeeded";
    } catch (const PropertyListError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(GetParam().textStart, 0), 0u) << error.what();
    }
}

std::vector<RefusedCase> refusedCases()
{
    auto valid = PropertyListSerialization::writeBinary(everyKind());
    auto truncated = valid;
    truncated.resize(valid.size() / 2);
    return {
        {"empty", {}, "The data is not"},
        {"text", bytesOf("hello"), "The data is not"},
        {"truncatedBinary", truncated, "The data is not"},
        {"tooLarge", std::vector<std::uint8_t>(PropertyListSerialization::maximumBytes + 1, ' '), "The property list is larger"},
        // Deep enough to exhaust the parser's stack if it ever saw it.
        {"deepXML", bytesOf(nestedXML(200000)), "The property list is nested"},
        {"justTooDeepXML", bytesOf(nestedXML(PropertyListSerialization::maximumDepth + 1)), "The property list is nested"},
        {"deepBinary", chainedArrays(200000, 1), "The property list is nested"},
        {"cyclicBinary", chainedArrays(3, 1, true), "The property list is nested"},
        // 40 levels of two references each expand to 2^40 values.
        {"sharedBinary", chainedArrays(40, 2), "The property list holds more than"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListRefused, testing::ValuesIn(refusedCases()),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
