#include "PropertyLists/PropertyListSerialization.hpp"

#include "Support/Base64.hpp"
#include "Support/FileIO.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <charconv>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

namespace kelmar {

namespace {

const char* const unreadableText = "The data is not a binary or XML property list.";

[[noreturn]] void unreadable()
{
    throw PropertyListError(unreadableText);
}

[[noreturn]] void tooDeep()
{
    throw PropertyListError("The property list is nested more than "
        + std::to_string(PropertyListSerialization::maximumDepth) + " levels deep.");
}

[[noreturn]] void tooMany()
{
    throw PropertyListError("The property list holds more than "
        + std::to_string(PropertyListSerialization::maximumValues) + " values.");
}

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// ---- reading ---------------------------------------------------------------
//
// Both forms are read by our own code rather than the library's: its readers
// recurse once per nesting level before any limit can be applied, copy a
// shared object once for every reference to it, and abort the process on
// some malformed keys. Ours stop at `maximumDepth` levels and `maximumValues`
// values whatever the markup around them, and refuse what they cannot keep.

[[noreturn]] void holdsNUL()
{
    throw PropertyListError("The property list holds a key or string with a NUL character.");
}

// Keys and strings reach file names, command lines and C strings, which stop
// at a NUL; the writer refuses them too.
std::string checkedText(std::string text)
{
    if (text.find('\0') != std::string::npos) holdsNUL();
    return text;
}

void appendUTF8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Counts what a document expands to, whichever form it has.
class ReadBudget {
public:
    void value(int depth)
    {
        if (depth > PropertyListSerialization::maximumDepth) tooDeep();
        if (++values_ > PropertyListSerialization::maximumValues) tooMany();
    }

    // Text and data copied out; a binary document may refer to one object
    // many times, and each reference is a copy.
    void bytes(std::uint64_t count)
    {
        constexpr std::uint64_t limit = 4 * PropertyListSerialization::maximumBytes;
        copied_ += count;
        if (copied_ > limit)
            throw PropertyListError("The property list expands to more than " + std::to_string(limit) + " bytes.");
    }

private:
    std::size_t values_ = 0;
    std::uint64_t copied_ = 0;
};

bool startsWithBinaryMagic(std::span<const std::uint8_t> data)
{
    return data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0;
}

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned size)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value = (value << 8) | p[i];
    return value;
}

// The binary form (version 1.0): objects, then a table of their offsets,
// then a 32-byte trailer locating the table and the top object.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data)
    {
        constexpr std::size_t trailerSize = 32;
        if (data.size() < 8 + trailerSize) unreadable();
        const std::uint8_t* trailer = data.data() + data.size() - trailerSize;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        objectCount_ = readBigEndian(trailer + 8, 8);
        topObject_ = readBigEndian(trailer + 16, 8);
        tableOffset_ = readBigEndian(trailer + 24, 8);
        const std::uint64_t tableEnd = data.size() - trailerSize;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) unreadable();
        if (objectCount_ == 0 || topObject_ >= objectCount_) unreadable();
        if (tableOffset_ < 8 || tableOffset_ > tableEnd) unreadable();
        if (objectCount_ > (tableEnd - tableOffset_) / offsetSize_) unreadable();
    }

    PropertyListValue read() { return object(topObject_, 1); }

