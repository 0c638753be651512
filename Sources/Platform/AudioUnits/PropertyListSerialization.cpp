#include "Platform/AudioUnits/PropertyListSerialization.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

namespace platform::audiounits {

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

// ---- bounds checks before the parser sees the data ------------------------
//
// The parser recurses once per nesting level and copies an object once for
// every reference to it, so deep or densely shared documents are refused here.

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

void checkBinaryBounds(std::span<const std::uint8_t> data)
{
    constexpr std::size_t trailerSize = 32;
    if (data.size() < 8 + trailerSize) unreadable();
    const std::uint8_t* trailer = data.data() + data.size() - trailerSize;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    const std::uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = data.size() - trailerSize;
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) unreadable();
    if (objectCount == 0 || topObject >= objectCount) unreadable();
    if (tableOffset < 8 || tableOffset > tableEnd) unreadable();
    if (objectCount > (tableEnd - tableOffset) / offsetSize) unreadable();

    auto objectOffset = [&](std::uint64_t index) {
        const std::uint64_t offset = readBigEndian(data.data() + tableOffset + index * offsetSize, offsetSize);
        if (offset < 8 || offset >= tableOffset) unreadable();
        return offset;
    };

    struct Pending {
        std::uint64_t index;
        int depth;
    };
    std::vector<Pending> stack{{topObject, 1}};
    std::size_t visited = 0;
    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        if (++visited > PropertyListSerialization::maximumValues) tooMany();
        if (item.depth > PropertyListSerialization::maximumDepth) tooDeep();
        std::uint64_t at = objectOffset(item.index);
        const std::uint8_t marker = data[at];
        const unsigned kind = marker >> 4;
        const bool isArrayOrSet = kind == 0xA || kind == 0xC;
        const bool isDictionary = kind == 0xD;
        if (!isArrayOrSet && !isDictionary) continue;
        std::uint64_t count = marker & 0x0F;
        ++at;
        if (count == 0x0F) {
            if (at >= tableOffset) unreadable();
            const std::uint8_t intMarker = data[at];
            if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) unreadable();
            const unsigned intSize = 1u << (intMarker & 0x0F);
            if (at + 1 + intSize > tableOffset) unreadable();
            count = readBigEndian(data.data() + at + 1, intSize);
            at += 1 + intSize;
        }
        const std::uint64_t refs = isDictionary ? count * 2 : count;
        if (count > tableOffset || refs > (tableOffset - at) / refSize) unreadable();
        for (std::uint64_t r = 0; r < refs; ++r) {
            const std::uint64_t child = readBigEndian(data.data() + at + r * refSize, refSize);
            if (child >= objectCount) unreadable();
            stack.push_back({child, item.depth + 1});
            if (stack.size() > PropertyListSerialization::maximumValues) tooMany();
        }
    }
}

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Whether the tag name at `at` is `name`, in any letter case or exactly.
bool tagNameIs(std::string_view text, std::size_t at, std::string_view name, bool anyCase)
{
    if (at + name.size() >= text.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = text[at + i];
        if (anyCase && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return !isNameChar(text[at + name.size()]);
}

// The container a tag names ("array" or "dict"), if any.
std::string_view containerAt(std::string_view text, std::size_t at, bool anyCase)
{
    if (tagNameIs(text, at, "array", anyCase)) return "array";
    if (tagNameIs(text, at, "dict", anyCase)) return "dict";
    return {};
}

// The index just past `terminator`, searched from `from`; unreadable when missing.
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const std::size_t end = text.find(terminator, from);
    if (end == std::string_view::npos) unreadable();
    return end + terminator.size();
}

// The nesting of <array> and <dict> elements, found as the parser will find
// them. Comments, CDATA sections, processing instructions and declarations
// are markup-free for it, so tags written inside them count for nothing;
// a closing tag counts only where it really closes the open container
// (anything else is not a property list). Where readings could differ the
// count errs high: an opening tag inside an attribute's quotes counts and is
// never closed.
void checkXMLBounds(std::span<const std::uint8_t> data)
{
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string_view> open;
    std::size_t quotedOpenings = 0;
    std::size_t elements = 0;
    auto deeper = [&] {
        if (open.size() + quotedOpenings > static_cast<std::size_t>(PropertyListSerialization::maximumDepth)) tooDeep();
    };
    for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            i = skipPast(text, i + 4, "-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            i = skipPast(text, i + 9, "]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            i = skipPast(text, i + 2, "?>");
            continue;
        }
        if (rest.starts_with("<!")) {
            // A declaration, with its internal subset in brackets if it has one.
            const std::size_t subset = text.find_first_of("[>", i + 2);
            if (subset == std::string_view::npos) unreadable();
            i = text[subset] == '[' ? skipPast(text, skipPast(text, subset, "]"), ">") : subset + 1;
            continue;
        }
        const bool closing = rest.size() > 1 && rest[1] == '/';
        const std::size_t nameAt = i + (closing ? 2 : 1);
        // The tag ends at the first '>' outside quotes.
        std::size_t end = nameAt;
        char quote = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote != 0) {
                if (c == quote) quote = 0;
                else if (c == '<' && !containerAt(text, end + 1, true).empty()) {
                    ++quotedOpenings;
                    deeper();
                }
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end == text.size()) unreadable();
        if (!closing && ++elements > 2 * PropertyListSerialization::maximumValues) tooMany();
        if (closing) {
            const std::string_view name = containerAt(text, nameAt, false);
            if (!name.empty()) {
                if (open.empty() || open.back() != name) unreadable();
                open.pop_back();
            }
        } else if (const std::string_view name = containerAt(text, nameAt, true); !name.empty()) {
            const std::size_t slash = text.find_first_not_of(" \t\r\n", nameAt + name.size());
            const bool empty = slash == end - 1 && text[slash] == '/'; // <array/>
            if (!empty) {
                open.push_back(name);
                deeper();
            }
        }
        i = end + 1;
    }
}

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

