#pragma once

// Reading and writing property lists in their binary and XML forms.
//
// Reading accepts either form and is bounded, because the data comes from
// files and peers: documents larger than `maximumBytes`, nested deeper than
// `maximumDepth`, holding more than `maximumValues` values (a binary
// document's shared objects count once per reference) or a key or string
// with a NUL character are refused with a PropertyListError, never read in
// part. The reader stops at the limits as it goes, so no markup (document
// type, comments, CDATA, attributes) hides a level from it.
//
// An XML integer is decimal, hexadecimal after "0x", or octal after a
// leading 0 ("010" is 8), as stored files were always read.
//
// Writing keeps every string and date whole or refuses the value: a string
// or key holding a NUL character is refused in both forms, and one that is
// not valid UTF-8 in the binary form; dates are written as they are (the
// XML form holds whole seconds, and refuses dates outside the years 1000 to
// 9999).

#include "PropertyLists/PropertyListValue.hpp"

#include "Support/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kelmar {

// Data that is not a readable property list, or one beyond the limits.
class PropertyListError : public kelmar::Error {
public:
    using kelmar::Error::Error;
};

class PropertyListSerialization {
public:
    enum class Format { binary, xml };

    static constexpr std::size_t maximumBytes = 8u * 1024 * 1024;
    static constexpr int maximumDepth = 64;
    static constexpr std::size_t maximumValues = 1'000'000;

    // Reads a binary or XML property list; throws PropertyListError.
    static PropertyListValue read(std::span<const std::uint8_t> data, Format* format = nullptr);
    // Reads the regular file at `path` (no larger than `maximumBytes`);
    // throws kelmar::FileIO::FileError or PropertyListError.
    static PropertyListValue readFile(const std::filesystem::path& path);

    // Binary form (version 1.0). Both writers throw PropertyListError for a
    // value nested too deep or a string they cannot keep whole.
    static std::vector<std::uint8_t> writeBinary(const PropertyListValue& value);
    // XML form with the standard document type.
    static std::string writeXML(const PropertyListValue& value);
};

} // namespace kelmar
