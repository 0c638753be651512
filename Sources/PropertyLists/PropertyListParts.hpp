#pragma once

// What the property-list readers and writer share: the refusals every one of
// them throws, the budget a document is read within, and the two readers.
//
// Both forms are read by our own code rather than the library's: its readers
// recurse once per nesting level before any limit can be applied, copy a
// shared object once for every reference to it, and abort the process on
// some malformed keys. Ours stop at `maximumDepth` levels and `maximumValues`
// values whatever the markup around them, and refuse what they cannot keep.

#include "PropertyLists/PropertyListSerialization.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelmar::propertylist {

[[noreturn]] void unreadable();
[[noreturn]] void tooDeep();
[[noreturn]] void tooMany();
[[noreturn]] void holdsNUL();

// Keys and strings reach file names, command lines and C strings, which stop
// at a NUL; the writer refuses them too.
std::string checkedText(std::string text);
void appendUTF8(std::string& out, std::uint32_t code);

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

// The binary form (version 1.0).
PropertyListValue readBinary(std::span<const std::uint8_t> data);
// The XML form.
PropertyListValue readXML(std::span<const std::uint8_t> data);

// "YYYY-MM-DDTHH:MM:SSZ", in seconds since 2001-01-01 00:00:00 UTC.
PropertyListValue::Date dateFrom(std::string_view text);

} // namespace kelmar::propertylist
