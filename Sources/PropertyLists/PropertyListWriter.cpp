// Writing both forms, through the library's nodes.

#include "PropertyLists/PropertyListSerialization.hpp"

#include "PropertyLists/PropertyListParts.hpp"

#include <plist/plist.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar {

namespace propertylist {

namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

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

} // namespace propertylist

std::vector<std::uint8_t> PropertyListSerialization::writeBinary(const PropertyListValue& value)
{
    propertylist::PlistPtr node(propertylist::toNode(value, 1, Format::binary));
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
    propertylist::PlistPtr node(propertylist::toNode(value, 1, Format::xml));
    char* out = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(node.get()), &out, &length);
    if (out == nullptr) throw PropertyListError("The property list could not be written.");
    std::string text(out, length);
    plist_to_xml_free(out);
    return text;
}

} // namespace kelmar