// ---- conversion ------------------------------------------------------------

PropertyListValue fromNode(plist_t node, int depth, std::size_t& values)
{
    if (node == nullptr) unreadable();
    if (depth > PropertyListSerialization::maximumDepth) tooDeep();
    if (++values > PropertyListSerialization::maximumValues) tooMany();
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PropertyListValue(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Integers are signed 64-bit; the library keeps them as their bits.
        return PropertyListValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PropertyListValue(d);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* s = plist_get_string_ptr(node, &length);
        return PropertyListValue(std::string(s != nullptr ? s : "", s != nullptr ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
        return PropertyListValue(PropertyListValue::Data(bytes, bytes + (p != nullptr ? length : 0)));
    }
    case PLIST_DATE: {
        std::int32_t sec = 0;
        std::int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PropertyListValue(PropertyListValue::Date{static_cast<double>(sec) + usec / 1e6});
    }
    case PLIST_ARRAY: {
        PropertyListValue::Array out;
        const std::uint32_t n = plist_array_get_size(node);
        out.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) out.push_back(fromNode(plist_array_get_item(node, i), depth + 1, values));
        return PropertyListValue(std::move(out));
    }
    case PLIST_DICT: {
        PropertyListValue::Dictionary out;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        struct IterFree {
            void* p;
            ~IterFree() { std::free(p); }
        } guard{iter};
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter, &key, &value);
            if (value == nullptr) {
                std::free(key);
                break;
            }
            std::string name = key != nullptr ? key : "";
            std::free(key);
            out.insert_or_assign(std::move(name), fromNode(value, depth + 1, values));
        }
        return PropertyListValue(std::move(out));
    }
    case PLIST_KEY:
    case PLIST_UID:
    case PLIST_NONE:
        break;
    }
    unreadable();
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
            double whole = std::floor(d.secondsSince2001);
            constexpr double lowest = std::numeric_limits<std::int32_t>::min();
            constexpr double highest = std::numeric_limits<std::int32_t>::max();
            if (!(whole >= lowest && whole <= highest)) whole = whole > 0 ? highest : lowest;
            const auto usec = static_cast<std::int32_t>(std::lround((d.secondsSince2001 - whole) * 1e6));
            return plist_new_date(static_cast<std::int32_t>(whole), std::min(usec, 999999));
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
    if (binary)
        checkBinaryBounds(data);
    else
        checkXMLBounds(data);

    plist_t root = nullptr;
    const char* bytes = reinterpret_cast<const char*>(data.data());
    const auto length = static_cast<std::uint32_t>(data.size());
    if (binary)
        plist_from_bin(bytes, length, &root);
    else
        plist_from_xml(bytes, length, &root);
    if (root == nullptr) unreadable();
    PlistPtr owner(root);
    std::size_t values = 0;
    PropertyListValue value = fromNode(root, 1, values);
    if (format != nullptr) *format = binary ? Format::binary : Format::xml;
    return value;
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

} // namespace platform::audiounits
