#include "PropertyLists/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace kelmar;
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

// A binary document of the given objects (each its marker and contents,
// references 4 bytes wide), the first one at the top.
std::vector<std::uint8_t> binaryDocument(const std::vector<std::vector<std::uint8_t>>& objects)
{
    std::vector<std::uint8_t> out = bytesOf("bplist00");
    std::vector<std::uint32_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), object.begin(), object.end());
    }
    auto put = [&](std::uint64_t v, int bytes) {
        for (int s = 8 * (bytes - 1); s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    };
    const auto table = static_cast<std::uint32_t>(out.size());
    for (auto o : offsets) put(o, 4);
    for (int i = 0; i < 6; ++i) out.push_back(0);
    out.push_back(4); // offset size
    out.push_back(4); // reference size
    put(objects.size(), 8);
    put(0, 8);
    put(table, 8);
    return out;
}

// A container object (marker 0xA0 array, 0xD0 dictionary) with 4-byte references.
std::vector<std::uint8_t> container(std::uint8_t marker, const std::vector<std::uint32_t>& refs, std::size_t count)
{
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(marker | 0x0F), 0x12};
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(count >> s));
    for (auto r : refs)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(r >> s));
    return out;
}

// `count` arrays where each array refers `fanOut` times to the next one (the
// last is empty). With `cycle`, the last refers back to the first.
std::vector<std::uint8_t> chainedArrays(std::uint32_t count, int fanOut, bool cycle = false)
{
    std::vector<std::vector<std::uint8_t>> objects;
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        if (last && !cycle) {
            objects.push_back({0xA0});
            continue;
        }
        objects.push_back(container(0xA0, std::vector<std::uint32_t>(fanOut, last ? 0 : i + 1), fanOut));
    }
    return binaryDocument(objects);
}

// A dictionary whose one key is UTF-16 text holding U+0000.
std::vector<std::uint8_t> keyWithNUL()
{
    return binaryDocument({container(0xD0, {1, 2}, 1), {0x62, 0x00, 0x61, 0x00, 0x00}, {0x09}});
}

// An array referring `references` times to one data object of `size` bytes.
std::vector<std::uint8_t> sharedData(std::size_t size, std::uint32_t references)
{
    std::vector<std::uint8_t> data = container(0x40, {}, size);
    data.resize(data.size() + size, 0x55);
    return binaryDocument({container(0xA0, std::vector<std::uint32_t>(references, 1), references), data});
}

// `hide` follows each opening tag but the innermost: markup the parser does
// not read as tags.
std::string nestedXML(int depth, const std::string& hide = "")
{
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) text += "<array>" + (i + 1 < depth ? hide : "");
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
}

// Closing tags the parser does not see as tags.
const std::string commentedClose = "<!-- </array> -->";
const std::string cdataClose = "<string><![CDATA[</array></dict>]]></string>";

int depthOf(const PropertyListValue& value)
{
    const auto* array = value.array();
    return array == nullptr || array->empty() ? 1 : 1 + depthOf(array->back());
}

