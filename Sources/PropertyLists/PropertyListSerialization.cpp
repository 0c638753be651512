#include "PropertyLists/PropertyListSerialization.hpp"

#include "PropertyLists/PropertyListParts.hpp"

#include "Support/FileIO.hpp"

#include <cstring>
#include <string>

namespace kelmar {

namespace propertylist {

namespace {
const char* const unreadableText = "The data is not a binary or XML property list.";

bool startsWithBinaryMagic(std::span<const std::uint8_t> data)
{
    return data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0;
}
} // namespace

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

[[noreturn]] void holdsNUL()
{
    throw PropertyListError("The property list holds a key or string with a NUL character.");
}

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

} // namespace propertylist

PropertyListValue PropertyListSerialization::read(std::span<const std::uint8_t> data, Format* format)
{
    if (data.size() > maximumBytes)
        throw PropertyListError("The property list is larger than " + std::to_string(maximumBytes) + " bytes.");
    if (data.empty()) propertylist::unreadable();
    const bool binary = propertylist::startsWithBinaryMagic(data);
    PropertyListValue value = binary ? propertylist::readBinary(data) : propertylist::readXML(data);
    if (format != nullptr) *format = binary ? Format::binary : Format::xml;
    return value;
}

PropertyListValue PropertyListSerialization::readFile(const std::filesystem::path& path)
{
    const std::string bytes = kelmar::FileIO::readFile(path, maximumBytes);
    return read(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

} // namespace kelmar