private:
    // `size` bytes at `at`, all of them within the object area.
    const std::uint8_t* bytesAt(std::uint64_t at, std::uint64_t size) const
    {
        if (at > tableOffset_ || size > tableOffset_ - at) unreadable();
        return data_.data() + at;
    }

    std::uint64_t objectOffset(std::uint64_t index) const
    {
        if (index >= objectCount_) unreadable();
        const std::uint64_t offset = readBigEndian(data_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_) unreadable();
        return offset;
    }

    // The count in a marker's low bits, or in the integer that follows it.
    // `at` moves past both.
    std::uint64_t count(std::uint8_t marker, std::uint64_t& at) const
    {
        ++at;
        if ((marker & 0x0F) != 0x0F) return marker & 0x0F;
        const std::uint8_t intMarker = *bytesAt(at, 1);
        if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) unreadable();
        const unsigned size = 1u << (intMarker & 0x0F);
        const std::uint64_t value = readBigEndian(bytesAt(at + 1, size), size);
        at += 1 + size;
        return value;
    }

    std::string text(std::uint8_t marker, std::uint64_t at)
    {
        const std::uint64_t length = count(marker, at);
        if ((marker >> 4) == 0x5) {
            const auto* p = bytesAt(at, length);
            budget_.bytes(length);
            return checkedText(std::string(reinterpret_cast<const char*>(p), length));
        }
        // UTF-16, big-endian, `length` code units.
        if (length > tableOffset_ / 2) unreadable();
        const std::uint8_t* p = bytesAt(at, length * 2);
        budget_.bytes(length * 3);
        std::string out;
        out.reserve(length);
        for (std::uint64_t i = 0; i < length; ++i) {
            std::uint32_t unit = readBigEndian(p + i * 2, 2);
            if (unit >= 0xDC00 && unit <= 0xDFFF) unreadable();
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                if (++i == length) unreadable();
                const std::uint32_t low = readBigEndian(p + i * 2, 2);
                if (low < 0xDC00 || low > 0xDFFF) unreadable();
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            if (unit == 0) holdsNUL();
            appendUTF8(out, unit);
        }
        return out;
    }

    std::string key(std::uint64_t index)
    {
        const std::uint64_t at = objectOffset(index);
        const std::uint8_t marker = data_[at];
        if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6) unreadable();
        return text(marker, at);
    }

    PropertyListValue object(std::uint64_t index, int depth)
    {
        budget_.value(depth);
        std::uint64_t at = objectOffset(index);
        const std::uint8_t marker = data_[at];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09) return PropertyListValue(marker == 0x09);
            unreadable();
        case 0x1: {
            if (low > 4) unreadable();
            // A 16-byte integer keeps its low 64 bits, as the writer's
            // unsigned values come back.
            const unsigned size = 1u << low;
            const std::uint8_t* p = bytesAt(at + 1, size);
            return PropertyListValue(static_cast<std::int64_t>(readBigEndian(p + (size > 8 ? size - 8 : 0), std::min(size, 8u))));
        }
        case 0x2: {
            if (low != 2 && low != 3) unreadable();
            const std::uint64_t bits = readBigEndian(bytesAt(at + 1, 1u << low), 1u << low);
            if (low == 3) return PropertyListValue(std::bit_cast<double>(bits));
            return PropertyListValue(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits))));
        }
        case 0x3:
            if (marker != 0x33) unreadable();
            return PropertyListValue(PropertyListValue::Date{std::bit_cast<double>(readBigEndian(bytesAt(at + 1, 8), 8))});
        case 0x4: {
            const std::uint64_t length = count(marker, at);
            const std::uint8_t* p = bytesAt(at, length);
            budget_.bytes(length);
            return PropertyListValue(PropertyListValue::Data(p, p + length));
        }
        case 0x5:
        case 0x6:
            return PropertyListValue(text(marker, at));
        case 0xA:
        case 0xC: {
            const std::uint64_t n = count(marker, at);
            if (n > tableOffset_ / refSize_) unreadable();
            const std::uint8_t* refs = bytesAt(at, n * refSize_);
            // Grown as its values are read, never reserved from the count:
            // a document may state millions of references to one array
            // that holds itself, at every level of its nesting.
            PropertyListValue::Array out;
            for (std::uint64_t i = 0; i < n; ++i) out.push_back(object(readBigEndian(refs + i * refSize_, refSize_), depth + 1));
            return PropertyListValue(std::move(out));
        }
        case 0xD: {
            const std::uint64_t n = count(marker, at);
            if (n > tableOffset_ / refSize_ / 2) unreadable();
            const std::uint8_t* keys = bytesAt(at, 2 * n * refSize_);
            const std::uint8_t* values = keys + n * refSize_;
            PropertyListValue::Dictionary out;
            for (std::uint64_t i = 0; i < n; ++i) {
                std::string name = key(readBigEndian(keys + i * refSize_, refSize_));
                out.insert_or_assign(std::move(name), object(readBigEndian(values + i * refSize_, refSize_), depth + 1));
            }
            return PropertyListValue(std::move(out));
        }
        default:
            unreadable(); // UIDs and the reserved markers are not values
        }
    }

    std::span<const std::uint8_t> data_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t tableOffset_ = 0;
    ReadBudget budget_;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Decimal, "0x" hexadecimal, or, after a leading 0, octal: "010" is 8, as
// the library that read the stored files before this reader did. Digits
// the base does not have are refused (that library read "08" as 0).
std::int64_t integerFrom(std::string_view text)
{
    text = trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0') {
        text.remove_prefix(1);
        base = 8;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) unreadable();
    if (!negative) return static_cast<std::int64_t>(magnitude); // the bits of values above the signed range
    if (magnitude > std::uint64_t{1} << 63) unreadable();
    return static_cast<std::int64_t>(0 - magnitude);
}

