#pragma once

// Records exchanged one per line on a pipe: the compact JSON of the record
// and a line feed. Compact JSON escapes every line feed inside strings, so a
// record never spans two lines. `Record` has `toJSON()` and a static
// `fromJSON(const Json&)`.

#include "Support/JSONCoding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelmar::json {

// The record's line, with its line feed; nothing when the record cannot be
// encoded (a number in it has no JSON form).
template <class Record>
std::optional<std::string> encodeLine(const Record& record)
{
    try {
        std::string line = dump(record.toJSON());
        line += '\n';
        return line;
    } catch (const Error&) {
        return std::nullopt;
    }
}

// One line without its line feed; nothing when it is not JSON or not a
// readable record. A line comes from another process, so no failure to
// read it escapes.
template <class Record>
std::optional<Record> decodeLine(std::string_view line)
{
    try {
        return Record::fromJSON(parse(line));
    } catch (const Error&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace kelmar::json