TEST(PropertyListRead, HandBuiltDocumentsUpToTheDepthLimitRead)
{
    constexpr int limit = PropertyListSerialization::maximumDepth;
    EXPECT_EQ(depthOf(PropertyListSerialization::read(chainedArrays(10, 1))), 10);
    EXPECT_EQ(depthOf(PropertyListSerialization::read(chainedArrays(limit, 1))), limit);
    for (const std::string& hide : {std::string(), commentedClose, cdataClose})
        EXPECT_EQ(depthOf(PropertyListSerialization::read(bytesOf(nestedXML(limit, hide)))), limit) << hide;
    const std::string declared = "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                 "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\"><array>"
                                 "<array/><array /><dict></dict></array></plist>";
    EXPECT_EQ(PropertyListSerialization::read(bytesOf(declared)).array()->size(), 3u);
    // What a document type holds is passed over, however deep it looks.
    const std::string insideType = "<!DOCTYPE plist [" + nestedXML(200000) + "]><plist><array/></plist>";
    EXPECT_EQ(PropertyListSerialization::read(bytesOf(insideType)), PropertyListValue(PropertyListValue::Array{}));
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
        // Closing tags hidden where the parser does not read tags do not close anything.
        {"closesInComments", bytesOf(nestedXML(200000, commentedClose)), "The property list is nested"},
        {"closesInCDATA", bytesOf(nestedXML(PropertyListSerialization::maximumDepth + 1, cdataClose)),
            "The property list is nested"},
        {"closesInQuotes", bytesOf(nestedXML(PropertyListSerialization::maximumDepth + 1, "<string a=\"</array>\"/>")),
            "The property list is nested"},
        // A document type whose internal subset holds brackets and markup in quotes.
        {"deepAfterDocumentType",
            bytesOf("<!DOCTYPE plist [<!ENTITY e \"]><array>\"> <!-- ]> -->]>" + nestedXML(200000).substr(21)),
            "The property list is nested"},
        {"closeOfAnotherContainer", bytesOf("<plist><array><array></dict></array></plist>"), "The data is not"},
        {"unendedComment", bytesOf("<plist><array><!-- </array></plist>"), "The data is not"},
        {"justTooDeepBinary", chainedArrays(PropertyListSerialization::maximumDepth + 1, 1), "The property list is nested"},
        {"deepBinary", chainedArrays(200000, 1), "The property list is nested"},
        {"cyclicBinary", chainedArrays(3, 1, true), "The property list is nested"},
        // 40 levels of two references each expand to 2^40 values.
        {"sharedBinary", chainedArrays(40, 2), "The property list holds more than"},
        // 1 MB referred to 40 times.
        {"sharedData", sharedData(1 << 20, 40), "The property list expands to more than"},
        {"keyWithNUL", keyWithNUL(), "The property list holds a key or string with a NUL"},
        {"xmlKeyWithNUL", bytesOf("<plist><dict><key>a&#0;</key><true/></dict></plist>"),
            "The property list holds a key or string with a NUL"},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, PropertyListRefused, testing::ValuesIn(refusedCases()),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::uint8_t> written(const PropertyListValue& value, Format format)
{
    return format == Format::binary ? PropertyListSerialization::writeBinary(value)
                                    : bytesOf(PropertyListSerialization::writeXML(value));
}

// Strings are written whole or refused, never cut.
TEST(PropertyListWrite, StringsAreWrittenWholeOrRefused)
{
    using namespace std::string_literals;
    const std::string nul = "before\0after"s;
    const std::string invalid = "caf\xC3"s + "!" + "\xED\xA0\x80"; // a cut sequence and an encoded surrogate
    const std::string unicode = "Grüße ✓ \xF0\x9F\x8E\xA7";
    struct Case {
        const char* name;
        PropertyListValue value;
        bool binaryWritten;
        bool xmlWritten;
    };
    const Case cases[] = {
        {"nulInString", PropertyListValue(nul), false, false},
        {"nulInKey", PropertyListValue(PropertyListDictionary{{nul, PropertyListValue(1)}}), false, false},
        {"nulDeepInside", PropertyListValue(PropertyListValue::Array{PropertyListValue(nul)}), false, false},
        {"invalidUTF8", PropertyListValue(invalid), false, true},
        {"invalidUTF8Key", PropertyListValue(PropertyListDictionary{{invalid, PropertyListValue(1)}}), false, true},
        {"unicode", PropertyListValue(unicode), true, true},
        {"unicodeKey", PropertyListValue(PropertyListDictionary{{unicode, PropertyListValue(unicode)}}), true, true},
    };
    for (const auto& c : cases) {
        for (const Format format : {Format::binary, Format::xml}) {
            const bool expected = format == Format::binary ? c.binaryWritten : c.xmlWritten;
            SCOPED_TRACE(std::string(c.name) + (format == Format::binary ? " binary" : " xml"));
            if (!expected) {
                EXPECT_THROW(written(c.value, format), PropertyListError);
                continue;
            }
            const auto bytes = written(c.value, format);
            if (c.value.get<std::string>() == nullptr || *c.value.get<std::string>() != invalid) {
                EXPECT_EQ(PropertyListSerialization::read(bytes), c.value);
                continue;
            }
            // Not valid UTF-8: the XML text still holds every byte.
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_NE(text.find(invalid), std::string::npos);
        }
    }
}

TEST(PropertyListRead, XMLIntegersWithALeadingZeroAreOctalAsStoredFilesWereRead)
{
    const std::pair<const char*, std::int64_t> read[] = {
        {"010", 8}, {"-010", -8}, {"+0017", 15}, {" 010 ", 8}, {"0", 0}, {"00", 0}, {"-0", 0}, {"10", 10},
        {"0x10", 16}, {"0X1f", 31}, {"01777777777777777777777", -1},
    };
    for (const auto& [text, value] : read)
        EXPECT_EQ(PropertyListSerialization::read(bytesOf(std::string("<plist><integer>") + text + "</integer></plist>")),
            PropertyListValue(value))
            << text;
    // Digits octal has not: refused, never read as the digits before them.
    for (const char* text : {"08", "019", "0x", "0-1"})
        EXPECT_THROW(PropertyListSerialization::read(bytesOf(std::string("<plist><integer>") + text + "</integer></plist>")),
            PropertyListError)
            << text;
}

// A date long before or after the years 1933 to 2069 (an imported plug-in
// state may hold any) is written as it is.
TEST(PropertyListWrite, DatesAreWrittenAsTheyAre)
{
    const double dates[] = {
        0, 86400, 0.25, -1.5e9, -2147483648.0, -2147483649.0, -3.0e9, 2147483648.0, 3.0e9, 2.0e11,
        -3.1e10, // the year 1018
        2.524e11, // the year 9999
    };
    for (const double date : dates) {
        const PropertyListValue value(PropertyListValue::Date{date});
        EXPECT_EQ(PropertyListSerialization::read(PropertyListSerialization::writeBinary(value)), value) << date;
        // The XML form holds whole seconds.
        const PropertyListValue whole(PropertyListValue::Date{std::trunc(date)});
        EXPECT_EQ(PropertyListSerialization::read(bytesOf(PropertyListSerialization::writeXML(value))), whole) << date;
    }
    // Years of other than four digits the XML form cannot hold.
    const double unwritable[] = {-3.2e10, 2.53e11, 1.0e300, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()};
    for (const double date : unwritable) {
        EXPECT_THROW(PropertyListSerialization::writeXML(PropertyListValue(PropertyListValue::Date{date})), PropertyListError)
            << date;
        const auto bytes = PropertyListSerialization::writeBinary(PropertyListValue(PropertyListValue::Date{date}));
        const PropertyListValue back = PropertyListSerialization::read(bytes);
        const auto* read = back.get<PropertyListValue::Date>();
        ASSERT_NE(read, nullptr) << date;
        EXPECT_TRUE(read->secondsSince2001 == date || (std::isnan(date) && std::isnan(read->secondsSince2001))) << date;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An array may state millions of references to itself at every level of its
// nesting; what is kept for it is what it holds, never what it states.
TEST(PropertyListRead, AStatedCountReservesNothingUnderAMemoryLimit)
{
    // The top array refers to itself as many times as the document has room for.
    const std::uint32_t references = PropertyListSerialization::maximumBytes - 64;
    std::vector<std::uint8_t> document = bytesOf("bplist00");
    document.insert(document.end(), {0xAF, 0x12});
    for (int shift = 24; shift >= 0; shift -= 8) document.push_back(static_cast<std::uint8_t>(references >> shift));
    document.resize(document.size() + references, 0); // every reference is object 0
    const auto table = document.size();
    document.push_back(8);
    document.resize(document.size() + 32, 0);
    std::uint8_t* trailer = document.data() + document.size() - 32;
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;
    for (int i = 0; i < 8; ++i) trailer[24 + i] = static_cast<std::uint8_t>(std::uint64_t{table} >> (56 - 8 * i));
    ASSERT_LE(document.size(), PropertyListSerialization::maximumBytes);

    const auto readUnderALimit = [&] {
        // Room for the program and a gigabyte more.
        std::ifstream status("/proc/self/status");
        std::string line;
        std::uint64_t kilobytes = 0;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoull(line.substr(7));
        const rlimit limit{(kilobytes << 10) + (1ull << 30), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            PropertyListSerialization::read(document);
        } catch (const PropertyListError&) {
            std::_Exit(0);
        } catch (const std::bad_alloc&) {
            std::_Exit(2);
        }
        std::_Exit(1);
    };
    EXPECT_EXIT(readUnderALimit(), testing::ExitedWithCode(0), "");
}
#endif

} // namespace