double realFrom(std::string_view text)
{
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) unreadable();
    return value;
}

// "YYYY-MM-DDTHH:MM:SSZ", in seconds since 2001-01-01 00:00:00 UTC.
PropertyListValue::Date dateFrom(std::string_view text)
{
    text = trimmed(text);
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != 'Z')
        unreadable();
    auto field = [&](std::size_t at, std::size_t size) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + size, value);
        if (error != std::errc() || end != text.data() + at + size) unreadable();
        return value;
    };
    const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
    const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) unreadable();
    // Days since 1970-01-01 in the proleptic Gregorian calendar.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const long long days = era * 146097LL + dayOfEra - 719468;
    constexpr long long unixSecondsAt2001 = 978307200;
    return {static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - unixSecondsAt2001)};
}

PropertyListValue::Data dataFrom(std::string_view text)
{
    std::string packed;
    packed.reserve(text.size());
    for (const char c : text)
        if (!isSpace(c)) packed += c;
    auto bytes = kelmar::Base64::decode(packed);
    if (!bytes) unreadable();
    return std::move(*bytes);
}

// The XML form: a document whose root is <plist> holding one value (or the
// value itself), with any declaration, document type, comments and
// processing instructions around it. Every nested element goes through
// `element`, which counts its depth, so no markup adds levels unseen.
class XMLReader {
public:
    explicit XMLReader(std::span<const std::uint8_t> data)
        : text_(reinterpret_cast<const char*>(data.data()), data.size())
    {
    }

    PropertyListValue read()
    {
        if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
        skipMisc(true);
        Tag tag = startTag();
        PropertyListValue value;
        if (tag.name == "plist") {
            if (tag.empty) unreadable();
            skipMisc(false);
            value = element(startTag(), 1);
            skipMisc(false);
            endTag("plist");
        } else {
            value = element(tag, 1);
        }
        skipMisc(false);
        if (at_ != text_.size()) unreadable();
        return value;
    }

private:
    struct Tag {
        std::string_view name;
        bool empty = false; // written <name/>
    };

    bool ahead(std::string_view what) const { return text_.substr(at_).starts_with(what); }

    void skipPast(std::string_view terminator)
    {
        const std::size_t end = text_.find(terminator, at_);
        if (end == std::string_view::npos) unreadable();
        at_ = end + terminator.size();
    }

    void skipSpace()
    {
        while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
    }

    // Whitespace, comments and processing instructions; before the root also
    // the declaration and one document type.
    void skipMisc(bool beforeRoot)
    {
        for (;;) {
            skipSpace();
            if (ahead("<!--")) {
                skipPast("-->");
            } else if (ahead("<?")) {
                skipPast("?>");
            } else if (beforeRoot && ahead("<!DOCTYPE")) {
                skipDocumentType();
                beforeRoot = false;
            } else {
                return;
            }
        }
    }

    void skipQuoted()
    {
        const char quote = text_[at_++];
        const std::size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) unreadable();
        at_ = end + 1;
    }

    // <!DOCTYPE name ids [internal subset]>: its declarations define nothing
    // we read (no entity of its is ever expanded), so it is passed over,
    // quotes, comments and brackets included.
    void skipDocumentType()
    {
        at_ += 9;
        bool inSubset = false;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"' || c == '\'') {
                skipQuoted();
            } else if (inSubset && ahead("<!--")) {
                skipPast("-->");
            } else if (inSubset && ahead("<?")) {
                skipPast("?>");
            } else if (c == '[' && !inSubset) {
                inSubset = true;
                ++at_;
            } else if (c == ']' && inSubset) {
                inSubset = false;
                ++at_;
            } else if (c == '>' && !inSubset) {
                ++at_;
                return;
            } else {
                ++at_;
            }
        }
        unreadable();
    }

    std::string_view name()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        if (at_ == start) unreadable();
        return text_.substr(start, at_ - start);
    }

    Tag startTag()
    {
        if (!ahead("<") || ahead("</") || ahead("<!") || ahead("<?")) unreadable();
        ++at_;
        Tag tag{name()};
        for (;;) {
            skipSpace();
            if (ahead(">")) {
                ++at_;
                return tag;
            }
            if (ahead("/>")) {
                at_ += 2;
                tag.empty = true;
                return tag;
            }
            name(); // an attribute; its value means nothing to us
            skipSpace();
            if (!ahead("=")) unreadable();
            ++at_;
            skipSpace();
            if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) unreadable();
            skipQuoted();
        }
    }

    void endTag(std::string_view expected)
    {
        if (!ahead("</")) unreadable();
        at_ += 2;
        if (name() != expected) unreadable();
        skipSpace();
        if (!ahead(">")) unreadable();
        ++at_;
    }

    void reference(std::string& out)
    {
        const std::size_t end = text_.find(';', at_);
        if (end == std::string_view::npos || end - at_ > 12) unreadable();
        const std::string_view entity = text_.substr(at_ + 1, end - at_ - 1);
        at_ = end + 1;
        static constexpr std::pair<std::string_view, char> named[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& [entityName, c] : named) {
            if (entity == entityName) {
                out += c;
                return;
            }
        }
        if (entity.size() < 2 || entity[0] != '#') unreadable();
        const bool hex = entity[1] == 'x';
        const std::string_view digits = entity.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) unreadable();
        if (code == 0) holdsNUL();
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) unreadable();
        appendUTF8(out, code);
    }

    // The character data of a text element up to its end tag, with
    // references and CDATA sections resolved and comments left out.
    std::string content(const Tag& tag)
    {
        std::string out;
        if (tag.empty) return out;
        for (;;) {
            const std::size_t next = text_.find_first_of("<&", at_);
            if (next == std::string_view::npos) unreadable();
            out.append(text_.substr(at_, next - at_));
            at_ = next;
            if (text_[at_] == '&') {
                reference(out);
            } else if (ahead("<![CDATA[")) {
                const std::size_t start = at_ + 9;
                skipPast("]]>");
                out.append(text_.substr(start, at_ - 3 - start));
            } else if (ahead("<!--")) {
                skipPast("-->");
            } else if (ahead("<?")) {
                skipPast("?>");
            } else {
                endTag(tag.name);
                return out;
            }
        }
    }

    // Only whitespace, comments and processing instructions may stand
    // between the elements of a container.
    bool atEndOf(const Tag& tag)
    {
        skipMisc(false);
        if (!ahead("</")) return false;
        endTag(tag.name);
        return true;
    }

    PropertyListValue element(const Tag& tag, int depth)
    {
        budget_.value(depth);
        const std::string_view n = tag.name;
        if (n == "true" || n == "false") {
            if (!tag.empty && !trimmed(content(tag)).empty()) unreadable();
            return PropertyListValue(n == "true");
        }
        if (n == "string") return PropertyListValue(checkedText(content(tag)));
        if (n == "integer") return PropertyListValue(integerFrom(content(tag)));
        if (n == "real") return PropertyListValue(realFrom(content(tag)));
        if (n == "date") return PropertyListValue(dateFrom(content(tag)));
        if (n == "data") return PropertyListValue(dataFrom(content(tag)));
        if (n == "array") {
            PropertyListValue::Array out;
            if (tag.empty) return PropertyListValue(std::move(out));
            while (!atEndOf(tag)) out.push_back(element(startTag(), depth + 1));
            return PropertyListValue(std::move(out));
        }
        if (n == "dict") {
            PropertyListValue::Dictionary out;
            if (tag.empty) return PropertyListValue(std::move(out));
            while (!atEndOf(tag)) {
                const Tag keyTag = startTag();
                if (keyTag.name != "key") unreadable();
                std::string key = checkedText(content(keyTag));
                skipMisc(false);
                out.insert_or_assign(std::move(key), element(startTag(), depth + 1));
            }
            return PropertyListValue(std::move(out));
        }
        unreadable();
    }

    std::string_view text_;
    std::size_t at_ = 0;
    ReadBudget budget_;
};

// Text the writer can keep whole: no NUL byte (the library's strings end at
// one), and in the binary form valid UTF-8 (the library converts text that
// is not ASCII and stops at the first invalid sequence).
bool isValidUTF8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

void checkWritable(std::string_view text, PropertyListSerialization::Format format)
{
    if (text.find('\0') != std::string_view::npos)
        throw PropertyListError("The property list could not be written: a string holds a NUL character.");
    if (format == PropertyListSerialization::Format::binary && !isValidUTF8(text))
        throw PropertyListError("The property list could not be written: a string is not valid UTF-8.");
}

// ---- conversion for the writer ------------------------------------------

// A date node holding exactly `secondsSince2001`. The library makes date
// nodes only of whole 32-bit seconds (the years 1933 to 2069), but its
// writers keep any date its binary reader finds, so the node is read from a
// document of that one date.
plist_t dateNode(double secondsSince2001)
{
    constexpr std::size_t valueAt = 9, tableAt = 17, trailerAt = 18;
    std::uint8_t document[trailerAt + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    const auto bits = std::bit_cast<std::uint64_t>(secondsSince2001);
    for (unsigned i = 0; i < 8; ++i) document[valueAt + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    document[tableAt] = 8; // the one object's offset
    std::uint8_t* trailer = document + trailerAt;
    trailer[6] = 1;         // offset size
    trailer[7] = 1;         // reference size
    trailer[15] = 1;        // one object; the top one is object 0
    trailer[31] = tableAt;  // where the offset table starts
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(document), sizeof document, &node);
    if (node == nullptr || plist_get_node_type(node) != PLIST_DATE) {
        plist_free(node);
        throw PropertyListError("The property list could not be written.");
    }
    return node;
}

// Whether the XML form can hold the date: it writes whole seconds of years
// of four digits.
bool fitsXMLDate(double secondsSince2001)
{
    static const double earliest = dateFrom("1000-01-01T00:00:00Z").secondsSince2001;
    static const double afterLatest = dateFrom("9999-12-31T23:59:59Z").secondsSince2001 + 1;
    return secondsSince2001 >= earliest && secondsSince2001 < afterLatest;
}

plist_t toNode(const PropertyListValue& value, int depth, PropertyListSerialization::Format format)
{
    if (depth > PropertyListSerialization::maximumDepth) tooDeep();
    struct Visitor {
        int depth;
        PropertyListSerialization::Format format;
        plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
        plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<std::uint64_t>(i)); }
        plist_t operator()(double d) const { return plist_new_real(d); }
        plist_t operator()(const std::string& s) const
        {
            checkWritable(s, format);
            return plist_new_string(s.c_str());
        }
        plist_t operator()(const PropertyListValue::Data& d) const
        {
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        plist_t operator()(const PropertyListValue::Date& d) const
        {
            if (format == PropertyListSerialization::Format::xml && !fitsXMLDate(d.secondsSince2001))
                throw PropertyListError("The property list could not be written: a date is outside the years "
                                        "1000 to 9999.");
            return dateNode(d.secondsSince2001);
        }
        plist_t operator()(const PropertyListValue::Array& a) const
        {
            PlistPtr node(plist_new_array());
            for (const auto& item : a)
                plist_array_append_item(static_cast<plist_t>(node.get()), toNode(item, depth + 1, format));
            return node.release();
        }
        plist_t operator()(const PropertyListValue::Dictionary& dict) const
        {
            PlistPtr node(plist_new_dict());
            for (const auto& [key, item] : dict) {
                checkWritable(key, format);
                plist_dict_set_item(static_cast<plist_t>(node.get()), key.c_str(), toNode(item, depth + 1, format));
            }
            return node.release();
        }
    };
    return std::visit(Visitor{depth, format}, value.storage());
}

} // namespace

PropertyListValue PropertyListSerialization::read(std::span<const std::uint8_t> data, Format* format)
{
    if (data.size() > maximumBytes)
        throw PropertyListError("The property list is larger than " + std::to_string(maximumBytes) + " bytes.");
    if (data.empty()) unreadable();
    const bool binary = startsWithBinaryMagic(data);
    PropertyListValue value = binary ? BinaryReader(data).read() : XMLReader(data).read();
    if (format != nullptr) *format = binary ? Format::binary : Format::xml;
    return value;
}

PropertyListValue PropertyListSerialization::readFile(const std::filesystem::path& path)
{
    const std::string bytes = kelmar::FileIO::readFile(path, maximumBytes);
    return read(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> PropertyListSerialization::writeBinary(const PropertyListValue& value)
{
    PlistPtr node(toNode(value, 1, Format::binary));
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(static_cast<plist_t>(node.get()), &out, &length);
    if (out == nullptr) throw PropertyListError("The property list could not be written.");
    std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
    plist_to_bin_free(out);
    return bytes;
}

std::string PropertyListSerialization::writeXML(const PropertyListValue& value)
{
    PlistPtr node(toNode(value, 1, Format::xml));
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(node.get()), &out, &length);
    if (out == nullptr) throw PropertyListError("The property list could not be written.");
    std::string text(out, length);
    plist_to_xml_free(out);
    return text;
}

} // namespace kelmar
